// The studio's heavy steps: decoding a "CRES" frame with its two WAV blobs
// (what the reader thread does per finished clip), reading the full index,
// saving it (written, synced, renamed, folder synced) and adding a clip at the
// cap of 200 (load, place, evict, save, remove the evicted clip's files).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "studio/protocol.hpp"
#include "studio/storage.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::studio;

// Most significant byte first: shifts of 24, 16, 8 and 0 turn 0x01020304 into 01 02 03 04. The
// shift must stay signed, since the loop ends when it reaches -8.
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Lays out the tag, then the JSON and two blobs, each behind its own 32-bit length, so wav_bytes
// must fit in 32 bits.
std::vector<uint8_t> result_frame(size_t wav_bytes) {
  const std::string json =
      R"({"job_id":"clip-0019b21e1ba00-075bccbc","duration_s":12.5,"sample_rate":48000,"char_count":180,"synth_ms":900,"rvc_ms":1400})";
  std::vector<uint8_t> frame(kTagResult.begin(), kTagResult.end());
  put_be32(frame, static_cast<uint32_t>(json.size()));
  frame.insert(frame.end(), json.begin(), json.end());
  for (int blob = 0; blob < 2; ++blob) {
    put_be32(frame, static_cast<uint32_t>(wav_bytes));
    // Growing the vector appends the payload as filler, 0x11 for the first blob and 0x22 for the
    // second; there is no WAV header in it.
    frame.resize(frame.size() + wav_bytes, static_cast<uint8_t>(0x11 * (blob + 1)));
  }
  return frame;
}

void BM_DecodeResultFrame(benchmark::State& state) {
  // The argument is MiB per blob: 16 gives 16 << 20 = 16777216 bytes, so a frame slightly over 32
  // MiB. It is built once, outside the timed loop.
  const auto frame = result_frame(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    // A new source per pass starts each decode at the tag.
    MemoryByteSource source(frame);
    auto event = read_worker_event(source);
    if (!event) {
      state.SkipWithError(event.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(&*event);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_DecodeResultFrame)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

ClipMeta clip(uint64_t n) {
  char id[32];
  // For n = 201 this gives clip-00000000000c9-000000c9, 27 characters plus the terminator, which
  // fits the 32 bytes.
  std::snprintf(id, sizeof id, "clip-%013llx-%08llx", static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(n));
  return ClipMeta{
      id,  "Clip " + std::to_string(n), "michael", "voice-a", "Voice A", static_cast<int64_t>(n), 12.5, 48000,
      180, std::string(180, 'x'),       0.0f,      1.0f,      0.85f};
}

struct StoreDir {
  // The process id keeps parallel runs apart, but benchmarks within one process share the path, so
  // one StoreDir must be gone before the next is made.
  fs::path path = fs::temp_directory_path() / ("quorvane-studio-bench-" + std::to_string(::getpid()));
  StoreDir() { fs::create_directories(path); }
  ~StoreDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    fs::remove_all(path, ignored);
  }
};

std::vector<ClipMeta> full_index() {
  std::vector<ClipMeta> clips;
  // Counts down so the highest number comes first; stopping at n > 0 also keeps the unsigned
  // counter from wrapping.
  for (uint64_t n = kClipCap; n > 0; --n) clips.push_back(clip(n));
  return clips;
}

void BM_LoadFullIndex(benchmark::State& state) {
  StoreDir dir;
  if (!save_index(dir.path, full_index())) return state.SkipWithError("save failed");
  for (auto _ : state) {
    auto clips = load_index(dir.path);
    // The size check makes a short load fail instead of passing as a fast one.
    if (!clips || clips->size() != kClipCap) return state.SkipWithError("load failed");
  }
}
BENCHMARK(BM_LoadFullIndex)->Unit(benchmark::kMicrosecond);

void BM_SaveFullIndex(benchmark::State& state) {
  StoreDir dir;
  const auto clips = full_index();
  for (auto _ : state) {
    if (!save_index(dir.path, clips)) return state.SkipWithError("save failed");
  }
}
// Wall time, because waiting for the disk hardly shows in CPU time.
BENCHMARK(BM_SaveFullIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddClipAtCap(benchmark::State& state) {
  StoreDir dir;
  if (!save_index(dir.path, full_index())) return state.SkipWithError("save failed");
  ClipStore store(dir.path);
  // Seeded clips use 1 to kClipCap, so numbering from the next value gives every add a new id.
  uint64_t next = kClipCap + 1;
  for (auto _ : state) {
    if (!store.add_clip(clip(next++))) return state.SkipWithError("add failed");
  }
}
BENCHMARK(BM_AddClipAtCap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The voice library's heavy steps: reading a catalog of many voices, the skip
// test's in-place hash of a model file, and a whole verified download (body
// hashed and written as it streams, synced, read back for the digest, renamed)
// from the loopback test server. Bytes per second are what to compare.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "catalog/catalog_fetch.hpp"
#include "catalog/catalog_records.hpp"
#include "catalog/voice_download.hpp"
#include "loopback_http_server.hpp"
#include "platform/net/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

// A xorshift generator with a fixed nonzero seed: the same size gives the same bytes on each run,
// so timings compare like with like. The state must not start at zero, because shifts and xors
// would then leave it there and the output would be constant.
std::string pattern_bytes(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file can be read as soon as the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string digest(const std::string& content) {
  platform::net::Sha256 sha;
  sha.update(std::string_view(content));
  return sha.finish_hex();
}

// Builds a catalog with three file entries per voice, so 1000 voices carry 3000 files. The digests
// are 64 repeated letters, the length of a SHA-256 in hex, because nothing is downloaded from this
// text.
std::string starter_catalog_text(int voices) {
  nlohmann::ordered_json doc = {{"version", 1}, {"updatedAt", "2024-05-01T00:00:00Z"}};
  doc["voices"] = nlohmann::ordered_json::array();
  for (int i = 0; i < voices; ++i) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const char* kind : {"net_g", "index", "metadata"}) {
      files.push_back({{"kind", kind},
                       {"url", "https://cdn.example/voicemods/v" + std::to_string(i) + "/" + kind},
                       {"size", 55'000'000 + i},
                       {"sha256", std::string(64, 'a')}});
    }
    // Braced key and value pairs become a JSON object, and ordered_json keeps the keys in the
    // order written here.
    doc["voices"].push_back({{"id", "voice-" + std::to_string(i)},
                             {"name", "Voice " + std::to_string(i)},
                             {"description", "A bright, clear voice for streams and calls."},
                             {"category", "female"},
                             {"tier", "starter"},
                             {"files", files},
                             {"demoUrl", "https://cdn.example/demo.mp3"},
                             {"coverUrl", nullptr}});
  }
  return doc.dump();
}

void BM_ReadStarterCatalog(benchmark::State& state) {
  // The text is built before the loop, so generating the JSON is not part of the measured time.
  const std::string text = starter_catalog_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto catalog = catalog::read_voice_catalog(text);
    // After SkipWithError the function must leave the loop itself; returning also avoids reading
    // voices from a failed result.
    if (!catalog) {
      state.SkipWithError(catalog.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(catalog->voices.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["doc_kib"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_ReadStarterCatalog)->Arg(50)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_HashModelInPlace(benchmark::State& state) {
  test::TempDir dir;
  // The argument counts MiB: 64 shifted left by 20 is 67,108,864 bytes.
  const auto size = static_cast<size_t>(state.range(0)) << 20;
  write_file(dir.path() / "net_g.onnx", pattern_bytes(size));
  for (auto _ : state) {
    auto hex = platform::net::sha256_file_hex(dir.path() / "net_g.onnx");
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_HashModelInPlace)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_VerifiedDownload(benchmark::State& state) {
  test::TempDir dir;
  const auto size = static_cast<size_t>(state.range(0)) << 20;
  const std::string content = pattern_bytes(size);
  write_file(dir.path() / "www" / "net_g.onnx", content);
  test::LoopbackHttpServer server(dir.path() / "www");
  catalog::DownloadRequest request;
  request.voicemods_dir = dir.path() / "voicemods";
  request.voice_id = "bench";
  // Size and digest come from the same string that was written to the served folder, so the
  // request describes exactly what the server holds. A mismatch would turn the benchmark into a
  // failure case.
  request.files = {{"net_g", server.url("net_g.onnx"), size, digest(content)}};
  request.user_agent = catalog::kStarterUserAgent;
  for (auto _ : state) {
    // Deleting the previous download is setup, so the timer is stopped around it.
    state.PauseTiming();
    fs::remove_all(request.voicemods_dir);  // nothing in place: the file is fetched every time
    state.ResumeTiming();
    auto folder = catalog::download_voice(request);
    if (!folder) {
      state.SkipWithError(folder.error().display().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
// Real time is used because a download also waits on the socket and the disk, which the benchmark
// thread's CPU time would leave out, making the byte rate look too high.
BENCHMARK(BM_VerifiedDownload)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

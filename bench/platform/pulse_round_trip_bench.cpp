// Round-trip latency of a Passthrough engine on the private audio server:
// our own libpulse writer plays a speech-like signal into the microphone's
// sink, the engine carries it from the microphone into the virtual cable,
// and our own reader records the cable's monitor. Every write and read is
// stamped with the steady clock and the stream latency the server reports,
// which puts both streams on one time line; cross-correlation then gives the
// lag from the moment a sample enters the microphone's sink to the moment
// it leaves the cable's sink, near the start and near the end of the run.
// Reported beside the capture fragment and playback target length that the
// server granted the engine's streams, the goal (one 10 ms block + fragment +
// target + 10 ms) and the engine's playback underruns. The run lasts
// QUORVANE_ROUND_TRIP_SECONDS (default 60). Needs PULSE_SERVER
// (tests/support/audio-server.sh).
#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio_controller.hpp"
#include "platform/pulse/pulse_host.hpp"
#include "pulse_test_support.hpp"

namespace {

using namespace quorvane::engine;
namespace qt = quorvane::testing;

constexpr double kRate = 48000.0;
constexpr size_t kChunk = 480;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::ranges::sort(values);
  return values[values.size() / 2];
}

struct SimpleDeleter {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using Simple = std::unique_ptr<pa_simple, SimpleDeleter>;

Simple open_simple(pa_stream_direction_t direction, const std::string& device, uint8_t channels, std::string& error) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, channels};
  const uint32_t ten_ms = static_cast<uint32_t>(kChunk * channels * sizeof(float));
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = direction == PA_STREAM_PLAYBACK ? ten_ms : static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = direction == PA_STREAM_RECORD ? ten_ms : static_cast<uint32_t>(-1);
  int code = 0;
  pa_simple* s = pa_simple_new(nullptr, "quorvane-round-trip-bench", direction, device.c_str(),
                               direction == PA_STREAM_PLAYBACK ? "writer" : "reader", &spec, nullptr, &attr, &code);
  if (s == nullptr) error = std::string("pa_simple_new: ") + pa_strerror(code);
  return Simple(s);
}

// The recording of one run with both streams' time lines: after the i-th
// write, sample k of the reference plays at write_anchors[i] + k / rate;
// after the i-th read, sample j of the recording was captured at
// read_anchors[i] + j / rate. (A stream that drops out moves its time line,
// so the anchors near the samples compared are the ones that count.)
struct Run {
  std::vector<float> reference;
  std::vector<float> recorded;
  std::vector<double> write_anchors;  // one per kChunk samples
  std::vector<double> read_anchors;
  std::string error;
};

// The median anchor over the chunks that cover samples [from, from + count).
std::optional<double> anchor_near(const std::vector<double>& anchors, size_t from, size_t count) {
  const size_t first = from / kChunk, last = std::min(anchors.size(), (from + count) / kChunk);
  if (first >= last) return std::nullopt;
  return median(std::vector<double>(anchors.begin() + static_cast<long>(first), anchors.begin() + static_cast<long>(last)));
}

Run play_through(const std::string& sink, const std::string& monitor, double seconds) {
  Run run;
  run.reference = qt::silence(0.5);
  auto speech = qt::speech_like(seconds);
  run.reference.insert(run.reference.end(), speech.begin(), speech.end());

  Simple reader = open_simple(PA_STREAM_RECORD, monitor, 2, run.error);
  if (!reader) return run;
  std::vector<double>& read_anchors = run.read_anchors;
  std::atomic<bool> writing_done{false};
  std::thread reading([&] {
    std::vector<float> chunk(kChunk * 2);
    size_t total = 0;
    double done_at = 0.0;
    while (true) {
      int code = 0;
      if (pa_simple_read(reader.get(), chunk.data(), chunk.size() * sizeof(float), &code) < 0) break;
      const double t = now_seconds();
      const pa_usec_t latency = pa_simple_get_latency(reader.get(), &code);
      for (size_t f = 0; f < kChunk; ++f) run.recorded.push_back(chunk[f * 2]);
      total += kChunk;
      // The newest sample read was captured `latency` ago.
      read_anchors.push_back(t - static_cast<double>(latency) / 1e6 - static_cast<double>(total) / kRate);
      if (writing_done.load() && done_at == 0.0) done_at = t;
      if (done_at != 0.0 && t - done_at > 1.0) break;
    }
  });

  std::vector<double>& write_anchors = run.write_anchors;
  if (Simple writer = open_simple(PA_STREAM_PLAYBACK, sink, 1, run.error)) {
    size_t total = 0;
    for (size_t at = 0; at + kChunk <= run.reference.size(); at += kChunk) {
      int code = 0;
      if (pa_simple_write(writer.get(), run.reference.data() + at, kChunk * sizeof(float), &code) < 0) {
        run.error = std::string("pa_simple_write: ") + pa_strerror(code);
        break;
      }
      const double t = now_seconds();
      const pa_usec_t latency = pa_simple_get_latency(writer.get(), &code);
      total += kChunk;
      // The newest sample written plays `latency` from now.
      write_anchors.push_back(t + static_cast<double>(latency) / 1e6 - static_cast<double>(total) / kRate);
    }
    int code = 0;
    (void)pa_simple_drain(writer.get(), &code);
  }
  writing_done.store(true);
  reading.join();
  return run;
}

// The lag (seconds) of the recording behind the reference around reference
// sample `k`, searched over 0..300 ms; nullopt without a clear match.
std::optional<double> lag_at(const Run& run, size_t k) {
  constexpr size_t kWindow = 96000;  // 2 s
  constexpr long kSearch = 14400;    // 300 ms
  const auto written_at = anchor_near(run.write_anchors, k, kWindow);
  if (!written_at) return std::nullopt;
  // Where the window lies in the recording, from the reader's time line
  // there: first roughly, then with the anchors of that stretch.
  auto read_at = anchor_near(run.read_anchors, 0, run.recorded.size());
  for (int pass = 0; pass < 2 && read_at; ++pass) {
    const long at = static_cast<long>(k) + std::lround((*written_at - *read_at) * kRate);
    if (at < 0) return std::nullopt;
    read_at = anchor_near(run.read_anchors, static_cast<size_t>(at), kWindow);
  }
  if (!read_at) return std::nullopt;
  const long shift = std::lround((*written_at - *read_at) * kRate);
  const long from = static_cast<long>(k) + shift;
  if (from < 0 || k + kWindow > run.reference.size() ||
      static_cast<size_t>(from) + kWindow + kSearch > run.recorded.size()) {
    return std::nullopt;
  }
  std::vector<float> reference(run.reference.begin() + static_cast<long>(k),
                               run.reference.begin() + static_cast<long>(k + kWindow));
  std::vector<float> recorded(run.recorded.begin() + from, run.recorded.begin() + from + kWindow + kSearch);
  // Piece by piece, so that a dropout inside the window does not hide the lag.
  const qt::ChunkedCorrelation c = qt::chunked_correlation(reference, recorded, kSearch);
  if (c.chunks == 0 || c.median_peak < 0.9) return std::nullopt;
  // Recorded sample k + shift + lag holds reference sample k; the shift is
  // the two time lines' offset, so the lag alone is the latency.
  return (static_cast<double>(shift + c.median_lag) - (*written_at - *read_at) * kRate) / kRate;
}

void BM_PassthroughRoundTrip(benchmark::State& state) {
  if (!qt::pulse_server()) {
    state.SkipWithError("PULSE_SERVER is not set: start tests/support/audio-server.sh");
    return;
  }
  const char* configured = std::getenv("QUORVANE_ROUND_TRIP_SECONDS");
  const double seconds = configured ? std::max(6.0, std::atof(configured)) : 60.0;
  qt::PrivateSink feed{"rt_mic_feed", 1, "Round Trip Mic Feed", true, "Round Trip Microphone"};
  qt::PrivateSink cable{"rt_cable", 2, "CABLE Input (VB-Audio Virtual Cable)", false};
  if (!feed.ok() || !cable.ok()) {
    state.SkipWithError("could not load the private sinks");
    return;
  }
  auto host = std::make_shared<quorvane::platform::pulse::PulseHost>();
  AudioController controller = spawn_audio_thread(AudioThreadConfig{host, nullptr});
  for (auto _ : state) {
    auto started = controller.start("pulse:" + feed.source_name(), "pulse:" + cable.sink_name(), std::nullopt,
                                    kind::Passthrough{});
    if (!started) {
      state.SkipWithError(started.error().display().c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a fresh null sink takes a moment to wake
    const uint64_t underruns_before = host->stream_stats().playback_underruns.load();
    Run run = play_through(feed.sink_name(), cable.monitor_name(), seconds);
    const uint64_t underruns = host->stream_stats().playback_underruns.load() - underruns_before;
    const bool running = controller.status().kind == EngineRuntimeState::Running;
    controller.stop();
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    const auto early = lag_at(run, static_cast<size_t>(1.5 * kRate));
    const auto late = lag_at(run, run.reference.size() - static_cast<size_t>(3.0 * kRate));
    const double fragment_ms = host->stream_stats().capture_fragment_frames.load() / 48.0;
    const double target_ms = host->stream_stats().playback_target_frames.load() / 48.0;
    state.counters["lag_ms_start"] = early ? *early * 1000.0 : -1.0;
    state.counters["lag_ms_end"] = late ? *late * 1000.0 : -1.0;
    state.counters["capture_fragment_ms"] = fragment_ms;
    state.counters["playback_target_ms"] = target_ms;
    state.counters["goal_ms"] = 10.0 + fragment_ms + target_ms + 10.0;
    state.counters["underruns"] = static_cast<double>(underruns);
    state.counters["seconds"] = seconds;
    if (!running) state.SkipWithError("the engine failed during the run");
  }
}

// The method on its own: the writer plays straight into the cable's sink and
// the reader records its monitor, so the lag should come out near 0.
void BM_MethodCheckSinkToItsMonitor(benchmark::State& state) {
  if (!qt::pulse_server()) {
    state.SkipWithError("PULSE_SERVER is not set: start tests/support/audio-server.sh");
    return;
  }
  qt::PrivateSink cable{"rt_check", 2, "Round Trip Check", false};
  for (auto _ : state) {
    Run run = play_through(cable.sink_name(), cable.monitor_name(), 8.0);
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    const auto early = lag_at(run, static_cast<size_t>(1.5 * kRate));
    const auto late = lag_at(run, run.reference.size() - static_cast<size_t>(3.0 * kRate));
    state.counters["lag_ms_start"] = early ? *early * 1000.0 : -1.0;
    state.counters["lag_ms_end"] = late ? *late * 1000.0 : -1.0;
  }
}

BENCHMARK(BM_MethodCheckSinkToItsMonitor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PassthroughRoundTrip)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

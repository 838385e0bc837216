// round_trip_engine: the engine in a process of its own, carrying one input
// device into one output device with a built-in transform, as the
// application runs it (same host, same noise suppressor factory). The
// round-trip benchmark starts it, stalls it with SIGSTOP / SIGCONT, and reads
// its counters at the end.
//
//   round_trip_engine INPUT_ID OUTPUT_ID KIND     (KIND: passthrough, robot, ...)
//
// Prints "running" once the engine runs, then runs until its standard input
// closes, and prints one line of counters as key=value pairs before it ends
// with status 0: among them the parts of the delay as the engine sees them,
// averaged over the run (the server's capture and playback latencies handed
// to the callbacks, and the engine's own mic-to-cable figure, the one the
// Console shows, which adds the rings and the resampler to those two), and
// what the engine dropped and played as silence since a line "mark" came on
// its standard input (the end of the start, for the steady state's
// figures). A failed start prints "failed: <text>" and ends with 1.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "engine/audio/audio_controller.hpp"
#include "platform/dsp/webrtc_noise_suppressor.hpp"
#include "platform/pulse/pulse_host.hpp"

namespace {
double average_ms(int64_t sum_us, uint64_t count) {
  return count == 0 ? -1.0 : static_cast<double>(sum_us) / static_cast<double>(count) / 1000.0;
}
}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane::engine;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT_ID OUTPUT_ID KIND\n", argv[0]);
    return 2;
  }
  const auto kind = builtin_kind_from_spec_name(argv[3]);
  if (!kind) {
    std::fprintf(stderr, "unknown kind: %s\n", argv[3]);
    return 2;
  }
  auto host = std::make_shared<quorvane::platform::pulse::PulseHost>();
  AudioController controller =
      spawn_audio_thread(AudioThreadConfig{host, &quorvane::platform::make_webrtc_noise_suppressor});
  auto started = controller.start(argv[1], argv[2], std::nullopt, *kind);
  if (!started) {
    std::printf("failed: %s\n", started.error().display().c_str());
    return 1;
  }
  std::printf("running\n");
  std::fflush(stdout);

  // The engine's own figure, sampled every 10 ms once it is known.
  std::atomic<bool> done{false};
  double latency_sum = 0.0;
  long latency_samples = 0;
  std::thread sampler([&] {
    while (!done.load()) {
      if (auto ms = controller.latency_ms(); ms && *ms > 0.0f) {
        latency_sum += *ms;
        ++latency_samples;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto counters = controller.path_counters();
  const auto& stats = host->stream_stats();
  struct Counts {
    uint64_t trimmed = 0, dropped = 0, underrun_frames = 0, reprimes = 0, server_underruns = 0;
  };
  const auto counts_now = [&] {
    return Counts{counters->capture_trimmed.load() + counters->output_trimmed.load(),
                  counters->capture_dropped.load() + counters->processed_dropped.load(),
                  counters->output_underrun.load(), counters->output_reprimes.load(), stats.playback_underruns.load()};
  };
  Counts at_mark;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "mark") at_mark = counts_now();
  }
  done.store(true);
  sampler.join();

  const EngineRuntimeState state = controller.status();
  const Counts at_end = counts_now();
  std::printf(
      "state=%s underruns=%llu underrun_frames=%llu capture_dropped=%llu processed_dropped=%llu capture_holes=%llu "
      "fragment_frames=%u target_frames=%u request_frames=%u prebuffer_frames=%u capture_server_ms=%.2f "
      "playback_server_ms=%.2f engine_latency_ms=%.2f steady_trimmed_frames=%llu steady_dropped_frames=%llu "
      "steady_silent_frames=%llu steady_reprimes=%llu steady_server_underruns=%llu\n",
      state.kind == EngineRuntimeState::Running ? "running" : "failed",
      static_cast<unsigned long long>(stats.playback_underruns.load()),
      static_cast<unsigned long long>(counters->output_underrun.load()),
      static_cast<unsigned long long>(counters->capture_dropped.load()),
      static_cast<unsigned long long>(counters->processed_dropped.load()),
      static_cast<unsigned long long>(stats.capture_holes.load()), stats.capture_fragment_frames.load(),
      stats.playback_target_frames.load(), stats.playback_request_frames.load(), stats.playback_prebuffer_frames.load(),
      average_ms(stats.capture_latency_us_sum.load(), stats.capture_latency_reports.load()),
      average_ms(stats.playback_latency_us_sum.load(), stats.playback_latency_reports.load()),
      latency_samples > 0 ? latency_sum / static_cast<double>(latency_samples) : -1.0,
      static_cast<unsigned long long>(at_end.trimmed - at_mark.trimmed),
      static_cast<unsigned long long>(at_end.dropped - at_mark.dropped),
      static_cast<unsigned long long>(at_end.underrun_frames - at_mark.underrun_frames),
      static_cast<unsigned long long>(at_end.reprimes - at_mark.reprimes),
      static_cast<unsigned long long>(at_end.server_underruns - at_mark.server_underruns));
  std::fflush(stdout);
  controller.stop();
  return 0;
}

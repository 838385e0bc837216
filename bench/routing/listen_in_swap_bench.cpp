// How long the page's Listen In move blocks the event-loop thread: the
// engine runs passthrough from a test microphone into a virtual cable on the
// private audio server, and the service moves Listen In between two
// headphones sinks (each move closes the old stream, builds and starts the
// new one). Also the move to none and back. Reports the median and the
// slowest move beside Google Benchmark's mean (the moves' log lines go to
// standard error). Needs PULSE_SERVER (tests/support/audio-server.sh).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/service/engine_service.hpp"
#include "engine/settings/engine_settings.hpp"
#include "platform/pulse/pulse_host.hpp"
#include "pulse_test_support.hpp"

namespace {

using namespace quorvane::engine;
namespace qt = quorvane::testing;

std::string id(const std::string& sink) { return "pulse:" + sink; }

// A running engine with Listen In on the first headphones.
struct Rig {
  qt::PrivateSink feed{"bench_mic_feed", 1, "Bench Mic Feed", true, "Bench Microphone"};
  qt::PrivateSink cable{"bench_cable", 2, "CABLE Input (VB-Audio Virtual Cable)", false};
  qt::PrivateSink phones{"bench_phones", 2, "Bench Headphones", false};
  qt::PrivateSink phones_2{"bench_phones_2", 2, "Bench Headphones 2", false};
  std::unique_ptr<EngineService> service;
  std::string error;

  Rig() {
    if (!qt::pulse_server()) {
      error = "PULSE_SERVER is not set: start tests/support/audio-server.sh";
      return;
    }
    if (!feed.ok() || !cable.ok() || !phones.ok() || !phones_2.ok()) {
      error = "could not load the private sinks";
      return;
    }
    EngineServiceConfig config;
    config.host = std::make_shared<quorvane::platform::pulse::PulseHost>();
    config.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    service = std::make_unique<EngineService>(std::move(config));
    (void)service->set_noise_suppression_level(0);
    auto applied = service->apply_routing_plan(
        RoutingPlanInput{id(feed.source_name()), id(cable.sink_name()), id(phones.sink_name())});
    if (!applied) {
      error = applied.error().display();
      return;
    }
    if (auto started = service->start(); !started) error = started.error().display();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ~Rig() {
    if (service) (void)service->stop();
  }
};

void report(benchmark::State& state, std::vector<double>& millis) {
  if (millis.empty()) return;
  std::ranges::sort(millis);
  state.counters["median_ms"] = millis[millis.size() / 2];
  state.counters["max_ms"] = millis.back();
}

template <typename Move>
void run_moves(benchmark::State& state, Move move) {
  Rig rig;
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  std::vector<double> millis;
  size_t n = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    auto moved = move(rig, n++);
    const auto end = std::chrono::steady_clock::now();
    if (!moved) {
      state.SkipWithError(moved.error().display().c_str());
      break;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
  }
  if (rig.service->runtime_state().kind != EngineRuntimeState::Running) state.SkipWithError("the engine stopped");
  report(state, millis);
}

void BM_ListenInMoveWhileRunning(benchmark::State& state) {
  run_moves(state, [](Rig& rig, size_t n) {
    return rig.service->set_monitoring_device(id(n % 2 == 0 ? rig.phones_2.sink_name() : rig.phones.sink_name()));
  });
}

void BM_ListenInOffAndOnWhileRunning(benchmark::State& state) {
  run_moves(state, [](Rig& rig, size_t n) {
    return rig.service->set_monitoring_device(n % 2 == 0 ? std::nullopt
                                                         : std::optional<std::string>(id(rig.phones.sink_name())));
  });
}

BENCHMARK(BM_ListenInMoveWhileRunning)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_ListenInOffAndOnWhileRunning)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace

BENCHMARK_MAIN();

// Cost of one command call through the router: parsing the argument text,
// extraction in row order, the body and writing the answer; and the hand-off
// of a task to the worker pool and back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "app/command_router.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "platform/audio_fake/fake_audio_host.hpp"

namespace {

using namespace quorvane;

// One fake host is shared by the app state and the engine service, so the devices added here are
// what both work with. The router comes back with its state already wired, and each benchmark
// builds its own before the timed loop.
std::unique_ptr<app::CommandRouter> make_router() {
  auto host = std::make_shared<platform::FakeAudioHost>();
  host->add_device(platform::input_device("mic", "Microphone (USB)"));
  host->add_device(platform::output_device("cable", "CABLE Input (VB-Audio Virtual Cable)"));
  auto state = std::make_shared<app::AppState>();
  state->events = std::make_shared<RecordingEventSink>();
  state->host = host;
  engine::EngineServiceConfig config;
  config.host = host;
  // The lookup answers nullopt for every name, so variables set on the machine cannot change the
  // run through this hook.
  config.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  state->service = std::make_shared<engine::EngineService>(std::move(config));
  return std::make_unique<app::CommandRouter>(state);
}

// Fits commands that answer before dispatch_text returns: the callback writes to a local by
// reference, and a missing answer aborts the run instead of timing a call that did nothing.
void call(app::CommandRouter& router, std::string_view name, std::string_view args) {
  bool answered = false;
  router.dispatch_text(name, args, [&](app::CommandAnswer answer) {
    answered = true;
    benchmark::DoNotOptimize(answer.json.data());
  });
  if (!answered) std::abort();
}

void BM_SyncGetter(benchmark::State& state) {
  auto router = make_router();
  for (auto _ : state) call(*router, "get_muted", "{}");
}
BENCHMARK(BM_SyncGetter);

void BM_SyncSetterWithArguments(benchmark::State& state) {
  auto router = make_router();
  for (auto _ : state) call(*router, "set_vad_output_gate_cmd", R"({"enabled":true,"threshold":0.5,"extra":[1,2,3]})");
  // The reset takes no router, so the settings it restores are shared by the process. Without it
  // the gate set here could carry over into later benchmarks.
  engine::testing::reset_engine_settings();
}
BENCHMARK(BM_SyncSetterWithArguments);

void BM_ArgumentFailure(benchmark::State& state) {
  auto router = make_router();
  for (auto _ : state) call(*router, "set_acceleration_mode_cmd", R"({"mode":300})");
}
BENCHMARK(BM_ArgumentFailure);

void BM_DeviceList(benchmark::State& state) {
  auto router = make_router();
  for (auto _ : state) call(*router, "list_audio_devices", "{}");
}
BENCHMARK(BM_DeviceList);

// Dispatch of a task and the wait for its answer from a worker.
void BM_TaskRoundTrip(benchmark::State& state) {
  auto router = make_router();
  for (auto _ : state) {
    // A promise can be fulfilled once, so each iteration needs a new one. The callback holds it by
    // reference, and the wait below keeps it in scope until the answer arrives.
    std::promise<void> done;
    router->dispatch_text("fetch_premium_catalog", R"({"apiBase":7})",
                          [&](const app::CommandAnswer&) { done.set_value(); });
    done.get_future().wait();
  }
}
BENCHMARK(BM_TaskRoundTrip);

}  // namespace

BENCHMARK_MAIN();

// One engine-control exchange through engine_double (request out, reply
// back), as a device or voice command makes it, and the reply reader alone.
#include <benchmark/benchmark.h>

#include "common/diag.hpp"
#include "engine/control/protocol.hpp"
#include "engine/control/spawn_engine_sidecar.hpp"

namespace {

using namespace quorvane::engine;

// Either failure marks the benchmark as skipped and yields null, so a caller must return before
// its timing loop. On success the caller owns the backend.
std::unique_ptr<SidecarEngineBackend> engine_double_backend(benchmark::State& state) {
  auto program = engine_double_path();
  if (!program) {
    state.SkipWithError(program.error().c_str());
    return nullptr;
  }
  EngineSidecarLaunch launch;
  launch.program = *program;
  auto backend = spawn_engine_sidecar(launch);
  if (!backend) {
    state.SkipWithError(backend.error().c_str());
    return nullptr;
  }
  // Moves the pointer out of the result, since a unique_ptr cannot be copied.
  return std::move(*backend);
}

// The backend is obtained before the loop, so the timings cover the exchanges and not the launch.
void BM_SetInputDeviceExchange(benchmark::State& state) {
  auto backend = engine_double_backend(state);
  if (!backend) return;
  for (auto _ : state) {
    auto done = backend->set_input_device("wasapi:{0.0.1.00000000}.{6b7a5a3c-1f0e-4c53-9f6e-2d1e0c9a8b7f}");
    if (!done) {
      // The library allows leaving the loop early only after SkipWithError, so this call must stay
      // ahead of the return.
      state.SkipWithError(done.error().message.c_str());
      return;
    }
  }
}
BENCHMARK(BM_SetInputDeviceExchange)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

void BM_ImportExchange(benchmark::State& state) {
  auto backend = engine_double_backend(state);
  if (!backend) return;
  for (auto _ : state) {
    auto id = backend->import_voice_model({"Alto", "RVC", "/voices/alto/net_g.onnx", "/voices/alto/index.faiss"});
    if (!id) {
      state.SkipWithError(id.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(id->data());
  }
}
BENCHMARK(BM_ImportExchange)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

void BM_ParseReply(benchmark::State& state) {
  const std::string_view line = R"({"type":"imported","engine_model_id":"eng_sidecar_00000001_1dcd6500"})";
  for (auto _ : state) {
    auto reply = control::parse_response(line);
    benchmark::DoNotOptimize(reply);
  }
  // The reply is 69 bytes, so 1000 iterations count as 69000. size() makes the product unsigned,
  // hence the cast back to a signed count.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseReply);

}  // namespace

BENCHMARK_MAIN();

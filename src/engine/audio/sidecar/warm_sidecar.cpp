/*
 * Starts a voice-conversion child ahead of time and later turns it into a transform. Adoption has
 * a fixed order: VLOAD out, VRDY back, stream header out, VAOK back; the first step that fails
 * skips the rest. Until then a WarmSidecar holds the pipes, the forwarder and the shared child
 * record, and adoption moves them into the connection. When the slot has nothing to give, a child
 * is spawned on the spot and goes through the same steps.
 */
#include "engine/audio/sidecar/warm_sidecar.hpp"

#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "common/byte_order.hpp"
#include "common/diag.hpp"
#include "engine/audio/sidecar/exit_diagnostics.hpp"
#include "engine/audio/sidecar/prewarm_slot.hpp"
#include "engine/audio/sidecar/spawn_audio_sidecar.hpp"
#include "platform/process/child_process.hpp"

namespace quorvane::engine {
namespace {

constexpr std::array<std::byte, 4> kReady{std::byte{'V'}, std::byte{'R'}, std::byte{'D'}, std::byte{'Y'}};
constexpr uint32_t kCpuProfileMinChunkMs = 1000;

std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// The texts of one adoption step: the message for the diagnostics and the
// text when the process has already been taken.
struct StepTexts {
  std::string message;
  // Only a view, so it must point at text that outlives the step; the string literals used below
  // do.
  std::string_view lost;
};

}  // namespace

PrewarmSettings current_prewarm_settings(const EngineSettings& settings) {
  PrewarmSettings current;
  current.acceleration_mode = settings.acceleration_mode.load();
  current.chunk_ms = settings.chunk_size_override_ms.load();
  // Mode 2 raises the chunk size to at least 1000 ms: both 0 (no override) and 500 become 1000,
  // while 1500 stays.
  if (current.acceleration_mode == 2) current.chunk_ms = std::max(current.chunk_ms, kCpuProfileMinChunkMs);
  current.vad_enabled = settings.vad_gate_enabled.load();
  current.vad_threshold = settings.vad_threshold.load();
  return current;
}

// Builds the variables from the settings copy it is given, not from the live settings. The noise
// level comes as a separate argument because PrewarmSettings does not carry it.
std::vector<std::pair<std::string, std::string>> prewarm_sidecar_environment(const PrewarmSettings& settings,
                                                                             uint8_t noise_suppression_level) {
  const bool cpu_profile = settings.acceleration_mode == 2;
  // Mode 2 is given much more room for delay: 8000 ms of backlog and 9000 ms of output, against
  // 1900 and 2200 otherwise.
  const uint32_t backlog = cpu_profile ? 8000 : 1900;
  const uint32_t output_cap = cpu_profile ? 9000 : 2200;
  std::vector<std::pair<std::string, std::string>> env;
  env.emplace_back("PYTHONIOENCODING", "utf-8");
  if (settings.chunk_ms != 0) env.emplace_back("QUORVANE_CHUNK_MS", std::to_string(settings.chunk_ms));
  env.emplace_back("QUORVANE_OLA_FILLER", "0");
  env.emplace_back("QUORVANE_INPUT_BACKLOG_MS", std::to_string(backlog));
  env.emplace_back("QUORVANE_OUTPUT_LATENCY_CAP_MS", std::to_string(output_cap));
  diag::linef(
      "[quorvane] prewarm sidecar spawn: chunk={} ms, latency caps (backlog={} ms, out_cap={} ms, ola=off, "
      "cpu_profile={})",
      settings.chunk_ms, backlog, output_cap, cpu_profile);
  env.emplace_back("QUORVANE_VAD_OUTPUT_GATE", settings.vad_enabled ? "1" : "0");
  env.emplace_back("QUORVANE_VAD_THRESHOLD", fmt::format("{:.3f}", settings.vad_threshold));
  // Only whether the level is nonzero matters here, so levels 1 and 2 give the same variable; mode
  // 2 leaves it out at any level.
  if (!cpu_profile && noise_suppression_level != 0) env.emplace_back("QUORVANE_USE_DFN3", "1");
  // In modes other than 1 and 2 no acceleration variable is added.
  if (settings.acceleration_mode == 1) env.emplace_back("QUORVANE_ACCELERATION_MODE", "directml");
  if (settings.acceleration_mode == 2) env.emplace_back("QUORVANE_ACCELERATION_MODE", "cpu");
  return env;
}

WarmSidecar::~WarmSidecar() {
  // Our ends close first, so the child sees the end of its input; the
  // forwarder then ends with its error stream, on its own.
  writer.reset();
  reader.reset();
  // A zero limit only looks whether the thread has ended and otherwise detaches it, so destroying
  // a warm sidecar does not wait for its error stream.
  if (forwarder) forwarder->join_for(std::chrono::milliseconds(0));
}

std::expected<WarmSidecar, TransformBuildError> spawn_prewarm_sidecar() {
  auto path = sidecar_program(kVoiceConversionProgram);
  if (!path) return std::unexpected(path.error());
  diag::linef("[quorvane] audio sidecar prewarm spawn: exe={} args=[\"--prewarm\"]", path->string());

  EngineSettings& engine = engine_settings();
  // Read once before the start: this copy shapes the child's environment and is stored in
  // `warm.settings`, so it tells what the child was started with even if the settings change
  // later.
  const PrewarmSettings settings = current_prewarm_settings(engine);
  platform::SpawnOptions options;
  options.program = *path;
  options.args = {"--prewarm"};
  options.stdin_mode = platform::Stdio::Piped;
  options.stdout_mode = platform::Stdio::Piped;
  options.stderr_mode = platform::Stdio::Piped;
  options.own_process_group = true;
  options.extra_env = prewarm_sidecar_environment(settings, engine.noise_suppression_level.load());

  auto spawned = platform::ChildProcess::spawn(options);
  if (!spawned) {
    return std::unexpected(sidecar_unavailable(
        fmt::format("failed to spawn prewarm sidecar at {}: {}", path->string(), spawned.error().text)));
  }
  platform::ChildProcess process = std::move(*spawned);
  // Filled step by step; on an early return its destructor closes the pipe ends it has received so
  // far.
  WarmSidecar warm;
  warm.writer = process.take_stdin();
  if (!warm.writer) return std::unexpected(sidecar_unavailable("prewarm sidecar stdin not captured"));
  platform::UniqueFd stdout_fd = process.take_stdout();
  if (!stdout_fd) return std::unexpected(sidecar_unavailable("prewarm sidecar stdout not captured"));
  platform::UniqueFd stderr_fd = process.take_stderr();
  if (!stderr_fd) return std::unexpected(sidecar_unavailable("prewarm sidecar stderr not captured"));

  warm.reader = std::make_unique<platform::PipeReader>(std::move(stdout_fd));
  warm.capture = std::make_shared<StderrCapture>();
  auto forwarder = StderrForwarder::spawn(std::move(stderr_fd), warm.capture);
  if (!forwarder) return std::unexpected(sidecar_unavailable(forwarder.error()));
  warm.forwarder = std::move(*forwarder);
  // The process moves into the shared record only after its three streams were taken out; from
  // here on it is reached through `child`.
  warm.child = std::make_shared<SidecarChild>(std::move(process));
  warm.spawned_at = std::chrono::steady_clock::now();
  warm.settings = settings;
  // Nothing has been exchanged with the child yet; the first message to it is the VLOAD sent at
  // adoption.
  return warm;
}

// The request is the tag, each path preceded by its length in bytes, then pitch and index rate. A
// 5-byte model path without an index gives 5 + 4 + 5 + 4 + 0 + 4 + 4 = 26 bytes.
std::string encode_model_load(const kind::Rvc& rvc) {
  const std::string_view index = rvc.index_path ? std::string_view(*rvc.index_path) : std::string_view();
  std::string out = "VLOAD";
  append_le(out, static_cast<uint32_t>(rvc.model_path.size()));
  out += rvc.model_path;
  // A missing index is still sent, as length 0, so the fields after it keep their place.
  append_le(out, static_cast<uint32_t>(index.size()));
  out += index;
  // Sends the bit pattern unchanged; a numeric cast to an integer would turn 0.75 into 0.
  append_le(out, std::bit_cast<uint32_t>(rvc.pitch_semitones));
  append_le(out, std::bit_cast<uint32_t>(rvc.index_rate));
  return out;
}

// Owns `sidecar` by value, so whatever has not been moved out by the time of a return is released
// by its destructor.
std::expected<std::unique_ptr<AudioSidecarTransform>, TransformBuildError> adopt_warm_sidecar(
    WarmSidecar sidecar, const kind::Rvc& rvc, std::shared_ptr<LiveAudioControl> live,
    const SidecarTimeouts& timeouts) {
  // Asked first, so a child that died while parked is reported with its own last words and not as
  // a failed pipe write.
  switch (sidecar.child->liveness()) {
    case SidecarChild::Liveness::Poisoned:
      return std::unexpected(sidecar_unavailable("prewarmed child mutex poisoned"));
    case SidecarChild::Liveness::Gone: {
      // Let the forwarder read the child's last lines (usually the reason)
      // before the text is copied.
      if (sidecar.forwarder) sidecar.forwarder->join_for(StderrForwarder::kJoinDeadline);
      sidecar.forwarder.reset();
      return std::unexpected(
          sidecar_unavailable("prewarmed sidecar exited before VLOAD; captured stderr: " + sidecar.capture->text()));
    }
    case SidecarChild::Liveness::Running: break;
  }

  // Each read looks at the child now and then, so one that exits is noticed
  // at once rather than at the deadline.
  auto read_four = [&](std::array<std::byte, 4>& out, std::chrono::milliseconds limit) {
    // The deadline is set anew for each read, so a slow model load takes nothing from the
    // acknowledgement's time: by default up to 60 s for the first and 10 s for the second.
    return sidecar.reader->read_exact(out, std::chrono::steady_clock::now() + limit,
                                      [&] { (void)sidecar.child->liveness(); });
  };
  auto read_failed = [](std::string_view what, const platform::ProcessError& error, std::chrono::milliseconds limit) {
    return error.kind == platform::ProcessError::Kind::TimedOut
               ? fmt::format("prewarmed sidecar {} read failed: timed out after {} ms", what, limit.count())
               : fmt::format("prewarmed sidecar {} read failed: {}", what, error.text);
  };

  // Once this is set the later steps are skipped, and a single block below handles the failure of
  // any step.
  std::optional<StepTexts> failure;
  const std::string load = encode_model_load(rvc);
  if (auto written = platform::write_all(sidecar.writer.get(), bytes_of(load)); !written) {
    failure = StepTexts{"prewarmed sidecar VLOAD write failed: " + written.error().text,
                        "prewarmed child handle lost during VLOAD failure"};
  }
  if (!failure) {
    std::array<std::byte, 4> ready{};
    const auto limit = timeouts.model_load;
    if (auto read = read_four(ready, limit); !read) {
      failure = StepTexts{read_failed("VRDY", read.error(), limit), "prewarmed child handle lost during VRDY read"};
    } else if (ready != kReady) {
      failure = StepTexts{fmt::format("prewarmed sidecar VRDY mismatch (got {}, expected {})",
                                      audio_stream::byte_list(ready), audio_stream::byte_list(kReady)),
                          "prewarmed child handle lost during VRDY mismatch"};
    }
  }
  if (!failure) {
    // The transform below is built with the same version 2; change both together.
    const auto header = audio_stream::encode_header(2);
    if (auto written = platform::write_all(sidecar.writer.get(), header); !written) {
      failure = StepTexts{"prewarmed sidecar VAUS write failed: " + written.error().text,
                          "prewarmed child handle lost during VAUS write"};
    }
  }
  if (!failure) {
    std::array<std::byte, 4> ack{};
    const auto limit = timeouts.ack;
    if (auto read = read_four(ack, limit); !read) {
      failure = StepTexts{read_failed("VAOK", read.error(), limit), "prewarmed child handle lost during VAOK read"};
    } else if (ack != audio_stream::kAck) {
      failure = StepTexts{fmt::format("prewarmed sidecar VAOK mismatch (got {}, expected {})",
                                      audio_stream::byte_list(ack), audio_stream::byte_list(audio_stream::kAck)),
                          "prewarmed child handle lost during VAOK mismatch"};
    }
  }
  if (failure) {
    // The child record can be shared, so another holder may have taken the process already. Then
    // there is nothing left to diagnose, and only the step's `lost` text is returned.
    auto process = sidecar.child->take();
    if (!process) return std::unexpected(sidecar_unavailable(std::string(failure->lost)));
    // Closed before the diagnostics get the process, so the child can see the end of its input.
    sidecar.writer.reset();
    SidecarSpawnRecord record{"<prewarmed sidecar>", {}, sidecar.spawned_at};
    auto forwarder = std::move(sidecar.forwarder);
    // Moving from an optional leaves it filled, so the reset is what tells ~WarmSidecar that no
    // forwarder is left to join.
    sidecar.forwarder.reset();
    return std::unexpected(sidecar_unavailable(sidecar_exit_diagnostics(
        failure->message, *sidecar.capture, std::move(*process), std::move(forwarder), record)));
  }

  diag::line("[quorvane] audio sidecar ready: ack received from prewarmed velmorra_rvc_sidecar");
  SidecarConnection connection{std::move(sidecar.writer), std::move(sidecar.reader), sidecar.child,
                               std::move(sidecar.forwarder)};
  // The connection owns the forwarder now; emptied for the same reason as in the failure branch.
  sidecar.forwarder.reset();
  auto transform = std::make_unique<AudioSidecarTransform>(std::move(connection), 2, std::move(live));
  diag::line("[quorvane] audio sidecar: adopted prewarmed handle");
  return transform;
}

std::expected<std::unique_ptr<AudioSidecarTransform>, TransformBuildError> adopt_prewarmed_sidecar(
    const kind::Rvc& rvc, std::shared_ptr<LiveAudioControl> live, const SidecarOptions& options) {
  // Checked before the take, so nothing leaves the slot for nothing.
  if (!live)
    return std::unexpected(sidecar_unavailable("Rvc transform requires a control_state for the live-update bus"));
  PrewarmSlot& slot = options.prewarm ? *options.prewarm : prewarm_slot();
  std::optional<WarmSidecar> taken = slot.take();
  if (!taken) {
    diag::line(
        "[quorvane] audio sidecar: prewarm slot empty/drifted; cold-spawning a fresh prewarmed sidecar inline (~2 s "
        "extra)");
    auto spawned = spawn_prewarm_sidecar();
    if (!spawned) {
      // The detailed cause goes to the log; except for a missing program, the caller gets only the
      // fixed text below.
      diag::linef("[quorvane] audio sidecar: cold prewarm spawn failed: {}", spawned.error().debug_text());
      // a missing program stays what it is: no retry or other start can help
      if (spawned.error().variant == TransformBuildError::Variant::ProgramMissing)
        return std::unexpected(spawned.error());
      return std::unexpected(sidecar_unavailable("no prewarmed sidecar available and cold spawn failed"));
    }
    // From here a child spawned on the spot is treated like a parked one, with the same liveness
    // check and time limits.
    taken = std::move(*spawned);
  }
  return adopt_warm_sidecar(std::move(*taken), rvc, std::move(live), options.timeouts);
}

}  // namespace quorvane::engine

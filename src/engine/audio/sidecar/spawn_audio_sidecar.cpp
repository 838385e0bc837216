/*
 * Finds a program beside our executable, starts it with three pipes and variables taken from the
 * engine settings, then sends a header and waits for a four-byte acknowledgement. The error-stream
 * forwarder starts before that exchange, so the child's messages are read while it runs. On
 * success the pipes, process and forwarder move together into a SidecarConnection, which
 * spawn_audio_sidecar wraps in a transform. When the exchange fails, the process, the forwarder
 * and the captured text go to the exit diagnostics, whose result becomes the error text.
 */
#include "engine/audio/sidecar/spawn_audio_sidecar.hpp"

#include <array>

#include <fmt/format.h>

#include "common/diag.hpp"
#include "engine/audio/sidecar/exit_diagnostics.hpp"
#include "engine/settings/engine_settings.hpp"
#include "platform/process/child_process.hpp"

namespace quorvane::engine {
TransformBuildError sidecar_unavailable(std::string text) {
  return TransformBuildError{TransformBuildError::Variant::SidecarUnavailable, std::move(text)};
}

namespace {

// Serves the log line only; the child gets the number. Level 1 and levels above 2 are both shown
// as STANDARD.
std::string_view noise_level_name(uint8_t level) {
  switch (level) {
    case 0: return "LIGHT";
    case 2: return "AGGRESSIVE";
    default: return "STANDARD";
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> sidecar_exe_path(std::string_view program) {
  auto exe = platform::current_exe();
  if (!exe) return std::unexpected("current_exe: " + exe.error().text);
  if (!exe->has_parent_path()) return std::unexpected(std::string("current_exe has no parent directory"));
  // Windows adds ".exe"; Linux programs have no extension.
  return exe->parent_path() / std::string(program);
}

std::expected<std::filesystem::path, TransformBuildError> sidecar_program(std::string_view program) {
  auto path = sidecar_exe_path(program);
  if (!path) return std::unexpected(sidecar_unavailable(path.error()));
  // With an error_code the check does not throw: a path that cannot be examined gives false and is
  // reported as ProgramMissing, just like an absent file or a directory.
  std::error_code error;
  if (!std::filesystem::is_regular_file(*path, error)) {
    return std::unexpected(TransformBuildError{TransformBuildError::Variant::ProgramMissing, path->string()});
  }
  return *path;
}

// Folds both failures into false: a missing program and an own folder that cannot be found.
bool sidecar_program_present(std::string_view program) { return sidecar_program(program).has_value(); }

std::vector<std::pair<std::string, std::string>> audio_sidecar_environment() {
  EngineSettings& settings = engine_settings();
  // Each setting is loaded once, so a variable and its log line agree even if the setting changes
  // during the call.
  const uint32_t chunk_ms = settings.chunk_size_override_ms.load();
  const bool vad_on = settings.vad_gate_enabled.load();
  const float vad_threshold = settings.vad_threshold.load();
  const uint8_t noise_level = settings.noise_suppression_level.load();

  std::vector<std::pair<std::string, std::string>> env;
  env.emplace_back("PYTHONIOENCODING", "utf-8");
  // Zero means no override: the variable is left out, not sent as "0".
  if (chunk_ms != 0) {
    env.emplace_back("QUORVANE_CHUNK_MS", std::to_string(chunk_ms));
    diag::linef("[quorvane] audio sidecar spawn: chunk size override = {} ms", chunk_ms);
  }
  env.emplace_back("QUORVANE_OLA_FILLER", "0");
  env.emplace_back("QUORVANE_INPUT_BACKLOG_MS", "1900");
  env.emplace_back("QUORVANE_OUTPUT_LATENCY_CAP_MS", "2200");
  diag::linef("[quorvane] audio sidecar spawn: latency caps (backlog={} ms, out_cap={} ms, ola=off)", 1900, 2200);
  env.emplace_back("QUORVANE_VAD_OUTPUT_GATE", vad_on ? "1" : "0");
  // Fixed to three decimals, so 0.5 becomes "0.500"; the log line shows the same string that the
  // child receives.
  std::string threshold = fmt::format("{:.3f}", vad_threshold);
  env.emplace_back("QUORVANE_VAD_THRESHOLD", threshold);
  if (vad_on) diag::linef("[quorvane] audio sidecar spawn: VAD output gate ON, threshold = {}", threshold);
  // to_string widens the uint8_t to an int, so level 2 is sent as the digit "2" and not as a
  // control character.
  env.emplace_back("QUORVANE_NOISE_SUPPRESSION_LEVEL", std::to_string(noise_level));
  diag::linef("[quorvane] audio sidecar spawn: noise suppression = {} (level={})", noise_level_name(noise_level),
              noise_level);
  return env;
}

std::expected<SidecarConnection, TransformBuildError> connect_audio_sidecar(
    std::string_view program, std::vector<std::string> args, uint32_t version,
    std::chrono::milliseconds handshake_timeout) {
  auto path = sidecar_program(program);
  if (!path) return std::unexpected(path.error());
  diag::linef("[quorvane] audio sidecar spawn: exe={} args={}", path->string(), debug_args(args));

  platform::SpawnOptions options;
  options.program = *path;
  // Copied, not moved, because the spawn record below still needs the arguments.
  options.args = args;
  options.stdin_mode = platform::Stdio::Piped;
  options.stdout_mode = platform::Stdio::Piped;
  options.stderr_mode = platform::Stdio::Piped;
  // A group of its own: teardown and diagnostics end any grandchild too, so
  // none can keep a pipe open behind the child's back.
  options.own_process_group = true;
  options.extra_env = audio_sidecar_environment();

  auto spawned = platform::ChildProcess::spawn(options);
  if (!spawned) {
    return std::unexpected(sidecar_unavailable(
        fmt::format("failed to spawn audio sidecar at {}: {}", path->string(), spawned.error().text)));
  }
  SidecarSpawnRecord record{path->string(), std::move(args), std::chrono::steady_clock::now()};
  platform::ChildProcess process = std::move(*spawned);

  // The three streams must be taken while `process` is still ours: later it moves into either the
  // diagnostics or the shared child record.
  platform::UniqueFd writer = process.take_stdin();
  if (!writer) return std::unexpected(sidecar_unavailable("audio sidecar stdin not captured"));
  platform::UniqueFd stdout_fd = process.take_stdout();
  if (!stdout_fd) return std::unexpected(sidecar_unavailable("audio sidecar stdout not captured"));
  platform::UniqueFd stderr_fd = process.take_stderr();
  if (!stderr_fd) return std::unexpected(sidecar_unavailable("audio sidecar stderr not captured"));

  auto reader = std::make_unique<platform::PipeReader>(std::move(stdout_fd));
  // Shared with the forwarder's thread, which may be detached and outlive this call; its own
  // reference keeps the text alive.
  auto capture = std::make_shared<StderrCapture>();
  auto forwarder = StderrForwarder::spawn(std::move(stderr_fd), capture);
  // Without a forwarder nothing would read the error stream, and a child that filled that pipe
  // would block on its next write, so the start is given up.
  if (!forwarder) {
    (void)process.kill();
    return std::unexpected(sidecar_unavailable(forwarder.error()));
  }

  // Handshake: header out, "VAOK" back within the deadline.
  std::optional<std::string> message;
  auto header = audio_stream::encode_header(version);
  if (auto written = platform::write_all(writer.get(), header); !written) {
    message = "audio sidecar handshake write failed: " + written.error().text;
  } else {
    std::array<std::byte, 4> ack{};
    const auto timeout = handshake_timeout;
    // While waiting, look at the child now and then: once it has exited,
    // what is left of its group is ended, so a grandchild that inherited
    // the pipe cannot keep the read waiting for the whole deadline.
    auto read = reader->read_exact(ack, std::chrono::steady_clock::now() + timeout, [&] { (void)process.try_wait(); });
    // A timeout names the limit, by default "timed out after 10000 ms"; another read error brings
    // its own text. Four bytes that arrive but differ from the acknowledgement are listed beside
    // the expected ones.
    if (!read) {
      message = read.error().kind == platform::ProcessError::Kind::TimedOut
                    ? fmt::format("audio sidecar handshake ack read failed: timed out after {} ms", timeout.count())
                    : "audio sidecar handshake ack read failed: " + read.error().text;
    } else if (ack != audio_stream::kAck) {
      message = fmt::format("audio sidecar handshake ack mismatch (got {}, expected {})", audio_stream::byte_list(ack),
                            audio_stream::byte_list(audio_stream::kAck));
    }
  }
  if (message) {
    // Our write end closes before the process is handed on, so the child can see the end of its
    // input.
    writer.reset();
    return std::unexpected(sidecar_unavailable(
        sidecar_exit_diagnostics(*message, *capture, std::move(process), std::move(*forwarder), record)));
  }

  diag::linef("[quorvane] audio sidecar ready: ack received from {}", program);
  return SidecarConnection{std::move(writer), std::move(reader), std::make_shared<SidecarChild>(std::move(process)),
                           std::move(*forwarder)};
}

std::expected<std::unique_ptr<AudioSidecarTransform>, TransformBuildError> spawn_audio_sidecar(
    std::string_view program, std::vector<std::string> args, uint32_t version,
    std::chrono::milliseconds handshake_timeout) {
  auto connection = connect_audio_sidecar(program, std::move(args), version, handshake_timeout);
  if (!connection) return std::unexpected(connection.error());
  return std::make_unique<AudioSidecarTransform>(std::move(*connection), version, nullptr);
}

}  // namespace quorvane::engine

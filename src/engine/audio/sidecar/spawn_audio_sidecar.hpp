#pragma once
// Starts a fresh audio sidecar beside our executable and completes the
// handshake. Control code, blocking; runs on the audio thread during a start.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/audio/sidecar/audio_sidecar_transform.hpp"
#include "engine/audio/sidecar/sidecar_options.hpp"
#include "engine/audio/transform.hpp"

namespace quorvane::engine {

// The external voice-conversion program: the audio sidecar of the Rvc kinds
// (and, with --clip-worker, the studio's clip worker). A build may ship
// without it.
inline constexpr std::string_view kVoiceConversionProgram = "velmorra_rvc_sidecar";

// A SidecarUnavailable failure with `text`.
TransformBuildError sidecar_unavailable(std::string text);

// Our executable's folder joined with the program's base name. Fails with
// "current_exe: {}" or "current_exe has no parent directory".
std::expected<std::filesystem::path, std::string> sidecar_exe_path(std::string_view program);

// The program's path when it is a file beside our executable; else
// ProgramMissing (with the path looked at), or SidecarUnavailable when our
// own folder cannot be found.
std::expected<std::filesystem::path, TransformBuildError> sidecar_program(std::string_view program);

// Whether the program is a file beside our executable.
bool sidecar_program_present(std::string_view program);

// The variables every audio sidecar start adds to the inherited environment,
// read from the engine settings now, in their fixed order; logs the spawn
// lines that go with them.
std::vector<std::pair<std::string, std::string>> audio_sidecar_environment();

// Starts the program beside our executable in a process group of its own,
// with every standard stream piped and the sidecar environment, starts its
// error-stream forwarder and completes the handshake (header out, "VAOK"
// back within `handshake_timeout`). Every failure is SidecarUnavailable;
// handshake failures carry the exit diagnostics.
std::expected<SidecarConnection, TransformBuildError> connect_audio_sidecar(
    std::string_view program, std::vector<std::string> args, uint32_t version,
    std::chrono::milliseconds handshake_timeout = kSidecarHandshakeTimeout);

// ("audio_double", {}, 1) or ("velmorra_rvc_sidecar", {"--no-encoder"}, 2):
// the transform over a fresh sidecar, without a live control record.
std::expected<std::unique_ptr<AudioSidecarTransform>, TransformBuildError> spawn_audio_sidecar(
    std::string_view program, std::vector<std::string> args, uint32_t version,
    std::chrono::milliseconds handshake_timeout = kSidecarHandshakeTimeout);

}  // namespace quorvane::engine

#pragma once
// Mono 48 kHz WAV files for the offline renderer: read 16-bit PCM or 32-bit
// float, write 32-bit float (written to a sibling temporary file, flushed and
// renamed over the target).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quorvane::bench {

struct WavError {
  enum class Kind { Unreadable, NotWav, UnsupportedFormat, WrongRate, WrongChannels, Unwritable };
  Kind kind;
  std::string text;  // one line, naming the file
};

// Samples at full scale +-1.0. Refuses anything but mono 48000 Hz 16-bit PCM
// or 32-bit float.
std::expected<std::vector<float>, WavError> read_mono_wav(const std::filesystem::path& path);

std::expected<void, WavError> write_float_wav(const std::filesystem::path& path, std::span<const float> samples);

}  // namespace quorvane::bench

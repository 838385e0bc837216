#pragma once
// The audio double's check of the 12-byte audio-stream header. Kept free of
// other code so the fuzz target can build it alone.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace quorvane::audio_double {

inline constexpr size_t kHeaderSize = 12;
inline constexpr uint32_t kMaxBlockSize = 8192;

// The accepted block size in samples, or the reason for the refusal:
// "magic mismatch (got [0, 0, 0, 0])", "unsupported version 2 (expected 1)",
// "invalid block_size 0 (allowed 1..=8192)". Tests run in that order; the
// first failure is the reason.
std::expected<uint32_t, std::string> check_header(std::span<const std::byte, kHeaderSize> header);

}  // namespace quorvane::audio_double

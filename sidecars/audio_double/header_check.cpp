/*
 * Refuses a stream header unless its tag, version and block size all pass, reading both numbers as
 * little-endian 32-bit fields after the four tag bytes.
 */
#include "header_check.hpp"

#include <cstring>

#include "common/byte_order.hpp"

namespace quorvane::audio_double {
std::expected<uint32_t, std::string> check_header(std::span<const std::byte, kHeaderSize> header) {
  if (std::memcmp(header.data(), "VAUS", 4) != 0) {
    std::string list = "[";
    for (size_t i = 0; i < 4; ++i) {
      if (i) list += ", ";
      list += std::to_string(static_cast<unsigned>(header[i]));
    }
    list += "]";
    return std::unexpected("magic mismatch (got " + list + ")");
  }
  uint32_t version = load_le<uint32_t>(header.data() + 4);
  if (version != 1) return std::unexpected("unsupported version " + std::to_string(version) + " (expected 1)");
  uint32_t block_size = load_le<uint32_t>(header.data() + 8);
  // The upper bound also limits the caller's buffer, four bytes per sample, to 32768 bytes: 8192
  // passes, 8193 is refused.
  if (block_size == 0 || block_size > kMaxBlockSize) {
    return std::unexpected("invalid block_size " + std::to_string(block_size) + " (allowed 1..=8192)");
  }
  return block_size;
}

}  // namespace quorvane::audio_double

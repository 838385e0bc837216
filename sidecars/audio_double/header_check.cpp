#include "header_check.hpp"

#include <cstring>

namespace quorvane::audio_double {
namespace {

uint32_t read_u32_le(const std::byte* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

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
  uint32_t version = read_u32_le(header.data() + 4);
  if (version != 1) return std::unexpected("unsupported version " + std::to_string(version) + " (expected 1)");
  uint32_t block_size = read_u32_le(header.data() + 8);
  if (block_size == 0 || block_size > kMaxBlockSize) {
    return std::unexpected("invalid block_size " + std::to_string(block_size) + " (allowed 1..=8192)");
  }
  return block_size;
}

}  // namespace quorvane::audio_double

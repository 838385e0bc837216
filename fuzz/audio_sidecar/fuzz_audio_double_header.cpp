// audio_double's header check on arbitrary 12-byte headers: it either accepts
// a block size in 1..=8192 or names one of its three reasons.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "header_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < quorvane::audio_double::kHeaderSize) return 0;
  std::array<std::byte, quorvane::audio_double::kHeaderSize> header{};
  std::memcpy(header.data(), data, header.size());
  auto result = quorvane::audio_double::check_header(header);
  if (result) {
    if (*result == 0 || *result > quorvane::audio_double::kMaxBlockSize) std::abort();
    if (std::memcmp(data, "VAUS", 4) != 0) std::abort();
  } else {
    const std::string& reason = result.error();
    if (!reason.starts_with("magic mismatch (got [") && !reason.starts_with("unsupported version ") &&
        !reason.starts_with("invalid block_size ")) {
      std::abort();
    }
  }
  return 0;
}

// Arbitrary reply lines to the application's reply reader, and arbitrary
// request lines to the request decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/unicode_text.hpp"
#include "engine/control/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!quorvane::is_valid_utf8(text)) return 0;  // refused before parsing
  (void)quorvane::engine::control::parse_response(quorvane::trim_unicode(text));
  (void)quorvane::engine::control::decode_request(text);
  return 0;
}

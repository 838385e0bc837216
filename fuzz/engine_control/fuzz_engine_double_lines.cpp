// Arbitrary input to engine_double, line by line as its main loop reads it.
// Every reply must be one line that the application's reply reader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/unicode_text.hpp"
#include "engine/control/protocol.hpp"
#include "engine_double.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  quorvane::engine_double::EngineDoubleState state;
  while (!input.empty()) {
    const size_t feed = input.find('\n');
    const size_t length = feed == std::string_view::npos ? input.size() : feed + 1;
    const std::string_view line = input.substr(0, length);
    input.remove_prefix(length);
    if (!quorvane::is_valid_utf8(line)) break;  // the program ends here
    auto reply = quorvane::engine_double::answer_line(state, line);
    if (!reply) continue;
    if (reply->empty() || reply->back() != '\n' || reply->find('\n') != reply->size() - 1) std::abort();
    std::string_view text(*reply);
    text.remove_suffix(1);
    if (!quorvane::is_valid_utf8(text)) std::abort();
    if (!quorvane::engine::control::parse_response(text)) std::abort();
  }
  return 0;
}

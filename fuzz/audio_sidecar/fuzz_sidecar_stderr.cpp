// A sidecar's error stream, arbitrary bytes: split into capped lines, each
// searched for statistics keys and its value parsed. Checks the line cap, that
// nothing is lost or invented, and the number parser against a reference.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/audio/sidecar/stat_line.hpp"
#include "engine/audio/sidecar/stderr_line_splitter.hpp"

namespace {

using namespace quorvane::engine;

void check_value(std::string_view value) {
  auto parsed = sidecar_stat::parse_stat_u32(value);
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (!all_digits) {
    if (parsed) std::abort();
    return;
  }
  // Reference: strip leading zeros and compare against the u32 range.
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  bool fits = digits.size() < 10 || (digits.size() == 10 && digits <= "4294967295");
  if (fits != parsed.has_value()) std::abort();
  if (parsed && std::to_string(*parsed) != digits) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks a small cap so that cutting is exercised often.
  const size_t cap = 4 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string joined;
  auto on_line = [&](std::string_view raw) {
    if (raw.empty() || raw.size() > cap) std::abort();
    if (raw.substr(0, raw.size() - 1).find('\n') != std::string_view::npos) std::abort();
    joined.append(raw);
    if (auto stat = sidecar_stat::find_stat(raw)) {
      if (raw.find(stat->value) == std::string_view::npos) std::abort();
      check_value(stat->value);
    }
  };
  StderrLineSplitter splitter(cap);
  // Fed in two pieces, as reads would deliver it.
  const size_t half = input.size() / 2;
  splitter.feed(input.substr(0, half), on_line);
  splitter.feed(input.substr(half), on_line);
  splitter.finish(on_line);
  if (joined != input) std::abort();
  check_value(input);
  return 0;
}

// Reads arbitrary bytes as a starter and as a premium catalog. Whatever reads
// must write back and read again to the same written form; the same text taken
// as a parsed value must go through the voice-record readers without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "catalog/catalog_records.hpp"

using namespace quorvane::catalog;

namespace {

template <typename Read>
void expect_round_trip(std::string_view text, Read read) {
  auto first = read(text);
  if (!first) return;
  const std::string written = to_json(*first).dump();
  auto second = read(written);
  if (!second || to_json(*second).dump() != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  expect_round_trip(text, [](std::string_view t) { return read_voice_catalog(t); });
  expect_round_trip(text, [](std::string_view t) { return read_premium_catalog(t); });

  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) {
    if (auto voice = read_catalog_voice(value)) {
      if (read_catalog_voice(to_json(*voice)) != voice) std::abort();
    }
    if (auto voice = read_premium_catalog_voice(value)) {
      if (read_premium_catalog_voice(to_json(*voice)) != voice) std::abort();
    }
  }
  return 0;
}

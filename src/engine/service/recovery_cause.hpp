#pragma once
// What the supervisor sends when the running engine needs a restart.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quorvane::engine {

struct RecoveryCause {
  struct Hang {
    uint64_t ms_since_last_chunk = 0;
    bool operator==(const Hang&) const = default;
  };
  struct LoudOnQuiet {
    float input_dbfs = 0.0f;
    float output_dbfs = 0.0f;
    bool operator==(const LoudOnQuiet&) const = default;
  };
  std::variant<Hang, LoudOnQuiet> cause;

  // "hang" / "output_sanity_loud_on_quiet"
  std::string_view cause_text() const;
  // "engine hang detected (no chunk completion for {} ms)" /
  // "model hallucination detected (input {} dBFS, output {} dBFS)", levels with
  // one decimal ("-inf" for minus infinity).
  std::string description() const;
  bool operator==(const RecoveryCause&) const = default;
};

}  // namespace quorvane::engine

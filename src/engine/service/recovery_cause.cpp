/*
 * Picks the log and event texts of a restart cause by the alternative its variant holds; the
 * levels go through one helper that gives infinities and NaN to the project's own float text.
 */
#include "engine/service/recovery_cause.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/float_text.hpp"

namespace quorvane::engine {
namespace {

std::string one_decimal(float value) { return std::isfinite(value) ? fmt::format("{:.1f}", value) : f32_text(value); }

}  // namespace

std::string_view RecoveryCause::cause_text() const {
  return std::holds_alternative<Hang>(cause) ? "hang" : "output_sanity_loud_on_quiet";
}

std::string RecoveryCause::description() const {
  if (const auto* hang = std::get_if<Hang>(&cause)) {
    return fmt::format("engine hang detected (no chunk completion for {} ms)", hang->ms_since_last_chunk);
  }
  // With Hang ruled out above, LoudOnQuiet is the alternative left.
  const auto& loud = std::get<LoudOnQuiet>(cause);
  return fmt::format("model hallucination detected (input {} dBFS, output {} dBFS)", one_decimal(loud.input_dbfs),
                     one_decimal(loud.output_dbfs));
}

}  // namespace quorvane::engine

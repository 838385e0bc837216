#pragma once
// What a command body answered, checked to be the kind the case expects.
#include <gtest/gtest.h>

#include <string>

#include "engine/commands/command_result.hpp"

namespace quorvane::engine::testing {

// The answer of a body that must succeed ("<failed>" when it did not).
inline nlohmann::ordered_json ok(const commands::CommandResult& result) {
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
  return result ? *result : nlohmann::ordered_json("<failed>");
}

// The error text of a body that must fail ("<succeeded>" when it did not).
inline std::string err(const commands::CommandResult& result) {
  EXPECT_FALSE(result.has_value()) << (result ? result->dump() : "");
  return result ? "<succeeded>" : result.error();
}

}  // namespace quorvane::engine::testing

#pragma once
// The arguments of one command call as the shell delivers them: a JSON value
// read from its text, or raw bytes (which no command accepts). The JSON reader
// remembers every key that occurred more than once in an object, so that a
// record that refuses a repeated key can refuse it; the value itself keeps the
// last occurrence, in the position of the first.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::app {

struct RepeatedKey {
  std::string object;  // JSON pointer of the object holding the key ("" for the root)
  std::string key;
  bool operator==(const RepeatedKey&) const = default;
};

struct JsonArgs {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  std::vector<RepeatedKey> repeated;

  // The value under `key` of an object, with the repeated keys inside it
  // (pointers re-rooted); null when absent or when this is not an object.
  JsonArgs member(std::string_view key) const;
  // Whether `key` occurred more than once directly in this value's object.
  bool has_repeated(std::string_view key) const;
};

struct RawBytes {
  std::vector<uint8_t> bytes;
};

using CommandPayload = std::variant<JsonArgs, RawBytes>;

// Exactly one JSON value with only white space around it. The error is the
// reader's message with its position.
std::expected<JsonArgs, std::string> parse_json_args(std::string_view text);

}  // namespace quorvane::app

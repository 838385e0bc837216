#pragma once
// A JSON document as the catalog readers need it: object members kept in
// document order with repeated keys preserved, and, for parsed text, the byte
// offset at which each value ends (for "at line L column C" in messages).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::catalog {

struct JsonNode {
  struct Member;  // a key and its value (defined below: it holds a JsonNode)
  enum class Type { Null, Bool, Int, Uint, Float, String, Array, Object };
  static constexpr size_t kNoOffset = std::numeric_limits<size_t>::max();

  Type type = Type::Null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_integer = 0;
  double floating = 0.0;
  std::string text;  // String: the value; Float: the number as written
  std::vector<JsonNode> items;
  std::vector<Member> members;  // in document order, repeated keys kept
  size_t end = kNoOffset;  // byte offset just after the value in the parsed text
};

struct JsonNode::Member {
  std::string key;
  JsonNode value;
};

// Parses one JSON value with white space around it. Containers may nest at
// most `max_depth` deep (the outermost counting as 1). A byte-order mark is
// refused. The error carries the reader's message with line and column.
std::expected<JsonNode, std::string> parse_json_tree(std::string_view text, size_t max_depth);

// The same tree from a value that is already parsed (no offsets).
JsonNode json_tree_from_value(const nlohmann::json& value);
JsonNode json_tree_from_value(const nlohmann::ordered_json& value);

// A tree as a JSON value: a repeated key keeps its last value; object members
// come out in ascending byte order of their keys.
nlohmann::json json_value_from_tree(const JsonNode& node);

// "line L column C" of a byte offset in `text` (1-based line, column of the
// last byte read).
std::string line_column(std::string_view text, size_t offset);

}  // namespace quorvane::catalog

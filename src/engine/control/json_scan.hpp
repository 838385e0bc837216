#pragma once
// A shallow reading of one JSON text: the top-level value, and for an object
// its members (or for an array its elements) with scalars kept whole and
// nested containers kept by kind only. Every item remembers how many bytes
// the reader had consumed when it was complete, so that errors found while
// interpreting the text can name a line and column. Duplicate keys are kept,
// in order, so that the caller decides what a duplicate means.
//
// Built on nlohmann's SAX reader, which is not recursive: nesting of any
// depth costs no stack.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::engine::control {

struct JsonItem {
  enum class Kind : uint8_t { Null, Boolean, Integer, Float, String, Object, Array };
  Kind kind = Kind::Null;
  // The string's value, or the JSON text of a number or boolean.
  std::string text;
  // Bytes consumed when the item was complete.
  size_t end = 0;

  // Short rendering for error texts: null, boolean `true`, integer `5`,
  // floating point `1.5`, string "x", map, sequence. A string is quoted
  // with backslash escapes, whole however long.
  std::string describe() const;
};

struct JsonMember {
  std::string key;
  size_t key_end = 0;
  JsonItem value;
};

struct JsonSyntaxError {
  // The reader's description without its exception prefix or position.
  std::string text;
  // Bytes consumed when the reader gave up.
  size_t position = 0;
  // True when the top-level value was complete: something follows it.
  bool after_value = false;
};

struct JsonScan {
  bool started = false;   // the top-level value began
  bool complete = false;  // ... and ended
  JsonItem top;           // its kind; for a scalar the whole value
  std::vector<JsonMember> members;  // complete members of a top-level object
  std::vector<JsonItem> elements;   // complete elements of a top-level array
  std::optional<JsonSyntaxError> error;
};

// Reads `text` as one JSON value; anything but JSON white space after it is a
// syntax error with `after_value` set.
JsonScan scan_json(std::string_view text);

// " at line L column C" for the position after `consumed` bytes of `text`
// (both counted from 1).
std::string at_position(std::string_view text, size_t consumed);

// The text of one of the JSON library's exceptions without its
// "[json.exception...] " and "parse error at line .., column ..: " prefixes.
std::string json_error_text(const std::exception& error);

}  // namespace quorvane::engine::control

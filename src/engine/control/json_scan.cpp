/*
 * Reads one JSON text into a JsonScan without building a tree. The library's event reader pulls
 * bytes through JsonReadPosition, which keeps a running count, and ShallowHandler uses that count
 * and its own nesting depth to file the top value and its direct children. A syntax error ends the
 * reading but keeps what was filed before it. at_position and json_error_text then turn a byte
 * count or a library exception into words for an error message.
 */
#include "engine/control/json_scan.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/json_read_position.hpp"
#include "common/text.hpp"

namespace quorvane::engine::control {
namespace {

using Json = nlohmann::json;
using Kind = JsonItem::Kind;

// Depth 0 is the top value and depth 1 its direct children; anything deeper is counted but
// dropped. For {"a":[1,{}],"b":2} the 1 and the {} arrive at depth 2, so the members are a, an
// Array without text, and b, the Integer 2. The scan and the counter are held by reference and
// must outlive the handler.
class ShallowHandler final : public nlohmann::json_sax<Json> {
 public:
  ShallowHandler(JsonScan& scan, std::string_view text, const size_t& consumed)
      : scan_(scan), text_(text), consumed_(consumed) {}

  bool null() override { return scalar(Kind::Null, "null"); }
  bool boolean(bool value) override { return scalar(Kind::Boolean, value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return number(Kind::Integer, std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return number(Kind::Integer, std::to_string(value)); }
  // A float keeps its source spelling, so 1.50 stays "1.50", while integers are printed anew from
  // their value. An integer too large for 64 bits also arrives here.
  bool number_float(number_float_t, const string_t& text) override { return number(Kind::Float, text); }
  bool string(string_t& value) override { return scalar(Kind::String, std::move(value)); }
  bool binary(binary_t&) override { return scalar(Kind::Null, "null"); }  // never produced by JSON text
  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Kind::Array); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    // Deeper keys must not touch key_: in {"a":{"b":1}} the object is filed only when it closes,
    // and still under "a".
    if (depth_ == 1) {
      key_ = std::move(key);
      key_end_ = consumed_;
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    // The complete flag is copied at this moment: in `{} x` the object has already ended, so the
    // error is marked as coming after the value. Returning false stops the reader.
    scan_.error = JsonSyntaxError{json_error_text(error), position, scan_.complete};
    return false;
  }

 private:
  void place(JsonItem item) {
    if (depth_ == 0) {
      scan_.top = std::move(item);
      scan_.started = true;
      scan_.complete = true;
    } else if (scan_.top.kind == Kind::Object) {
      scan_.members.push_back(JsonMember{std::move(key_), key_end_, std::move(item)});
      key_.clear();
    } else {
      scan_.elements.push_back(std::move(item));
    }
  }
  bool scalar(Kind kind, std::string text, size_t end) {
    if (depth_ <= 1) place(JsonItem{kind, std::move(text), end});
    return true;
  }
  bool scalar(Kind kind, std::string text) { return scalar(kind, std::move(text), consumed_); }
  // The reader knows a number has ended only once it has read the byte after
  // it; a number itself always ends in a digit.
  bool number(Kind kind, std::string text) {
    size_t end = consumed_;
    // In {"a":12} the reader has consumed 8 bytes when the number is reported, the last being the
    // brace, so the end becomes 7. A number that ends the text has no such extra byte and keeps
    // its count.
    if (end > 0 && end <= text_.size() && (text_[end - 1] < '0' || text_[end - 1] > '9')) --end;
    return scalar(kind, std::move(text), end);
  }
  bool open(Kind kind) {
    if (depth_ == 0) {
      scan_.started = true;
      // The kind is set at the opening bracket because place() reads it to choose between members
      // and elements while the container is still open.
      scan_.top.kind = kind;
    } else if (depth_ == 1) {
      // One slot is enough, since only one direct child can be open at a time and deeper
      // containers do not overwrite it.
      nested_ = kind;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    if (depth_ == 0) {
      scan_.top.end = consumed_;
      scan_.complete = true;
    } else if (depth_ == 1) {
      place(JsonItem{nested_, {}, consumed_});
    }
    return true;
  }

  JsonScan& scan_;
  std::string_view text_;
  const size_t& consumed_;
  size_t depth_ = 0;
  Kind nested_ = Kind::Null;
  std::string key_;
  size_t key_end_ = 0;
};

}  // namespace

std::string JsonItem::describe() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return "boolean `" + text + "`";
    case Kind::Integer: return "integer `" + text + "`";
    case Kind::Float: return "floating point `" + text + "`";
    case Kind::String: return "string " + debug_quoted(text, std::numeric_limits<size_t>::max());
    case Kind::Object: return "map";
    case Kind::Array: return "sequence";
  }
  return "value";
}

JsonScan scan_json(std::string_view text) {
  JsonScan scan;
  size_t consumed = 0;
  ShallowHandler handler(scan, text, consumed);
  const char* begin = text.data();
  // The returned success flag is ignored because a failure is already recorded in scan.error.
  Json::sax_parse(JsonReadPosition(begin, begin, &consumed), JsonReadPosition(begin + text.size(), begin, nullptr),
                  &handler, nlohmann::json::input_format_t::json, /*strict=*/true);
  return scan;
}

std::string at_position(std::string_view text, size_t consumed) {
  // The position is that of the last byte consumed; column 0 before any.
  const size_t upto = std::min(consumed, text.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i + 1 < upto; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(upto - line_start);
}

std::string json_error_text(const std::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    const size_t close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  if (text.starts_with("parse error")) {
    // The first colon and space end the position; later ones belong to the message. If a prefix is
    // not found, the text stays as it is.
    const size_t colon = text.find(": ");
    if (colon != std::string_view::npos) text.remove_prefix(colon + 2);
  }
  // The reader quotes what it last read byte by byte, which may cut a
  // character in two.
  return sanitize_utf8(text);
}

}  // namespace quorvane::engine::control

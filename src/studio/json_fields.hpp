#pragma once
// Strict reading of the JSON records that the page, the index file and the
// clip worker hand us. A record is an object (unknown keys skipped) or an array
// of its values in table order. Messages name the offending key or record, as
// the page and the log show them. Numbers must be finite in the field's width,
// so that whatever we store can be written and read back.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Declares `var` from an expected-returning `expr`, or returns its error from
// the enclosing function (which must return an expected with that error type).
// NOLINTBEGIN(bugprone-macro-parentheses): `var` is the name it declares.
#define QV_TRY(var, expr) \
  auto var = (expr);      \
  if (!var) return std::unexpected(std::move(var.error()))
// NOLINTEND(bugprone-macro-parentheses)

namespace quorvane::studio {

using Json = nlohmann::ordered_json;

// Exactly one JSON value with only white space around it. Refuses a key that
// occurs twice in one object ("duplicate field `k`") and numbers that overflow.
std::expected<Json, std::string> parse_json_strict(std::string_view text);

// The fields of one record, looked up by their position in the record's table.
class RecordFields {
 public:
  // `struct_name` as messages name it ("ClipMeta"); `min_array` is how many
  // leading values the array form needs.
  static std::expected<RecordFields, std::string> open(const Json& value, std::string_view struct_name,
                                                       std::span<const std::string_view> keys, size_t min_array);

  std::expected<std::string, std::string> string(size_t i) const;
  std::expected<std::string, std::string> string_or(size_t i, std::string fallback) const;
  std::expected<std::optional<std::string>, std::string> optional_string(size_t i) const;
  std::expected<float, std::string> f32(size_t i) const;
  std::expected<float, std::string> f32_or(size_t i, float fallback) const;
  std::expected<double, std::string> f64(size_t i) const;
  std::expected<int64_t, std::string> i64(size_t i) const;
  std::expected<uint32_t, std::string> u32(size_t i) const;
  std::expected<uint64_t, std::string> u64(size_t i) const;

 private:
  RecordFields() = default;
  std::string missing(size_t i) const;
  std::vector<std::string_view> keys_;
  std::vector<const Json*> slots_;
};

// "string \"x\"", "integer `5`", "map": how a value is named in messages.
std::string describe_json_value(const Json& value);

}  // namespace quorvane::studio

/*
 * Reads JSON in two stages: text becomes one value tree with repeated keys refused, then a record
 * in that tree is opened against a table of keys and read field by field. Opening stores one
 * pointer per key, null where the record has no value, and the typed readers check presence, then
 * type, then range. Failures come back as message text in the expected, not as exceptions. The
 * pointers lead into the caller's tree, so the tree must outlive the RecordFields and stay
 * unchanged while it is read.
 */
#include "studio/json_fields.hpp"

#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "common/text.hpp"

namespace quorvane::studio {
namespace {

// Thrown from the parser callback to stop the parse at once. It is not a std::exception, so it
// needs its own catch.
struct DuplicateKey {
  std::string key;
};

std::string expected_list(size_t count) { return count == 1 ? "1 element" : fmt::format("{} elements", count); }

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
  // One key set per open object; a key seen twice at the same level ends the parse.
  std::vector<std::set<std::string>> open_objects;
  // The parser by itself accepts a repeated key and keeps one value, so the check has to happen
  // while reading. The innermost object's set is at the back: {"a":{"a":1}} passes because each
  // "a" lands in its own set, while {"a":1,"a":2} fails on the second insert.
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && parsed.is_string()) {
          const auto& key = parsed.get_ref<const std::string&>();
          if (!open_objects.back().insert(key).second) throw DuplicateKey{key};
        }
        break;
      default: break;
    }
    // True keeps what was just read; false would make the parser discard it.
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), watch);
  } catch (const DuplicateKey& duplicate) {
    return std::unexpected(fmt::format("duplicate field `{}`", safe_quote(duplicate.key)));
  } catch (const nlohmann::json::exception& error) {
    // The reader quotes all it last read, however long.
    return std::unexpected(safe_quote(error.what(), kQuotedMessageLimit));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// The key views are stored, not their characters, so the key text must outlive the result as well.
// The index of a key in the table is the index the readers take, and they do not check it against
// the table size.
std::expected<RecordFields, std::string> RecordFields::open(const Json& value, std::string_view struct_name,
                                                            std::span<const std::string_view> keys, size_t min_array) {
  RecordFields fields;
  fields.keys_.assign(keys.begin(), keys.end());
  fields.slots_.assign(keys.size(), nullptr);
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (size_t i = 0; i < keys.size(); ++i) {
        if (it.key() == keys[i]) {
          if (fields.slots_[i]) return std::unexpected(fmt::format("duplicate field `{}`", keys[i]));
          fields.slots_[i] = &it.value();
        }
      }
    }
    return fields;
  }
  // An array may stop early once it has min_array values: with three keys and a minimum of two,
  // [1, 2] leaves slot 2 null, and it then reads as an absent field. The length messages name the
  // full key count in both cases.
  if (value.is_array()) {
    if (value.size() < min_array) {
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {}", value.size(), struct_name,
                                         expected_list(keys.size())));
    }
    if (value.size() > keys.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {}", value.size(), struct_name,
                                         expected_list(keys.size())));
    }
    for (size_t i = 0; i < value.size(); ++i) fields.slots_[i] = &value[i];
    return fields;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected struct {}", describe_json_value(value), struct_name));
}

std::string RecordFields::missing(size_t i) const { return fmt::format("missing field `{}`", keys_[i]); }

std::expected<std::string, std::string> RecordFields::string(size_t i) const {
  const Json* slot = slots_[i];
  if (!slot) return std::unexpected(missing(i));
  if (!slot->is_string()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected a string (field `{}`)", describe_json_value(*slot), keys_[i]));
  }
  return slot->get<std::string>();
}

// The fallback stands in for an absent field only. An explicit JSON null has a slot, so it goes on
// to string() and is refused as a wrong type.
std::expected<std::string, std::string> RecordFields::string_or(size_t i, std::string fallback) const {
  if (!slots_[i]) return fallback;
  return string(i);
}

// Absent and null both give an empty optional; a value of another type is still an error.
std::expected<std::optional<std::string>, std::string> RecordFields::optional_string(size_t i) const {
  const Json* slot = slots_[i];
  if (!slot || slot->is_null()) return std::optional<std::string>{};
  auto text = string(i);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

std::expected<double, std::string> RecordFields::f64(size_t i) const {
  const Json* slot = slots_[i];
  if (!slot) return std::unexpected(missing(i));
  // Integers count as numbers here, so 3 is read as 3.0.
  if (!slot->is_number()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected f64 (field `{}`)", describe_json_value(*slot), keys_[i]));
  }
  double value = slot->get<double>();
  if (!std::isfinite(value)) {
    return std::unexpected(
        fmt::format("invalid value: {}, expected a finite f64 (field `{}`)", describe_json_value(*slot), keys_[i]));
  }
  return value;
}

std::expected<float, std::string> RecordFields::f32(size_t i) const {
  const Json* slot = slots_[i];
  if (!slot) return std::unexpected(missing(i));
  if (!slot->is_number()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected f32 (field `{}`)", describe_json_value(*slot), keys_[i]));
  }
  // A number beyond the float range would turn infinite and could never be
  // written back as JSON: refuse it here.
  auto value = static_cast<float>(slot->get<double>());
  // Tested after narrowing: 1e39 is finite as a double but not as a float.
  if (!std::isfinite(value)) {
    return std::unexpected(
        fmt::format("invalid value: {}, expected a finite f32 (field `{}`)", describe_json_value(*slot), keys_[i]));
  }
  return value;
}

std::expected<float, std::string> RecordFields::f32_or(size_t i, float fallback) const {
  if (!slots_[i]) return fallback;
  return f32(i);
}

namespace {

// The slot must not be null; the callers check that first. A number with a fraction or exponent,
// such as 5.0, is stored as floating point and ends in the type error.
template <typename T>
std::expected<T, std::string> read_integer(const Json* slot, std::string_view key, std::string_view type_name) {
  // This test comes first because is_number_integer() is also true for unsigned values. Parsed
  // non-negative integers are stored as unsigned: 4294967296 is one above the u32 maximum and is
  // refused.
  if (slot->is_number_unsigned()) {
    auto value = slot->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(
          fmt::format("invalid value: integer `{}`, expected {} (field `{}`)", value, type_name, key));
    }
    return static_cast<T>(value);
  }
  if (slot->is_number_integer()) {
    auto value = slot->get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is checked before the cast, since -1 turns into 18446744073709551615 and would
      // pass as a u64.
      if (value < 0)
        return std::unexpected(
            fmt::format("invalid value: integer `{}`, expected {} (field `{}`)", value, type_name, key));
      if (static_cast<uint64_t>(value) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(
            fmt::format("invalid value: integer `{}`, expected {} (field `{}`)", value, type_name, key));
      }
    }
    // For a signed T nothing is checked on this path, which holds because int64_t, the one signed
    // type used here, has the width of the stored value.
    return static_cast<T>(value);
  }
  return std::unexpected(
      fmt::format("invalid type: {}, expected {} (field `{}`)", describe_json_value(*slot), type_name, key));
}

}  // namespace

// Values above 9223372036854775807 are stored as unsigned and refused by the upper bound in
// read_integer.
std::expected<int64_t, std::string> RecordFields::i64(size_t i) const {
  if (!slots_[i]) return std::unexpected(missing(i));
  return read_integer<int64_t>(slots_[i], keys_[i], "i64");
}

std::expected<uint32_t, std::string> RecordFields::u32(size_t i) const {
  if (!slots_[i]) return std::unexpected(missing(i));
  return read_integer<uint32_t>(slots_[i], keys_[i], "u32");
}

std::expected<uint64_t, std::string> RecordFields::u64(size_t i) const {
  if (!slots_[i]) return std::unexpected(missing(i));
  return read_integer<uint64_t>(slots_[i], keys_[i], "u64");
}

}  // namespace quorvane::studio

#pragma once
// Decoding of a JSON enum tagged by its "type" member, as both ends of the
// engine-control protocol read their messages: the object form with "type"
// anywhere and unknown members ignored, or the array form [tag, fields...].
// Every field is a string; an optional field may also be null or absent.
//
// Error descriptions name the problem; problems met while reading the JSON
// text or its tag end with " at line L column C", problems in the variant's
// fields carry no position. They quote the values as they were read, whole
// and unescaped: they are protocol text, which the reply's JSON escapes; a
// log line that shows one cuts and escapes it itself.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::engine::control {

struct FieldSpec {
  std::string_view name;
  bool optional = false;  // null or absent: nothing
};

struct VariantSpec {
  std::string_view tag;        // "set_input_device"
  std::string_view full_name;  // "Request::SetInputDevice", for length errors
  std::span<const FieldSpec> fields;
};

struct TaggedEnumSpec {
  std::string_view name;  // "Request"
  std::span<const VariantSpec> variants;
};

struct TaggedValue {
  size_t variant = 0;                             // index into the spec's variants
  std::vector<std::optional<std::string>> fields;  // one per declared field
};

std::expected<TaggedValue, std::string> decode_tagged(std::string_view text, const TaggedEnumSpec& spec);

}  // namespace quorvane::engine::control

/*
 * Decodes a JSON object or array into the index of a variant and its string fields, guided by a
 * table of variants. decode_tagged scans the whole text first, settles the tag, and then lets
 * object_fields or array_fields fill the value. The order of the checks decides which error is
 * reported when a text has several: tag, syntax inside the value, fields, then whatever follows
 * the value.
 */
#include "engine/control/tagged_decode.hpp"

#include <fmt/format.h>

#include "engine/control/json_scan.hpp"

namespace quorvane::engine::control {
namespace {

constexpr std::string_view kTag = "type";

std::string expected_variants(const TaggedEnumSpec& spec) {
  std::string out;
  for (size_t i = 0; i < spec.variants.size(); ++i) {
    // Two variants read "`a` or `b`"; three read "`a`, `b`, `c`", and variant_of then puts "one of
    // " in front.
    if (i > 0) out += i + 1 == spec.variants.size() && spec.variants.size() == 2 ? " or " : ", ";
    out += fmt::format("`{}`", spec.variants[i].tag);
  }
  return out;
}

std::string elements(size_t n) { return n == 1 ? "1 element" : fmt::format("{} elements", n); }

// The variant that a tag value names.
std::expected<size_t, std::string> variant_of(const JsonItem& tag, const TaggedEnumSpec& spec) {
  if (tag.kind != JsonItem::Kind::String) {
    return std::unexpected(fmt::format("invalid type: {}, expected variant identifier", tag.describe()));
  }
  // The match is exact, case included, and the index found is what later selects the fields.
  for (size_t i = 0; i < spec.variants.size(); ++i) {
    if (spec.variants[i].tag == tag.text) return i;
  }
  const std::string_view one_of = spec.variants.size() > 2 ? "one of " : "";
  return std::unexpected(fmt::format("unknown variant `{}`, expected {}{}", tag.text, one_of, expected_variants(spec)));
}

// A field's value: a string, or for an optional field null.
std::expected<std::optional<std::string>, std::string> field_value(const JsonItem& item, const FieldSpec& field) {
  if (item.kind == JsonItem::Kind::String) return std::optional<std::string>(item.text);
  // Null is a success that holds no string, which differs from the error below.
  if (field.optional && item.kind == JsonItem::Kind::Null) return std::optional<std::string>();
  return std::unexpected(fmt::format("invalid type: {}, expected a string", item.describe()));
}

// Members are taken in text order, so the first faulty one is reported, and missing fields only
// after all of them. A key the variant does not know is passed over without an error.
std::expected<TaggedValue, std::string> object_fields(const JsonScan& scan, const VariantSpec& variant,
                                                      TaggedValue value) {
  std::vector<bool> seen(variant.fields.size(), false);
  for (const JsonMember& member : scan.members) {
    if (member.key == kTag) continue;
    for (size_t i = 0; i < variant.fields.size(); ++i) {
      if (variant.fields[i].name != member.key) continue;
      // Tested before the value is looked at: a repeated field with a number as its second value
      // is a duplicate, not an invalid type.
      if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", member.key));
      seen[i] = true;
      auto field = field_value(member.value, variant.fields[i]);
      if (!field) return std::unexpected(field.error());
      value.fields[i] = std::move(*field);
    }
  }
  // An optional field left out keeps its empty slot, the same result as an explicit null.
  for (size_t i = 0; i < variant.fields.size(); ++i) {
    if (!seen[i] && !variant.fields[i].optional) {
      return std::unexpected(fmt::format("missing field `{}`", variant.fields[i].name));
    }
  }
  return value;
}

std::expected<TaggedValue, std::string> array_fields(const JsonScan& scan, const VariantSpec& variant,
                                                     TaggedValue value) {
  // Cannot wrap below zero: decode_tagged comes here only once it has read a tag from the first
  // element.
  const size_t given = scan.elements.size() - 1;  // after the tag
  const size_t wanted = variant.fields.size();
  for (size_t i = 0; i < wanted; ++i) {
    // Position alone names a field here, so even an optional one needs its element, if only null.
    // With two fields and one value given, the first is decoded and i = 1 then fails with "invalid
    // length 1".
    if (i >= given) {
      return std::unexpected(fmt::format("invalid length {}, expected struct variant {} with {}", given,
                                         variant.full_name, elements(wanted)));
    }
    auto field = field_value(scan.elements[i + 1], variant.fields[i]);
    if (!field) return std::unexpected(field.error());
    value.fields[i] = std::move(*field);
  }
  // Surplus elements are reported only after the wanted ones have decoded: one field and two
  // values give "invalid length 2, expected 1 element in sequence".
  if (given > wanted) {
    return std::unexpected(fmt::format("invalid length {}, expected {} in sequence", given, elements(wanted)));
  }
  return value;
}

}  // namespace

std::expected<TaggedValue, std::string> decode_tagged(std::string_view text, const TaggedEnumSpec& spec) {
  const JsonScan scan = scan_json(text);
  const auto at = [&](size_t consumed) { return at_position(text, consumed); };

  // The tag is read as soon as the reader meets it, so its problems come
  // before any syntax error further on.
  std::optional<size_t> variant;
  bool has_tag = false;
  if (scan.top.kind == JsonItem::Kind::Object) {
    for (const JsonMember& member : scan.members) {
      if (member.key != kTag) continue;
      // A second tag is an error even when it repeats the same value, placed at the end of its
      // key.
      if (has_tag) return std::unexpected("duplicate field `type`" + at(member.key_end));
      has_tag = true;
      auto found = variant_of(member.value, spec);
      if (!found) return std::unexpected(found.error() + at(member.value.end));
      variant = *found;
    }
  } else if (scan.top.kind == JsonItem::Kind::Array) {
    if (!scan.elements.empty()) {
      has_tag = true;
      auto found = variant_of(scan.elements.front(), spec);
      if (!found) return std::unexpected(found.error() + at(scan.elements.front().end));
      variant = *found;
    }
  } else if (scan.complete) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected internally tagged enum {}", scan.top.describe(), spec.name) +
        at(scan.top.end));
  }
  // An error after the value is held back until the fields have been decoded.
  if (scan.error && !scan.error->after_value) return std::unexpected(scan.error->text + at(scan.error->position));
  // Reached by an empty object or array, among others. Past this point the top is an object or an
  // array, since only those two set the tag.
  if (!has_tag || !variant) return std::unexpected("missing field `type`" + at(scan.top.end));

  const VariantSpec& chosen = spec.variants[*variant];
  // One empty slot for each field, in the order of the variant's table, so both decoders can
  // assign by index.
  TaggedValue value{*variant, std::vector<std::optional<std::string>>(chosen.fields.size())};
  auto decoded = scan.top.kind == JsonItem::Kind::Object ? object_fields(scan, chosen, std::move(value))
                                                         : array_fields(scan, chosen, std::move(value));
  // Field errors go back without a position, unlike those built with `at`.
  if (!decoded) return decoded;
  // Only a complete value is checked for what follows it.
  if (scan.error) return std::unexpected("trailing characters" + at(scan.error->position));
  return decoded;
}

}  // namespace quorvane::engine::control

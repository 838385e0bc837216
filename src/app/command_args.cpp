/*
 * Takes one command argument out of a call and gives it back as a typed variant value, or as the
 * error text for the page. extract_arg settles injected keys, byte payloads and missing keys
 * itself; a key that is present goes to convert, which checks the JSON type by the argument's kind
 * and leaves records to read_record. The inner helpers return only the reason, and extract_arg
 * adds the key and command around it, so a helper must not add them itself.
 */
#include "app/command_args.hpp"

#include <fmt/format.h>

#include "app/json_number.hpp"
#include "studio/json_fields.hpp"

namespace quorvane::app {

using nlohmann::ordered_json;

std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::String: return "string";
    case ArgKind::OptionalString: return "optional_string";
    case ArgKind::Bool: return "bool";
    case ArgKind::U8: return "u8";
    case ArgKind::U32: return "u32";
    case ArgKind::F32: return "f32";
    case ArgKind::OptionalF32: return "optional_f32";
    case ArgKind::F32OrNull: return "f32_or_null";
    case ArgKind::Record: return "record";
    case ArgKind::Injected: return "injected";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets the
  // compiler warn when a new kind is not named here.
  return "";
}

std::string_view record_type_name(RecordType record) {
  switch (record) {
    case RecordType::None: return "";
    case RecordType::RoutingPlanInput: return "RoutingPlanInput";
    case RecordType::ImportVoiceModelInput: return "ImportVoiceModelInput";
    case RecordType::CatalogVoice: return "CatalogVoice";
    case RecordType::PremiumCatalogVoice: return "PremiumCatalogVoice";
    case RecordType::StudioSynthInput: return "StudioSynthInput";
  }
  return "";
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

std::string state_not_managed_text(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
      command);
}

namespace {

std::string invalid_type(const ordered_json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", studio::describe_json_value(value), expected);
}

// Non-negative integers within `max`; the description names the kind.
std::expected<uint64_t, std::string> read_unsigned(const ordered_json& value, uint64_t max, std::string_view kind) {
  // This test must come before is_number_integer, which is true for unsigned values as well.
  // Parsed payloads hold non-negative integers as unsigned, so 5 ends here and -5 in the branch
  // below.
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    if (n > max) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, kind));
    return n;
  }
  if (value.is_number_integer()) {  // negative
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", value.get<int64_t>(), kind));
  }
  // Fractions land here too: 1.0 is stored as a float and is refused, although its value is whole.
  return std::unexpected(invalid_type(value, kind));
}

std::expected<ArgValue, std::string> read_record(RecordType record, const JsonArgs& args) {
  // The readers return different record types; wrap moves each result into the common variant and
  // passes an error on unchanged.
  auto wrap = [](auto result) -> std::expected<ArgValue, std::string> {
    if (!result) return std::unexpected(result.error());
    return ArgValue(std::move(*result));
  };
  // Readers given the whole args can also see which keys were repeated inside the record; those
  // given args.value see just the final values.
  switch (record) {
    case RecordType::RoutingPlanInput: return wrap(engine::routing_plan_from_json(nlohmann::json(args.value)));
    case RecordType::ImportVoiceModelInput: return wrap(read_import_voice_model_input(args));
    case RecordType::CatalogVoice: return wrap(catalog::read_catalog_voice(args.value));
    case RecordType::PremiumCatalogVoice: return wrap(catalog::read_premium_catalog_voice(args.value));
    case RecordType::StudioSynthInput: return wrap(read_synth_input_arg(args));
    case RecordType::None: break;
  }
  // A Record spec whose record type was left at its default None ends here, as an error in the
  // answer and not a crash.
  return std::unexpected(std::string("unknown record type"));
}

// The value of a present key converted to its kind; the error is the inner text.
std::expected<ArgValue, std::string> convert(const ArgSpec& spec, const JsonArgs& arg) {
  const ordered_json& value = arg.value;
  switch (spec.kind) {
    case ArgKind::String:
      if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
      return ArgValue(value.get<std::string>());
    case ArgKind::OptionalString:
      // Null and a missing key give the same empty optional, so a command cannot tell them apart.
      if (value.is_null()) return ArgValue(std::optional<std::string>{});
      if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
      return ArgValue(std::optional<std::string>(value.get<std::string>()));
    case ArgKind::Bool:
      if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
      return ArgValue(value.get<bool>());
    case ArgKind::U8: {
      // The limit is checked before the narrowing cast, so 256 is refused and does not wrap to 0.
      auto n = read_unsigned(value, 255, "u8");
      if (!n) return std::unexpected(n.error());
      return ArgValue(static_cast<uint8_t>(*n));
    }
    case ArgKind::U32: {
      auto n = read_unsigned(value, 4294967295u, "u32");
      if (!n) return std::unexpected(n.error());
      return ArgValue(static_cast<uint32_t>(*n));
    }
    case ArgKind::F32: {
      auto f = json_to_f32(value);
      if (!f) return std::unexpected(invalid_type(value, "f32"));
      return ArgValue(*f);
    }
    case ArgKind::OptionalF32:
    // Both kinds convert alike and yield an optional float, for a number as well as for null. They
    // differ only when the key is missing, which extract_arg decides.
    case ArgKind::F32OrNull: {
      if (value.is_null()) return ArgValue(std::optional<float>{});
      auto f = json_to_f32(value);
      if (!f) return std::unexpected(invalid_type(value, "f32"));
      return ArgValue(f);
    }
    case ArgKind::Record: return read_record(spec.record, arg);
    case ArgKind::Injected: break;
  }
  return ArgValue(std::monostate{});
}

}  // namespace

std::expected<ArgValue, std::string> extract_arg(std::string_view command, const ArgSpec& spec,
                                                 const CommandPayload& payload, const AppState& state) {
  // Injected arguments carry no value: the caller gets an empty marker and only presence is
  // checked here, for the service and studio keys. Other injected keys pass without a check.
  if (spec.kind == ArgKind::Injected) {
    if (spec.key == "service" && !state.service) return std::unexpected(state_not_managed_text(spec.key, command));
    if (spec.key == "state" && !state.studio) return std::unexpected(state_not_managed_text(spec.key, command));
    return ArgValue(std::monostate{});
  }
  // A bytes payload has no keys, so it is refused even for optional arguments.
  const JsonArgs* args = std::get_if<JsonArgs>(&payload);
  if (!args) {
    return std::unexpected(
        invalid_args_text(spec.key, command,
                          fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                      command, spec.key)));
  }
  // A payload that is not an object counts as lacking the key, so optional arguments still come
  // out empty.
  const bool present = args->value.is_object() && args->value.contains(spec.key);
  if (!present) {
    if (spec.kind == ArgKind::OptionalString) return ArgValue(std::optional<std::string>{});
    // F32OrNull is left out on purpose of this pair's rule: null is accepted for it, but the key
    // itself must be there, so a missing one falls through to the error.
    if (spec.kind == ArgKind::OptionalF32) return ArgValue(std::optional<float>{});
    return std::unexpected(
        invalid_args_text(spec.key, command, fmt::format("command {} missing required key {}", command, spec.key)));
  }
  // member also narrows the repeated-key notes to this value, with paths starting at it, so a
  // record reader finds its own repeats under the empty path.
  auto value = convert(spec, args->member(spec.key));
  // For a u8 key `k` of command `c` given 300, the page sees "invalid args `k` for command `c`:
  // invalid value: integer `300`, expected u8".
  if (!value) return std::unexpected(invalid_args_text(spec.key, command, value.error()));
  return value;
}

}  // namespace quorvane::app

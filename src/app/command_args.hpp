#pragma once
// Argument kinds of the commands and how one argument is taken out of a call:
// payload arguments by their camelCase key, injected ones from the application
// state. Failures carry the texts the page sees.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_state.hpp"
#include "app/command_payload.hpp"
#include "app/command_records.hpp"
#include "catalog/catalog_records.hpp"
#include "engine/routing/routing_plan.hpp"
#include "engine/service/engine_state.hpp"
#include "studio/types.hpp"

namespace quorvane::app {

enum class ArgKind : uint8_t {
  String,
  OptionalString,
  Bool,
  U8,
  U32,
  F32,
  OptionalF32,
  F32OrNull,
  Record,
  Injected,
};

enum class RecordType : uint8_t {
  None,
  RoutingPlanInput,
  ImportVoiceModelInput,
  CatalogVoice,
  PremiumCatalogVoice,
  StudioSynthInput,
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  RecordType record = RecordType::None;
};

// The names the command list file uses ("optional_f32", "RoutingPlanInput").
std::string_view arg_kind_name(ArgKind kind);
std::string_view record_type_name(RecordType record);

using ArgValue = std::variant<std::monostate,  // injected
                              std::string, std::optional<std::string>, bool, uint8_t, uint32_t, float,
                              std::optional<float>, engine::RoutingPlanInput, engine::ImportVoiceModelInput,
                              catalog::CatalogVoice, catalog::PremiumCatalogVoice, studio::StudioSynthInput>;

// "invalid args `{key}` for command `{command}`: {inner}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner);
// The missing-state text for an injected key that has no registered state.
std::string state_not_managed_text(std::string_view key, std::string_view command);

// Takes one argument; the failure is the whole text answered to the page.
std::expected<ArgValue, std::string> extract_arg(std::string_view command, const ArgSpec& spec,
                                                 const CommandPayload& payload, const AppState& state);

}  // namespace quorvane::app

/*
 * Turns two kinds of record argument from parsed JSON into typed input structs, with a mismatch
 * returned as error text. Both functions look for repeated keys first, because the parsed value
 * keeps just the last occurrence and only JsonArgs still knows of the others. The import record is
 * then read here field by field, while the studio request goes on to the studio's own reader.
 */
#include "app/command_records.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "app/json_number.hpp"
#include "studio/json_fields.hpp"

namespace quorvane::app {

using nlohmann::ordered_json;

std::expected<engine::ImportVoiceModelInput, std::string> read_import_voice_model_input(const JsonArgs& args) {
  // Order matters: the first five keys are the strings and the last three the numbers, and both
  // loops below pair a key with its slot by position.
  static constexpr std::array<std::string_view, 8> kKeys = {
      "voiceModId", "name", "modelType", "modelPath", "indexPath", "pitchSemitones", "indexRate", "outputVolumeDb"};
  const ordered_json& value = args.value;
  if (!value.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct ImportVoiceModelInput", studio::describe_json_value(value)));
  }
  // Runs before any field is read, so a repeated key is reported even when another field is
  // missing. Keys outside kKeys are neither checked nor read.
  for (std::string_view key : kKeys) {
    if (args.has_repeated(key)) return std::unexpected(fmt::format("duplicate field `{}`", key));
  }
  std::array<std::string, 5> strings;
  for (size_t i = 0; i < strings.size(); ++i) {
    const auto found = value.find(kKeys[i]);
    if (found == value.end()) return std::unexpected(fmt::format("missing field `{}`", kKeys[i]));
    if (!found->is_string()) {
      return std::unexpected(fmt::format("invalid type: {}, expected a string (field `{}`)",
                                         studio::describe_json_value(*found), kKeys[i]));
    }
    strings[i] = found->get<std::string>();
  }
  std::array<float, 3> numbers{0.0f, 0.0f, 0.0f};
  for (size_t i = 0; i < numbers.size(); ++i) {
    // Numbers follow the strings in kKeys: with i = 1 this is kKeys[6], indexRate.
    const std::string_view key = kKeys[strings.size() + i];
    const auto found = value.find(key);
    // An absent number keeps the 0 set above; a null counts as present and goes on to the
    // conversion.
    if (found == value.end()) continue;
    auto number = json_to_f32(*found);
    if (!number) {
      return std::unexpected(
          fmt::format("invalid type: {}, expected f32 (field `{}`)", studio::describe_json_value(*found), key));
    }
    numbers[i] = *number;
  }
  engine::ImportVoiceModelInput input;
  input.voice_mod_id = std::move(strings[0]);
  input.name = std::move(strings[1]);
  input.model_type = std::move(strings[2]);
  input.model_path = std::move(strings[3]);
  input.index_path = std::move(strings[4]);
  input.pitch_semitones = numbers[0];
  input.index_rate = numbers[1];
  input.output_volume_db = numbers[2];
  return input;
}

namespace {

// The studio's request table, in its reader's order.
constexpr std::string_view kSynthInputKeys[] = {
    "text",         "ttsVoiceId", "targetVoiceId", "targetVoiceName", "targetVoicePath", "targetIndexPath", "pitchSt",
    "speakingRate", "indexRate",  "title",         "ttsEngine",       "ttsModel",        "ttsInstructions", "workerUrl",
    "authToken"};

}  // namespace

std::expected<studio::StudioSynthInput, std::string> read_synth_input_arg(const JsonArgs& args) {
  // Only an object can hold repeated keys, so any other value goes straight to the studio's
  // reader.
  if (args.value.is_object()) {
    for (std::string_view key : kSynthInputKeys) {
      if (args.has_repeated(key)) return std::unexpected(fmt::format("duplicate field `{}`", key));
    }
  }
  return studio::read_synth_input(args.value);
}

}  // namespace quorvane::app

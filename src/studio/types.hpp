#pragma once
// The records of the studio: the synthesis request from the page and the
// stored clip record, with their JSON forms.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "studio/json_fields.hpp"

namespace quorvane::studio {

inline constexpr const char* kDefaultTtsEngine = "kokoro";

struct StudioSynthInput {
  std::string text;
  std::string tts_voice_id;
  std::string target_voice_id;
  std::string target_voice_name;
  std::string target_voice_path;
  std::optional<std::string> target_index_path;
  float pitch_st = 0.0f;
  float speaking_rate = 1.0f;
  float index_rate = 0.85f;
  std::string title;
  std::string tts_engine = kDefaultTtsEngine;
  std::optional<std::string> tts_model;
  std::optional<std::string> tts_instructions;
  std::optional<std::string> worker_url;
  std::optional<std::string> auth_token;  // handed to the worker only
};

struct ClipMeta {
  std::string id;
  std::string title;
  std::string tts_voice_id;
  std::string target_voice_id;
  std::string target_voice_name;
  int64_t created_at = 0;  // UNIX seconds
  double duration_s = 0.0;
  uint32_t sample_rate = 0;
  uint32_t char_count = 0;
  std::string source_text;
  float pitch_st = 0.0f;
  float speaking_rate = 1.0f;
  float index_rate = 0.85f;

  bool operator==(const ClipMeta&) const = default;
};

// The page's `input` argument (object or array form). The error is the
// reader's message, for the router's invalid-argument text.
std::expected<StudioSynthInput, std::string> read_synth_input(const Json& value);
std::expected<ClipMeta, std::string> read_clip_meta(const Json& value);

// Keys in table order; floats in their shortest form.
Json clip_meta_json(const ClipMeta& meta);
Json clip_list_json(const std::vector<ClipMeta>& clips);

// The index file's text: pretty, two-space indentation, no final line break;
// "[]" when empty. Fails when a number cannot be written as JSON.
std::expected<std::string, std::string> index_text(const std::vector<ClipMeta>& clips);
// Reads the index file's text: one JSON array of records.
std::expected<std::vector<ClipMeta>, std::string> parse_index_text(std::string_view text);

}  // namespace quorvane::studio

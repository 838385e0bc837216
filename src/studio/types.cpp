/*
 * Converts the studio's records between JSON and structs: the synthesis request inwards, the clip
 * record both ways, and the clip index as a whole text. The readers open a value against a key
 * table, fetch each field by its position in that table and stop at the first error. The clip
 * writer uses the same key names as the clip reader, which is what lets parse_index_text read what
 * index_text wrote. One bad record fails the whole index in either direction.
 */
#include "studio/types.hpp"

#include <cmath>

#include "common/float_text.hpp"

namespace quorvane::studio {

// Checks only the shape and types of the request; text length and voice path are checked later by
// start_clip_synthesis.
std::expected<StudioSynthInput, std::string> read_synth_input(const Json& value) {
  // The numbers passed to the getters below are positions in this table, so inserting or moving a
  // key means renumbering them. In the array form there are no names, and the position is all that
  // identifies a value.
  static constexpr std::string_view kKeys[] = {"text",
                                               "ttsVoiceId",
                                               "targetVoiceId",
                                               "targetVoiceName",
                                               "targetVoicePath",
                                               "targetIndexPath",
                                               "pitchSt",
                                               "speakingRate",
                                               "indexRate",
                                               "title",
                                               "ttsEngine",
                                               "ttsModel",
                                               "ttsInstructions",
                                               "workerUrl",
                                               "authToken"};
  // The 5 matches the first five keys, which are read without a fallback; those after them may be
  // absent. QV_TRY returns the error on failure, so the names it introduces can be dereferenced
  // afterwards.
  QV_TRY(fields, RecordFields::open(value, "StudioSynthInput", kKeys, 5));
  StudioSynthInput input;
  QV_TRY(text, fields->string(0));
  QV_TRY(tts_voice, fields->string(1));
  QV_TRY(target_id, fields->string(2));
  QV_TRY(target_name, fields->string(3));
  QV_TRY(target_path, fields->string(4));
  QV_TRY(index_path, fields->optional_string(5));
  // These fallbacks repeat the default values of StudioSynthInput. Change both together, or a
  // request that omits a field will differ from a default-built struct.
  QV_TRY(pitch, fields->f32_or(6, 0.0f));
  QV_TRY(rate, fields->f32_or(7, 1.0f));
  QV_TRY(index_rate, fields->f32_or(8, 0.85f));
  QV_TRY(title, fields->string_or(9, ""));
  QV_TRY(engine, fields->string_or(10, kDefaultTtsEngine));
  QV_TRY(model, fields->optional_string(11));
  QV_TRY(instructions, fields->optional_string(12));
  QV_TRY(url, fields->optional_string(13));
  QV_TRY(token, fields->optional_string(14));
  input.text = std::move(*text);
  input.tts_voice_id = std::move(*tts_voice);
  input.target_voice_id = std::move(*target_id);
  input.target_voice_name = std::move(*target_name);
  input.target_voice_path = std::move(*target_path);
  input.target_index_path = std::move(*index_path);
  input.pitch_st = *pitch;
  input.speaking_rate = *rate;
  input.index_rate = *index_rate;
  input.title = std::move(*title);
  input.tts_engine = std::move(*engine);
  input.tts_model = std::move(*model);
  input.tts_instructions = std::move(*instructions);
  input.worker_url = std::move(*url);
  input.auth_token = std::move(*token);
  return input;
}

// Every field is read with a getter that takes no fallback, so an index entry lacking one is
// rejected instead of being filled with defaults.
std::expected<ClipMeta, std::string> read_clip_meta(const Json& value) {
  static constexpr std::string_view kKeys[] = {
      "id",         "title",     "ttsVoiceId", "targetVoiceId", "targetVoiceName", "createdAt", "durationS",
      "sampleRate", "charCount", "sourceText", "pitchSt",       "speakingRate",    "indexRate"};
  QV_TRY(fields, RecordFields::open(value, "ClipMeta", kKeys, 13));
  QV_TRY(id, fields->string(0));
  QV_TRY(title, fields->string(1));
  QV_TRY(tts_voice, fields->string(2));
  QV_TRY(target_id, fields->string(3));
  QV_TRY(target_name, fields->string(4));
  QV_TRY(created, fields->i64(5));
  QV_TRY(duration, fields->f64(6));
  QV_TRY(rate, fields->u32(7));
  QV_TRY(chars, fields->u32(8));
  QV_TRY(source, fields->string(9));
  QV_TRY(pitch, fields->f32(10));
  QV_TRY(speaking, fields->f32(11));
  QV_TRY(index_rate, fields->f32(12));
  // The values are matched to members by position, so their order must follow the declaration of
  // ClipMeta. Several neighbours share a type, such as the five leading strings and the three
  // closing floats, and a swap among them would still compile.
  return ClipMeta{std::move(*id),
                  std::move(*title),
                  std::move(*tts_voice),
                  std::move(*target_id),
                  std::move(*target_name),
                  *created,
                  *duration,
                  *rate,
                  *chars,
                  std::move(*source),
                  *pitch,
                  *speaking,
                  *index_rate};
}

// Serves both the index file and the done event. The key names must stay equal to the table in
// read_clip_meta, or a saved index could no longer be read.
Json clip_meta_json(const ClipMeta& meta) {
  Json json = Json::object();
  json["id"] = meta.id;
  json["title"] = meta.title;
  json["ttsVoiceId"] = meta.tts_voice_id;
  json["targetVoiceId"] = meta.target_voice_id;
  json["targetVoiceName"] = meta.target_voice_name;
  json["createdAt"] = meta.created_at;
  json["durationS"] = meta.duration_s;
  json["sampleRate"] = meta.sample_rate;
  json["charCount"] = meta.char_count;
  json["sourceText"] = meta.source_text;
  // Stored directly, a float would be widened to double and 0.85f would come out as
  // 0.8500000238418579; the helper keeps it at 0.85. The duration is a double already and needs no
  // such step.
  json["pitchSt"] = f32_as_json_number(meta.pitch_st);
  json["speakingRate"] = f32_as_json_number(meta.speaking_rate);
  json["indexRate"] = f32_as_json_number(meta.index_rate);
  return json;
}

// Keeps the order of the clips; no clips give an empty array.
Json clip_list_json(const std::vector<ClipMeta>& clips) {
  Json list = Json::array();
  for (const auto& clip : clips) list.push_back(clip_meta_json(clip));
  return list;
}

std::expected<std::string, std::string> index_text(const std::vector<ClipMeta>& clips) {
  if (clips.empty()) return std::string("[]");
  for (const auto& clip : clips) {
    // The writer would turn these into null and the index would stop reading.
    if (!std::isfinite(clip.duration_s) || !std::isfinite(clip.pitch_st) || !std::isfinite(clip.speaking_rate) ||
        !std::isfinite(clip.index_rate)) {
      // A single NaN or infinity, say in one clip's pitch, refuses the whole text, and the message
      // names the clip by id.
      return std::unexpected("clip " + clip.id + " holds a number that JSON cannot represent");
    }
  }
  // An exception from building or dumping the JSON is turned into an error value, the way this
  // function reports its other failures.
  try {
    return clip_list_json(clips).dump(2);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<std::vector<ClipMeta>, std::string> parse_index_text(std::string_view text) {
  QV_TRY(json, parse_json_strict(text));
  if (!json->is_array()) {
    return std::unexpected("invalid type: " + describe_json_value(*json) + ", expected a sequence");
  }
  std::vector<ClipMeta> clips;
  clips.reserve(json->size());
  for (const auto& element : *json) {
    // The first unreadable record ends the parse and the clips read so far are dropped, so a
    // caller gets the full list in file order or an error.
    QV_TRY(meta, read_clip_meta(element));
    clips.push_back(std::move(*meta));
  }
  return clips;
}

}  // namespace quorvane::studio

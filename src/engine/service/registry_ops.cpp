// The registry of imported voice mods, the selection, and the setting methods
// that validate a value, store it process-wide and post it to the running
// engine's live control record. None of these takes the lifecycle lock; the
// state lock is released before every backend call.
#include <cmath>

#include <fmt/format.h>

#include "common/diag.hpp"
#include "common/float_text.hpp"
#include "common/text.hpp"
#include "common/unicode_text.hpp"
#include "engine/audio/audio_error.hpp"
#include "engine/audio/sidecar/spawn_audio_sidecar.hpp"
#include "engine/service/engine_service.hpp"
#include "engine/service/voice_mod_resolution.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine/settings/engine_settings_rules.hpp"

namespace quorvane::engine {
namespace {

std::unexpected<EngineError> invalid(std::string text) {
  return std::unexpected(EngineError::invalid_input(std::move(text)));
}
std::unexpected<EngineError> poisoned() { return std::unexpected(EngineError::state_poisoned()); }

// An infinite or NaN pitch, index rate or gain would reach the sidecar or
// fill the output with inf/NaN, so they are refused where they enter.
std::expected<void, EngineError> require_finite(std::string_view field, std::optional<float> value) {
  // An absent value passes, since there is nothing to store or post.
  if (value && !std::isfinite(*value))
    return invalid(fmt::format("{} must be finite; got {}", field, f32_text(*value)));
  return {};
}

std::expected<void, EngineError> require_finite_params(std::optional<float> pitch, std::optional<float> index_rate,
                                                       std::optional<float> output_volume_db) {
  // The checks run in a fixed order and the first bad field is the one reported: with a NaN pitch
  // and an infinite gain, the text names `pitchSemitones`.
  if (auto ok = require_finite("pitchSemitones", pitch); !ok) return ok;
  if (auto ok = require_finite("indexRate", index_rate); !ok) return ok;
  return require_finite("outputVolumeDb", output_volume_db);
}

}  // namespace

// Translates the page's id into the backend's model id under the state lock, tells the backend
// with the lock released, then locks again to store the selection. An id without a registry entry,
// such as a built-in effect, reaches the backend as nullopt, just as clearing does, but is still
// stored as the selected voice.
std::expected<void, EngineError> EngineService::set_voice_mod(std::optional<std::string> voice_mod_id) {
  diag::linef("[quorvane] set_voice_mod: {}", voice_mod_id ? safe_quote(*voice_mod_id) : std::string("<none>"));
  std::optional<std::string> engine_model_id;
  if (voice_mod_id) {
    auto state = state_.lock();
    if (!state) return poisoned();
    if (auto entry = (*state)->imported.find(*voice_mod_id); entry != (*state)->imported.end()) {
      engine_model_id = entry->second.engine_model_id;
    }
  }
  const std::optional<std::string_view> model =
      engine_model_id ? std::optional<std::string_view>(*engine_model_id) : std::nullopt;
  // The backend is told first: when it refuses, the stored selection still names the previous
  // voice.
  if (auto told = backend_.backend->set_voice_mod(model); !told) return std::unexpected(told.error());
  auto state = state_.lock();
  if (!state) return poisoned();
  (*state)->voice_mod_id = std::move(voice_mod_id);
  return {};
}

// Tells whether a voice could run without selecting it: its transform kind must resolve against
// the registry, and the sidecar program of that kind, if it has one, must be found. Kinds that
// need no sidecar program pass once they resolve.
std::expected<void, EngineError> EngineService::check_runnable(const std::string& voice_mod_id) {
  VoiceModRegistryMap registry;
  {
    auto state = state_.lock();
    if (!state) return poisoned();
    // A copy of the whole map, so that resolving and the search for the program run without the
    // state lock.
    registry = (*state)->imported;
  }
  auto kind = resolve_transform_kind(voice_mod_id, registry);
  if (!kind) return std::unexpected(kind.error());
  if (auto program = sidecar_program_of(*kind)) {
    // Just a missing program is turned into a refusal here, worded as the audio error for it;
    // other lookup errors do not stop the voice at this point.
    if (auto found = sidecar_program(*program);
        !found && found.error().variant == TransformBuildError::Variant::ProgramMissing) {
      return std::unexpected(
          EngineError::backend_failure(AudioError::sidecar_program_missing(found.error().text).display()));
    }
  }
  return {};
}

// Checks the input before the backend call, so a refused id or number leaves no model behind in
// the backend. On success the registry ties the page's id to the id the backend returned, and the
// caller gets that backend id. Importing under an id already present replaces the whole entry, its
// pitch, index rate and volume included.
std::expected<std::string, EngineError> EngineService::import_voice_model(const ImportVoiceModelInput& input) {
  if (is_blank_unicode(input.voice_mod_id)) return invalid("voice mod id is required");
  if (auto ok = require_finite_params(input.pitch_semitones, input.index_rate, input.output_volume_db); !ok) {
    return std::unexpected(ok.error());
  }
  auto engine_model_id = backend_.backend->import_voice_model(
      ImportRequest{input.name, input.model_type, input.model_path, input.index_path});
  if (!engine_model_id) return std::unexpected(engine_model_id.error());
  auto state = state_.lock();
  if (!state) return poisoned();  // the backend keeps the model it imported
  (*state)->imported[input.voice_mod_id] = ImportedVoiceMod{
      .engine_model_id = *engine_model_id,
      .model_type = input.model_type,
      .model_path = input.model_path,
      .index_path = input.index_path,
      .pitch_semitones = input.pitch_semitones,
      .index_rate = input.index_rate,
      .output_volume_db = input.output_volume_db,
  };
  // The registry entry was given its own copy above, so the local value can be moved out.
  return std::move(*engine_model_id);
}

// Registers a model by its paths alone, with no backend call. The engine model id is built from
// the page's id, so "vm_7" becomes "local_vm_7", and the type is fixed to "RVC", whereas an import
// takes it from its input. The index path is not checked, because an empty one stands for no
// index. An existing entry under the same id is replaced.
std::expected<void, EngineError> EngineService::register_local_voice_mod(const std::string& voice_mod_id,
                                                                         const std::string& model_path,
                                                                         const std::string& index_path,
                                                                         float pitch_semitones, float index_rate,
                                                                         float output_volume_db) {
  if (is_blank_unicode(voice_mod_id)) return invalid("voice mod id is required");
  if (is_blank_unicode(model_path)) return invalid("model_path is required");
  if (auto ok = require_finite_params(pitch_semitones, index_rate, output_volume_db); !ok) return ok;
  auto state = state_.lock();
  if (!state) return poisoned();
  (*state)->imported[voice_mod_id] = ImportedVoiceMod{
      .engine_model_id = "local_" + voice_mod_id,
      .model_type = "RVC",
      .model_path = model_path,
      .index_path = index_path,
      .pitch_semitones = pitch_semitones,
      .index_rate = index_rate,
      .output_volume_db = output_volume_db,
  };
  return {};
}

// Undoes a voice in a fixed order: deselect it in the backend, delete its model there, then drop
// the registry entry and the selection. A backend failure returns before the registry is touched,
// so the entry keeps the engine model id that another attempt needs. An id without an entry causes
// no backend call and still succeeds.
std::expected<void, EngineError> EngineService::unregister_voice_mod(const std::string& voice_mod_id) {
  if (is_blank_unicode(voice_mod_id)) return invalid("voice model id is required");
  std::optional<std::string> engine_model_id;
  bool selected = false;
  {
    auto state = state_.lock();
    if (!state) return poisoned();
    if (auto entry = (*state)->imported.find(voice_mod_id); entry != (*state)->imported.end()) {
      engine_model_id = entry->second.engine_model_id;
      selected = (*state)->voice_mod_id == voice_mod_id;
    }
  }
  // Deselecting comes before deleting, so the backend is not asked to delete the model it still
  // has selected.
  if (selected) {
    if (auto told = backend_.backend->set_voice_mod(std::nullopt); !told) return std::unexpected(told.error());
  }
  if (engine_model_id) {
    if (auto deleted = backend_.backend->delete_voice_model(*engine_model_id); !deleted) {
      return std::unexpected(deleted.error());
    }
  }
  auto state = state_.lock();
  if (!state) return poisoned();
  (*state)->imported.erase(voice_mod_id);
  // Compared afresh and not taken from `selected`: the lock was released during the backend calls,
  // so another voice may have been chosen meanwhile, and that choice must stay. It also clears a
  // selected id that had no registry entry.
  if ((*state)->voice_mod_id == voice_mod_id) (*state)->voice_mod_id.reset();
  return {};
}

// Copies the registry entry out under the state lock and posts it to the live control record, so
// the running engine takes the new voice without a restart. Neither the stored selection nor the
// backend is changed here; that is the work of `set_voice_mod`.
std::expected<void, EngineError> EngineService::hot_swap_voice_mod(const std::string& voice_mod_id) {
  std::optional<ImportedVoiceMod> entry;
  {
    auto state = state_.lock();
    if (!state) return poisoned();
    if (auto found = (*state)->imported.find(voice_mod_id); found != (*state)->imported.end()) entry = found->second;
  }
  if (!entry) {
    return invalid(fmt::format("voice mod `{}` is not an imported RVC mod; hot swap requires an imported model",
                               safe_quote(voice_mod_id)));
  }
  std::optional<std::string> index_path;
  // The registry writes "no index" as an empty string, while the swap request expects nullopt for
  // it.
  if (!entry->index_path.empty()) index_path = entry->index_path;
  auto live = audio_.live_control();
  live->request_voice_swap(
      VoiceSwapRequest{entry->model_path, std::move(index_path), entry->pitch_semitones, entry->index_rate});
  // The new voice's own output volume goes with it; the gain is not part of
  // the swap frame, so without this the new voice would run at the old gain.
  live->set_voice_mod_params(std::nullopt, std::nullopt, entry->output_volume_db);
  return {};
}

// Changes the stored settings of an imported voice and posts the same values to the live record.
// The ids split by prefix: "vm_" ids must be in the registry, while other ids go to
// `update_volume_of`, where pitch and index rate are dropped after their finite check.
std::expected<void, EngineError> EngineService::update_voice_mod_settings(const std::string& voice_mod_id,
                                                                          std::optional<float> pitch_semitones,
                                                                          std::optional<float> index_rate,
                                                                          std::optional<float> output_volume_db) {
  if (is_blank_unicode(voice_mod_id)) return invalid("voice mod id is required");
  if (auto ok = require_finite_params(pitch_semitones, index_rate, output_volume_db); !ok) return ok;
  // Only voice mods the user imported ("vm_...") carry pitch and index rate;
  // every other voice keeps just its output volume.
  if (!voice_mod_id.starts_with("vm_")) return update_volume_of(voice_mod_id, output_volume_db);
  {
    auto state = state_.lock();
    if (!state) return poisoned();
    auto entry = (*state)->imported.find(voice_mod_id);
    if (entry == (*state)->imported.end()) {
      return invalid(
          fmt::format("voice mod {} not in imported registry — import_voice_model first", safe_quote(voice_mod_id)));
    }
    // An absent value keeps the stored one: a call with pitch 3.0 alone changes the entry's pitch
    // and leaves its index rate and volume.
    if (pitch_semitones) entry->second.pitch_semitones = *pitch_semitones;
    if (index_rate) entry->second.index_rate = *index_rate;
    if (output_volume_db) entry->second.output_volume_db = *output_volume_db;
  }
  // Posted after the block has released the state lock, and with the optionals as they came, so
  // absent values are passed on as absent.
  audio_.live_control()->set_voice_mod_params(pitch_semitones, index_rate, output_volume_db);
  return {};
}

// Stores the volume in the registry entry if the id has one, otherwise in the map for built-in
// voices. Without a volume it succeeds and changes nothing.
std::expected<void, EngineError> EngineService::update_volume_of(const std::string& voice_mod_id,
                                                                 std::optional<float> output_volume_db) {
  if (!output_volume_db) return {};
  bool selected = false;
  {
    auto state = state_.lock();
    if (!state) return poisoned();
    // An id without the "vm_" prefix can still have an entry, because `register_local_voice_mod`
    // takes any id that is not blank.
    if (auto entry = (*state)->imported.find(voice_mod_id); entry != (*state)->imported.end()) {
      entry->second.output_volume_db = *output_volume_db;
    } else {
      (*state)->builtin_volume_db[voice_mod_id] = *output_volume_db;
    }
    // Read under the same lock as the store, then used after the release, so the live record is
    // not touched with the state locked.
    selected = (*state)->voice_mod_id == voice_mod_id;
  }
  // Only the selected voice's volume reaches the running audio: the page sends
  // every built-in effect's volume at start-up, and the last must not win.
  if (selected) audio_.live_control()->set_voice_mod_params(std::nullopt, std::nullopt, output_volume_db);
  return {};
}

// Lists the built-in ids first, then the imported ones whose model type counts as RVC. The result
// has no place for an error, so a poisoned state yields the built-in ids alone. Sidecar programs
// are not looked for here; `check_runnable` does that for a single voice.
std::vector<std::string> EngineService::runnable_voice_mod_ids() {
  std::vector<std::string> ids(kBuiltinVoiceModIds.begin(), kBuiltinVoiceModIds.end());
  auto state = state_.lock();
  if (!state) return ids;
  for (const auto& [id, mod] : (*state)->imported) {
    if (is_rvc_model_type(mod.model_type)) ids.push_back(id);
  }
  return ids;
}

std::expected<void, EngineError> EngineService::set_vad_gate(bool enabled, float threshold) {
  // Refused before the first store, so a bad threshold changes neither the flag nor the running
  // engine.
  if (auto ok = check_vad_threshold(threshold); !ok) return invalid(ok.error());
  EngineSettings& settings = engine_settings();
  settings.vad_gate_enabled.store(enabled);  // flag before threshold
  settings.vad_threshold.store(threshold);
  audio_.live_control()->set_vad_gate(enabled, threshold);
  return {};
}

// Zero means no override. It is stored and stamped with the time like other values, but a running
// engine keeps its current chunk size; a nonzero value that passes the check is also posted to it.
std::expected<void, EngineError> EngineService::set_chunk_size_override(uint32_t ms) {
  if (auto ok = check_chunk_size_ms(ms); !ok) return invalid(ok.error());
  EngineSettings& settings = engine_settings();
  settings.chunk_size_override_ms.store(ms);
  settings.chunk_size_changed_at_ms.store(now_ms());
  if (ms != 0) audio_.live_control()->set_chunk_ms(ms);  // a reset to the default is not posted
  return {};
}

std::expected<void, EngineError> EngineService::set_noise_suppression_level(uint8_t level) {
  if (auto ok = check_noise_suppression_level(level); !ok) return invalid(ok.error());
  engine_settings().noise_suppression_level.store(level);
  audio_.live_control()->set_noise_suppression_level(level);
  return {};
}

}  // namespace quorvane::engine

/*
 * Holds the table that ties each command name to the way it runs, the arguments it takes and a
 * small body that calls into the engine, catalog or studio code. The router finds a row by name,
 * extracts the row's arguments in order and hands the values to the body, which reads them back by
 * position. The argument list and the indexes in a body are therefore one contract, and changing
 * one means changing the other. The table is built once, on first use, and only read afterwards.
 */
#include "app/command_table.hpp"

#include <algorithm>

#include "catalog/catalog_fetch.hpp"
#include "catalog/voice_download.hpp"
#include "catalog/voice_folders.hpp"
#include "engine/commands/device_commands.hpp"
#include "engine/commands/engine_commands.hpp"
#include "engine/commands/settings_commands.hpp"
#include "engine/service/live_mod_swap.hpp"
#include "studio/commands.hpp"
#include "studio/synth.hpp"
#include "studio/voices.hpp"

namespace quorvane::app {

namespace cmd = engine::commands;
using nlohmann::ordered_json;

namespace {

using K = ArgKind;
using R = RecordType;

// Injected arguments take nothing from the page's JSON, yet run_command still pushes one value for
// each, so they use up a position. A body's index counts them: in {kState, id, title} the id is 1
// and the title 2. The bodies reach the objects through AppState, not through these values.
constexpr ArgSpec kService{"service", K::Injected};
constexpr ArgSpec kState{"state", K::Injected};
constexpr ArgSpec kApp{"app", K::Injected};
constexpr ArgSpec kAppHandle{"appHandle", K::Injected};

// For calls that yield no value: success becomes JSON null, which the page gets as an ok answer,
// and a failure keeps its error text.
CommandResult null_or(std::expected<void, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return ordered_json(nullptr);
}

// Download bodies answer the voice folder's path as text.
CommandResult text_or(std::expected<std::string, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // Makes a JSON string value; quoting and escaping happen when the router writes the answer, so a
  // backslash in a path goes out as two.
  return ordered_json(std::move(*outcome));
}

// Sync bodies run on the dispatching thread and hold it until they return, so work that may wait
// belongs in Serial, whose single worker keeps arrival order, or in Task, which promises no order
// between calls. The order of a row's arguments is also the order of extraction: the first one
// that fails gives the error, and the body is not run. The lambdas capture nothing and work on the
// state the router passes in.
std::vector<CommandSpec> build_table() {
  // One command a line or two, laid out by hand as a table.
  // clang-format off
  return {
      // --- mute and push-to-talk
      {"get_muted", Runs::Sync, {}, [](AppState&, const CallArgs&) { return cmd::get_muted(); }},
      {"set_muted_cmd", Runs::Sync, {{"muted", K::Bool}},
       [](AppState&, const CallArgs& a) { return cmd::set_muted_cmd(a.get<bool>(0)); }},
      {"toggle_muted_cmd", Runs::Sync, {}, [](AppState&, const CallArgs&) { return cmd::toggle_muted_cmd(); }},
      {"get_ptt_mode_enabled", Runs::Sync, {}, [](AppState&, const CallArgs&) { return cmd::get_ptt_mode_enabled(); }},
      {"set_ptt_mode_enabled_cmd", Runs::Sync, {{"enabled", K::Bool}},
       [](AppState&, const CallArgs& a) { return cmd::set_ptt_mode_enabled_cmd(a.get<bool>(0)); }},
      {"set_ptt_key_held_cmd", Runs::Sync, {{"held", K::Bool}},
       [](AppState&, const CallArgs& a) { return cmd::set_ptt_key_held_cmd(a.get<bool>(0)); }},

      // --- engine
      {"start_engine", Runs::Task, {kService},
       [](AppState& app, const CallArgs&) { return cmd::start_engine(*app.service); }},
      {"stop_engine", Runs::Task, {kService},
       [](AppState& app, const CallArgs&) { return cmd::stop_engine(*app.service); }},
      {"get_engine_info", Runs::Serial, {kService},
       [](AppState& app, const CallArgs&) { return cmd::get_engine_info(*app.service); }},
      {"get_runtime_state", Runs::Sync, {kService},
       [](AppState& app, const CallArgs&) { return cmd::get_runtime_state(*app.service); }},
      {"get_input_level", Runs::Sync, {kService},
       [](AppState& app, const CallArgs&) { return cmd::get_input_level(*app.service); }},
      {"get_output_level", Runs::Sync, {kService},
       [](AppState& app, const CallArgs&) { return cmd::get_output_level(*app.service); }},

      // --- devices and routing
      {"set_input_device", Runs::Serial, {{"deviceId", K::String}, kService},
       [](AppState& app, const CallArgs& a) { return cmd::set_input_device(*app.service, a.str(0)); }},
      {"set_output_device", Runs::Serial, {{"deviceId", K::String}, kService},
       [](AppState& app, const CallArgs& a) { return cmd::set_output_device(*app.service, a.str(0)); }},
      {"set_monitoring_device", Runs::Serial, {{"deviceId", K::OptionalString}, kService},
       [](AppState& app, const CallArgs& a) {
         // The type in get goes with the row's kind: OptionalString is read as
         // std::optional<std::string>, which keeps "no device" apart from an empty id.
         return cmd::set_monitoring_device(*app.service, a.get<std::optional<std::string>>(0));
       }},
      {"list_audio_devices", Runs::Sync, {kService},
       [](AppState& app, const CallArgs&) { return cmd::list_audio_devices(*app.service); }},
      {"refresh_audio_devices", Runs::Serial, {kService},
       [](AppState& app, const CallArgs&) { return cmd::refresh_audio_devices(*app.service); }},
      {"detect_recommended_virtual_devices", Runs::Sync, {kService},
       [](AppState& app, const CallArgs&) { return cmd::detect_recommended_virtual_devices(*app.service); }},
      {"detect_vbcable", Runs::Serial, {},
       [](AppState& app, const CallArgs&) { return cmd::detect_vbcable(*app.host, *app.registry); }},
      {"install_vbcable", Runs::Serial, {kAppHandle},
       [](AppState& app, const CallArgs&) { return cmd::install_vbcable(*app.cable_installer); }},
      {"get_routing_status", Runs::Sync, {kService},
       [](AppState& app, const CallArgs&) { return cmd::get_routing_status(*app.service); }},
      {"validate_routing_setup", Runs::Sync, {{"plan", K::Record, R::RoutingPlanInput}, kService},
       [](AppState& app, const CallArgs& a) {
         // The plan leads the row, so it is at 0 and the injected service behind it shifts
         // nothing.
         return cmd::validate_routing_setup(*app.service, a.get<engine::RoutingPlanInput>(0));
       }},
      {"apply_routing_plan", Runs::Serial, {{"plan", K::Record, R::RoutingPlanInput}, kService},
       [](AppState& app, const CallArgs& a) {
         // Takes the same record as validate_routing_setup but runs as Serial: of two plans sent
         // in quick succession, the later one is also applied later.
         return cmd::apply_routing_plan(*app.service, a.get<engine::RoutingPlanInput>(0));
       }},

      // --- voices and models
      {"set_voice_mod", Runs::Task, {kApp, {"voiceModId", K::OptionalString}, kService},
       [](AppState& app, const CallArgs& a) {
         // app comes first in the row, so voiceModId is at 1. The service is handed over as the
         // pointer itself, unlike the *app.service of the other rows, together with the event
         // sink.
         return null_or(engine::set_voice_mod_live(app.service, app.events, a.get<std::optional<std::string>>(1)));
       }},
      {"update_voice_mod_settings", Runs::Sync,
       {{"id", K::String},
        {"pitchSemitones", K::OptionalF32},
        {"indexRate", K::OptionalF32},
        {"outputVolumeDb", K::OptionalF32},
        kService},
       [](AppState& app, const CallArgs& a) {
         // The three settings share one type, so a swapped index would still compile and change
         // the wrong setting. They must follow the row: pitch 1, index rate 2, output volume 3.
         return cmd::update_voice_mod_settings(*app.service, a.str(0), a.get<std::optional<float>>(1),
                                               a.get<std::optional<float>>(2), a.get<std::optional<float>>(3));
       }},
      {"get_runnable_voice_mod_ids", Runs::Sync, {kService},
       [](AppState& app, const CallArgs&) { return cmd::get_runnable_voice_mod_ids(*app.service); }},
      {"register_local_voicemod_cmd", Runs::Sync,
       {kApp,
        kService,
        {"voiceModId", K::String},
        {"pitchSemitones", K::F32},
        {"indexRate", K::F32},
        {"outputVolumeDb", K::F32}},
       [](AppState& app, const CallArgs& a) {
         // Two injected arguments lead the row, so the JSON ones run from 2 to 5. The numbers are
         // plain floats here, not optionals as in update_voice_mod_settings, so the body has a
         // value for each.
         return catalog::register_local_voicemod_cmd(*app.service, a.str(2), a.get<float>(3), a.get<float>(4),
                                                     a.get<float>(5));
       }},
      {"remove_voicemod_cmd", Runs::Serial, {kApp, kService, {"voiceModId", K::String}},
       [](AppState& app, const CallArgs& a) { return catalog::remove_voicemod_cmd(*app.service, a.str(2)); }},
      {"import_voice_model", Runs::Task, {{"input", K::Record, R::ImportVoiceModelInput}, kService},
       [](AppState& app, const CallArgs& a) {
         return cmd::import_voice_model(*app.service, a.get<engine::ImportVoiceModelInput>(0));
       }},
      {"delete_voice_model", Runs::Task, {{"id", K::String}, kService},
       [](AppState& app, const CallArgs& a) { return cmd::delete_voice_model(*app.service, a.str(0)); }},
      {"list_installed_starter_voices", Runs::Sync, {kApp},
       [](AppState&, const CallArgs&) { return catalog::list_installed_starter_voices(); }},
      {"download_starter_voice", Runs::Task, {kApp, {"voice", K::Record, R::CatalogVoice}},
       [](AppState& app, const CallArgs& a) {
         // The router picks the download pool by comparing the command's name, after it has dealt
         // with Sync and Serial rows. Renaming this row without changing is_download would move
         // these long downloads to the general pool, where they take workers from other tasks. The
         // sink is lent as a raw pointer; the queued job holds the AppState until the call has
         // been answered.
         return text_or(catalog::download_starter_voice(app.events.get(), a.get<catalog::CatalogVoice>(1)));
       }},
      {"fetch_voice_catalog", Runs::Task, {}, [](AppState&, const CallArgs&) { return catalog::fetch_voice_catalog(); }},
      {"fetch_premium_catalog", Runs::Task, {{"apiBase", K::String}, {"bearerToken", K::OptionalString}},
       [](AppState&, const CallArgs& a) {
         // With no injected argument in the row, the JSON ones start at 0.
         return catalog::fetch_premium_catalog(a.str(0), a.get<std::optional<std::string>>(1));
       }},
      {"download_premium_voice", Runs::Task,
       {kApp, {"bearerToken", K::String}, {"voice", K::Record, R::PremiumCatalogVoice}},
       [](AppState& app, const CallArgs& a) {
         // The token is a required string here, while fetch_premium_catalog takes an optional one.
         // With app at 0, the token is 1 and the voice record 2.
         return text_or(
             catalog::download_premium_voice(app.events.get(), a.str(1), a.get<catalog::PremiumCatalogVoice>(2)));
       }},

      // --- tuning
      {"get_noise_suppression_level", Runs::Sync, {kService},
       [](AppState&, const CallArgs&) { return cmd::get_noise_suppression_level(); }},
      {"set_noise_suppression_level_cmd", Runs::Sync, {kService, {"level", K::U8}},
       [](AppState& app, const CallArgs& a) {
         // The service holds 0, which puts level at 1; uint8_t matches K::U8, and the two change
         // together.
         return cmd::set_noise_suppression_level_cmd(*app.service, a.get<uint8_t>(1));
       }},
      {"set_input_gate_threshold_db_cmd", Runs::Sync, {{"db", K::F32OrNull}},
       [](AppState&, const CallArgs& a) { return cmd::set_input_gate_threshold_db_cmd(a.get<std::optional<float>>(0)); }},
      {"set_output_gate_threshold_db_cmd", Runs::Sync, {{"db", K::F32OrNull}},
       [](AppState&, const CallArgs& a) {
         // F32OrNull is read as std::optional<float>, just like OptionalF32, so "no threshold"
         // reaches the setter as nullopt and not as 0 dB.
         return cmd::set_output_gate_threshold_db_cmd(a.get<std::optional<float>>(0));
       }},
      {"get_audio_gate_thresholds", Runs::Sync, {},
       [](AppState&, const CallArgs&) { return cmd::get_audio_gate_thresholds(); }},
      {"set_vad_output_gate_cmd", Runs::Sync, {kService, {"enabled", K::Bool}, {"threshold", K::F32}},
       [](AppState& app, const CallArgs& a) {
         // Both kinds are required ones, so the page sends the switch and the threshold together
         // even to change one of them.
         return cmd::set_vad_output_gate_cmd(*app.service, a.get<bool>(1), a.get<float>(2));
       }},
      {"get_vad_output_gate_settings", Runs::Sync, {},
       [](AppState&, const CallArgs&) { return cmd::get_vad_output_gate_settings(); }},
      {"set_acceleration_mode_cmd", Runs::Sync, {{"mode", K::U8}},
       [](AppState&, const CallArgs& a) { return cmd::set_acceleration_mode_cmd(a.get<uint8_t>(0)); }},
      {"get_acceleration_mode_cmd", Runs::Sync, {},
       [](AppState&, const CallArgs&) { return cmd::get_acceleration_mode_cmd(); }},
      {"get_acceleration_info", Runs::Sync, {}, [](AppState&, const CallArgs&) { return cmd::get_acceleration_info(); }},
      {"set_chunk_size_override_ms_cmd", Runs::Sync, {kService, {"ms", K::U32}},
       [](AppState& app, const CallArgs& a) {
         return cmd::set_chunk_size_override_ms_cmd(*app.service, a.get<uint32_t>(1));
       }},
      {"get_chunk_size_override_ms", Runs::Sync, {},
       [](AppState&, const CallArgs&) { return cmd::get_chunk_size_override_ms(); }},
      {"set_auto_adjust_enabled_cmd", Runs::Sync, {{"enabled", K::Bool}},
       [](AppState&, const CallArgs& a) { return cmd::set_auto_adjust_enabled_cmd(a.get<bool>(0)); }},
      {"get_auto_adjust_enabled_cmd", Runs::Sync, {},
       [](AppState&, const CallArgs&) { return cmd::get_auto_adjust_enabled_cmd(); }},
      {"take_auto_chunk_adjust_event_cmd", Runs::Sync, {},
       [](AppState&, const CallArgs&) { return cmd::take_auto_chunk_adjust_event_cmd(); }},

      // --- studio
      {"studio_list_clips", Runs::Task, {kState},
       [](AppState& app, const CallArgs&) { return studio::studio_list_clips(*app.studio); }},
      {"studio_synth_clip", Runs::Task, {kState, {"input", K::Record, R::StudioSynthInput}},
       [](AppState& app, const CallArgs& a) {
         // As a task, a synthesis does not hold up the dispatching thread, but clips requested one
         // after the other may finish in a different order.
         return studio::studio_synth_clip(*app.studio, a.get<studio::StudioSynthInput>(1));
       }},
      {"studio_get_clip_audio", Runs::Task, {kState, {"id", K::String}},
       [](AppState& app, const CallArgs& a) { return studio::studio_get_clip_audio(*app.studio, a.str(1)); }},
      {"studio_get_clip_source_audio", Runs::Task, {kState, {"id", K::String}},
       [](AppState& app, const CallArgs& a) { return studio::studio_get_clip_source_audio(*app.studio, a.str(1)); }},
      {"studio_rename_clip", Runs::Task, {kState, {"id", K::String}, {"title", K::String}},
       [](AppState& app, const CallArgs& a) { return studio::studio_rename_clip(*app.studio, a.str(1), a.str(2)); }},
      {"studio_delete_clip", Runs::Task, {kState, {"id", K::String}},
       [](AppState& app, const CallArgs& a) { return studio::studio_delete_clip(*app.studio, a.str(1)); }},
      {"studio_export_clip", Runs::Task, {kState, {"id", K::String}, {"destPath", K::String}},
       [](AppState& app, const CallArgs& a) { return studio::studio_export_clip(*app.studio, a.str(1), a.str(2)); }},
      {"studio_list_tts_voices", Runs::Sync, {},
       [](AppState&, const CallArgs&) -> CommandResult { return studio::studio_list_tts_voices(); }},
      {"studio_list_target_voices", Runs::Sync, {kApp},
       [](AppState&, const CallArgs&) { return studio::studio_list_target_voices(); }},
  };
  // clang-format on
}

}  // namespace

// The span points into storage that lasts until the program's static objects are destroyed, so
// callers may keep it or the address of a row.
std::span<const CommandSpec> command_table() {
  // The first call builds the table, and C++ makes threads that arrive meanwhile wait for it. The
  // vector must stay unchanged afterwards: jobs queued by the router hold pointers to its rows,
  // and growth could move them.
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

// Gives the row itself, not a copy, or nullptr for an unknown name, on which dispatch returns
// false without answering.
const CommandSpec* find_command(std::string_view name) {
  const auto table = command_table();
  // A linear scan with an exact, case-sensitive comparison. If two rows had the same name, the
  // first would win and the second would never run, so names must be unique.
  const auto found = std::find_if(table.begin(), table.end(), [&](const CommandSpec& c) { return c.name == name; });
  // The address is that of the row in the static vector, so it outlives the local span.
  return found == table.end() ? nullptr : &*found;
}

}  // namespace quorvane::app

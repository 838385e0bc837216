// The engine and engine-setting command bodies: answers as JSON values,
// failures as the error's display text, the settings' initial values and
// validation texts.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "../service/service_fixture.hpp"
#include "command_results.hpp"
#include "engine/commands/engine_commands.hpp"
#include "engine/commands/settings_commands.hpp"
#include "engine/settings/engine_settings_rules.hpp"

namespace quorvane::engine::testing {
namespace {

using namespace commands;
using nlohmann::ordered_json;

// Serves two opposite cases: as an output volume it is refused, as a gate threshold it switches
// the gate off.
constexpr float kInf = std::numeric_limits<float>::infinity();

using CommandsTest = ServiceFixture;

// Takes one service through its whole life in order: refused start, run, failing stop, then runs
// that end in a stream fault. Later steps need the devices selected here and the failures cleared
// on the way.
TEST_F(CommandsTest, EngineCommandsAnswerValuesOrDisplayTexts) {
  // The fake host names no server; bin/ holds no voice-conversion program.
  EXPECT_EQ(ok(get_engine_info(*service_)).dump(),
            R"({"backend":"memory","audioServer":null,"voiceConversion":false})");
  EXPECT_EQ(ok(get_runtime_state(*service_)).dump(), R"({"kind":"stopped"})");
  EXPECT_EQ(err(start_engine(*service_)), "input and output devices must both be selected before starting");

  select_devices();
  EXPECT_EQ(ok(start_engine(*service_)), nullptr);
  EXPECT_EQ(ok(get_runtime_state(*service_)).dump(), R"({"kind":"running"})");
  // The stop reports the injected failure, yet the state read after it is stopped: an error from
  // stop does not leave the engine running.
  log_->fail("stop", EngineError::backend_failure("stuck"));
  EXPECT_EQ(err(stop_engine(*service_)), "engine backend failure: stuck");
  EXPECT_EQ(ok(get_runtime_state(*service_)).dump(), R"({"kind":"stopped"})");

  // A stream fault ends the run with the failed status.
  log_->failures.clear();
  EXPECT_EQ(ok(start_engine(*service_)), nullptr);
  ASSERT_TRUE(host_->latest_stream("mic", platform::Direction::Input)->raise_error("device unplugged"));
  ordered_json failed;
  // The status is polled because the fault need not show by the time raise_error returns. 500
  // tries with 10 ms between them allow about five seconds.
  for (int i = 0; i < 500; ++i) {
    failed = ok(get_runtime_state(*service_));
    if (failed["kind"] == "failed") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(failed["kind"], "failed");
  // ordered_json keeps insertion order, so this fixes kind as the first key of the answer.
  EXPECT_EQ(failed.begin().key(), "kind");
  EXPECT_TRUE(failed["message"].get<std::string>().find("device unplugged") != std::string::npos) << failed.dump();
  EXPECT_FALSE(failed.contains("lostDevice")) << "the microphone is still there";

  // A device that left is named, with the cable family it belonged to; the
  // server out of reach names no device.
  struct Row {
    // Runs after the start and before the stream error, so the device is already gone, or listing
    // already fails, when the fault arrives.
    std::function<void()> leave;
    std::string lost;
  };
  const std::vector<Row> rows{
      {[&] { host_->remove_device("cable"); },
       R"json({"role":"output","id":"wasapi:cable","label":"CABLE Input (VB-Audio Virtual Cable)","family":"vb-cable"})json"},
      {[&] { host_->fail_enumeration("Connection refused"); },
       R"({"role":"server","id":null,"label":null,"family":null})"},
  };
  for (const Row& row : rows) {
    // Undoes what the previous row did: listing works again, and removing the cable before adding
    // it leaves one cable whether or not it was still there.
    host_->fail_enumeration(std::nullopt);
    host_->remove_device("cable");
    host_->add_device(platform::output_device("cable", "CABLE Input (VB-Audio Virtual Cable)"));
    EXPECT_EQ(ok(start_engine(*service_)), nullptr);
    // Fetched before the row's change, so the test still holds the stream to raise the error on
    // once the device has left.
    auto cable = host_->latest_stream("cable", platform::Direction::Output);
    // Drops the previous answer; otherwise the second row would find "failed" at once and compare
    // the first row's text. Indexing the null value in the loop condition turns it into an object
    // with a null kind, so the loop is entered.
    failed = ordered_json();
    row.leave();
    ASSERT_TRUE(cable->raise_error("Entity killed"));
    for (int i = 0; i < 2000 && failed["kind"] != "failed"; ++i) {
      failed = ok(get_runtime_state(*service_));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The whole text is compared, so the key order counts as well: kind, message, then lostDevice.
    EXPECT_EQ(failed.dump(),
              R"({"kind":"failed","message":"output stream error: Entity killed","lostDevice":)" + row.lost + "}");
  }
}

TEST_F(CommandsTest, ImportAndDeleteThroughTheirBodies) {
  ImportVoiceModelInput input{"vm_a", "Alto", "RVC", "/m.onnx", "", 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(ok(import_voice_model(*service_, input)).dump(), R"({"engineModelId":"eng_test_1"})");
  input.voice_mod_id = "   ";
  EXPECT_EQ(err(import_voice_model(*service_, input)), "voice mod id is required");
  // The one call recorded is the accepted import; the blank id was turned away before anything was
  // logged.
  EXPECT_EQ(log_->calls().size(), 1u);

  // Twelve ids are runnable without any import, as the last check of this test shows, so one
  // import makes 13 and the new id comes last, at index 12.
  EXPECT_EQ(ok(get_runnable_voice_mod_ids(*service_)).size(), 13u);
  EXPECT_EQ(ok(get_runnable_voice_mod_ids(*service_))[12], "vm_a");

  ASSERT_TRUE(service_->set_voice_mod("vm_a").has_value());
  EXPECT_EQ(ok(delete_voice_model(*service_, "vm_a")), nullptr);
  // Deleting the selected voice also clears the selection, so no later start can ask for a voice
  // that is gone.
  EXPECT_FALSE(service_->current_voice_mod()) << "the next start runs passthrough";
  EXPECT_EQ(err(delete_voice_model(*service_, "")), "voice model id is required");

  EXPECT_EQ(err(update_voice_mod_settings(*service_, "vm_a", 1.0f, std::nullopt, std::nullopt)),
            "voice mod vm_a not in imported registry — import_voice_model first");
  // The same unregistered id now gets the volume's text instead of the registry's, so the numbers
  // are checked before the id is looked up.
  EXPECT_EQ(err(update_voice_mod_settings(*service_, "vm_a", std::nullopt, std::nullopt, kInf)),
            "outputVolumeDb must be finite; got inf");

  // With the state poisoned a start is refused, but the list of runnable ids still answers, with
  // the twelve that need no import.
  poison_state();
  EXPECT_EQ(err(start_engine(*service_)), "engine state poisoned");
  EXPECT_EQ(ok(get_runnable_voice_mod_ids(*service_)).size(), 12u);
}

// Most of these getters take no service: what they read lies outside it. The expectations
// therefore hold only while no change made by another case is left over.
TEST_F(CommandsTest, SettingsStartAtTheirInitialValues) {
  EXPECT_EQ(ok(get_muted()), false);
  EXPECT_EQ(ok(get_ptt_mode_enabled()), false);
  EXPECT_EQ(ok(get_auto_adjust_enabled_cmd()), true);
  EXPECT_EQ(ok(get_noise_suppression_level()), 1);
  EXPECT_EQ(ok(get_acceleration_mode_cmd()), 0);
  EXPECT_EQ(ok(get_chunk_size_override_ms()), 0);
  EXPECT_EQ(ok(get_vad_output_gate_settings()).dump(), R"({"enabled":true,"threshold":0.5})");
  // The pair is input gate first, output gate second, and null means the gate is off.
  EXPECT_EQ(ok(get_audio_gate_thresholds()).dump(), "[null,null]");
  EXPECT_EQ(ok(get_acceleration_info()), nullptr);
  EXPECT_EQ(ok(take_auto_chunk_adjust_event_cmd()), nullptr);
  EXPECT_EQ(ok(get_input_level(*service_)), 0.0);
  EXPECT_EQ(ok(get_output_level(*service_)), 0.0);
}

TEST_F(CommandsTest, EverySetterKeepsTheOldValueOnARefusal) {
  // Gates: null or an infinity switch off; the range is [-120, 0].
  EXPECT_EQ(ok(set_input_gate_threshold_db_cmd(-120.0f)), nullptr);
  EXPECT_EQ(ok(set_output_gate_threshold_db_cmd(0.0f)), nullptr);
  EXPECT_EQ(ok(get_audio_gate_thresholds()).dump(), "[-120.0,0.0]");
  // Half a decibel past each end is refused, and the read after both refusals still gives the two
  // limits stored before.
  EXPECT_EQ(err(set_input_gate_threshold_db_cmd(-120.5f)),
            "input_gate_threshold_db must be in [-120, 0] dBFS or -inf (off); got -120.5");
  EXPECT_EQ(err(set_output_gate_threshold_db_cmd(0.5f)),
            "output_gate_threshold_db must be in [-120, 0] dBFS or -inf (off); got 0.5");
  EXPECT_EQ(ok(get_audio_gate_thresholds()).dump(), "[-120.0,0.0]");
  EXPECT_EQ(ok(set_input_gate_threshold_db_cmd(-40.0f)), nullptr);
  EXPECT_EQ(ok(set_output_gate_threshold_db_cmd(std::nullopt)), nullptr);
  EXPECT_EQ(ok(get_audio_gate_thresholds()).dump(), "[-40.0,null]");
  // The input gate stood at -40, so the null read next shows that positive infinity switched it
  // off, just as a missing value did for the output gate.
  EXPECT_EQ(ok(set_input_gate_threshold_db_cmd(kInf)), nullptr);
  EXPECT_EQ(ok(get_audio_gate_thresholds()).dump(), "[null,null]");

  EXPECT_EQ(ok(set_vad_output_gate_cmd(*service_, false, 0.25f)), nullptr);
  // The refused call also asked for enabled true. The read still gives false and 0.25, so the
  // switch and the threshold are stored together or not at all.
  EXPECT_EQ(err(set_vad_output_gate_cmd(*service_, true, 0.96f)), "vad threshold must be in [0.05, 0.95]; got 0.96");
  EXPECT_EQ(ok(get_vad_output_gate_settings()).dump(), R"({"enabled":false,"threshold":0.25})");

  // The value stored first, 0, differs from the initial 1, so a refusal that fell back to the
  // initial value would be noticed. The mode (2 against 0) and the chunk size (480 against 0) are
  // tested the same way.
  EXPECT_EQ(ok(set_noise_suppression_level_cmd(*service_, 0)), nullptr);
  EXPECT_EQ(err(set_noise_suppression_level_cmd(*service_, 3)),
            "noise_suppression_level must be 0 (light) | 1 (standard) | 2 (aggressive); got 3");
  EXPECT_EQ(ok(get_noise_suppression_level()), 0);

  EXPECT_EQ(ok(set_acceleration_mode_cmd(2)), nullptr);
  EXPECT_EQ(err(set_acceleration_mode_cmd(3)), "acceleration_mode must be 0 (auto) | 1 (directml) | 2 (cpu); got 3");
  EXPECT_EQ(ok(get_acceleration_mode_cmd()), 2);

  EXPECT_EQ(ok(set_chunk_size_override_ms_cmd(*service_, 480)), nullptr);
  // 2001 is one past the upper limit; 0 lies outside the range but is allowed, as the default.
  EXPECT_EQ(err(set_chunk_size_override_ms_cmd(*service_, 2001)),
            "chunk_size_ms must be 0 (default) or in [240, 2000]; got 2001");
  EXPECT_EQ(ok(get_chunk_size_override_ms()), 480);

  EXPECT_EQ(ok(set_auto_adjust_enabled_cmd(false)), nullptr);
  EXPECT_EQ(ok(get_auto_adjust_enabled_cmd()), false);
}

TEST_F(CommandsTest, MutePushToTalkAndTheAdjustEvent) {
  // A toggle answers the new value, while the setter below answers null and needs a read to
  // confirm it.
  EXPECT_EQ(ok(toggle_muted_cmd()), true);
  EXPECT_EQ(ok(toggle_muted_cmd()), false);
  EXPECT_EQ(ok(set_muted_cmd(true)), nullptr);
  EXPECT_EQ(ok(get_muted()), true);

  EXPECT_EQ(ok(set_ptt_key_held_cmd(true)), nullptr);
  EXPECT_EQ(ok(set_ptt_mode_enabled_cmd(false)), nullptr);
  // The mode is switched on again before the key is looked at, so the key is seen to stay released
  // when push-to-talk comes back.
  EXPECT_EQ(ok(set_ptt_mode_enabled_cmd(true)), nullptr);
  EXPECT_FALSE(engine_settings().ptt_key_held.load()) << "switching the mode off released the key";
  EXPECT_EQ(ok(get_ptt_mode_enabled()), true);

  // Two events are posted before one is taken. Only the second comes back, 480 with direction
  // down, and the next take answers null: a newer event replaces an unread one, and taking it
  // empties the slot.
  post_auto_chunk_adjust_event(720, 1);
  post_auto_chunk_adjust_event(480, 2);
  EXPECT_EQ(ok(take_auto_chunk_adjust_event_cmd()).dump(), R"({"toMs":480,"direction":"down"})");
  EXPECT_EQ(ok(take_auto_chunk_adjust_event_cmd()), nullptr);

  if (auto info = engine_settings().acceleration_info.lock()) **info = "cuda";
  EXPECT_EQ(ok(get_acceleration_info()), "cuda");
  // An exception thrown while the lock is held makes the value unreadable. The getter then answers
  // null, neither an error nor the "cuda" stored before.
  quorvane::testing::throw_while_holding([] { return engine_settings().acceleration_info.lock(); });
  EXPECT_EQ(ok(get_acceleration_info()), nullptr);
}

// A running engine's state carries its latency once both devices have told
// theirs: at least their sum and the block and request in the processed ring.
TEST_F(CommandsTest, TheRuntimeStateCarriesTheMeasuredLatencyOnceKnown) {
  auto mic_spec = platform::input_device("timed_mic", "Timed Mic");
  mic_spec.timing.latency = std::chrono::microseconds(4000);
  auto cable_spec = platform::output_device("timed_cable", "Timed Cable");
  cable_spec.timing.latency = std::chrono::microseconds(6000);
  host_->add_device(mic_spec);
  host_->add_device(cable_spec);
  select_devices("wasapi:timed_mic", "wasapi:timed_cable");
  ASSERT_EQ(ok(start_engine(*service_)), nullptr);
  // Both devices have their timings set, but no block has passed yet, so latencyMs is left out
  // rather than given as zero.
  EXPECT_EQ(ok(get_runtime_state(*service_)).dump(), R"({"kind":"running"})") << "nothing measured yet";
  auto input = host_->latest_stream("timed_mic", platform::Direction::Input);
  auto output = host_->latest_stream("timed_cable", platform::Direction::Output);
  ASSERT_TRUE(input && output);
  const std::vector<float> block(kBlockSize, 0.1f);
  std::vector<float> played(kBlockSize);
  ordered_json state;
  // Each block is made before the output asks for it: a transform thread
  // that a loaded machine holds up would run the output dry, and each
  // re-prime settles the figure afresh.
  const auto counters = service_->audio().path_counters();
  ASSERT_NE(counters, nullptr);
  for (int i = 0; i < 3000 && !state.contains("latencyMs"); ++i) {
    // Read before the block is pushed. Read afterwards, it could already include this block, and
    // the wait below would run to its limit for a count that never rises.
    const uint64_t made = counters->blocks_processed.load();
    ASSERT_TRUE(input->pump_input(block));
    // Waits for the transform thread to count the block, for at least a second (5000 times 200
    // microseconds) before giving up and letting the output ask anyway.
    for (int wait = 0; wait < 5000 && counters->blocks_processed.load() == made; ++wait)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(output->pump_output(played));
    state = ok(get_runtime_state(*service_));
  }
  ASSERT_TRUE(state.contains("latencyMs")) << state.dump();
  EXPECT_EQ(state.begin().key(), "kind");
  EXPECT_EQ(state["kind"], "running");
  // The lower limit is 20 ms: 4 from the microphone, 6 from the cable and 10 for the block and the
  // request. The measured figure may be higher, so no exact value is expected.
  EXPECT_GE(state["latencyMs"].get<double>(), 4.0 + 6.0 + 10.0);
  ASSERT_EQ(ok(stop_engine(*service_)), nullptr);
  EXPECT_EQ(ok(get_runtime_state(*service_)).dump(), R"({"kind":"stopped"})");
}

// A page that starts while the engine runs takes the voice from here.
TEST_F(CommandsTest, TheRuntimeStateOfARunningEngineNamesTheVoiceItRuns) {
  select_devices();
  ASSERT_TRUE(service_->set_voice_mod("vfx_robot").has_value());
  EXPECT_EQ(ok(get_runtime_state(*service_)).dump(), R"({"kind":"stopped"})") << "only a running engine names it";
  ASSERT_EQ(ok(start_engine(*service_)), nullptr);
  ordered_json state = ok(get_runtime_state(*service_));
  EXPECT_EQ(state["kind"], "running");
  // The key is there because a voice is set; the cases above that start without one expect exactly
  // kind running and nothing more.
  EXPECT_EQ(state["voiceModId"], "vfx_robot") << state.dump();
  ASSERT_EQ(ok(stop_engine(*service_)), nullptr);
}

}  // namespace
}  // namespace quorvane::engine::testing

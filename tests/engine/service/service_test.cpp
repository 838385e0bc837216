// EngineService over the real audio controller on a FakeAudioHost with a
// recording backend: start and stop in their order, the registry, the live
// settings, poisoned locks, and the service's own threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <thread>

#include "../audio/engine_test_support.hpp"
#include "engine/audio/audio_error.hpp"
#include "engine/service/supervisor_poll.hpp"
#include "engine/service/voice_mod_resolution.hpp"
#include "service_fixture.hpp"

namespace quorvane::engine::testing {
namespace {

using Calls = std::vector<std::string>;
using platform::Direction;
using namespace std::chrono_literals;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds the expected refusal. The tests compare it whole with the returned error, so a change in
// a message's wording has to be made in both places.
EngineError invalid(std::string text) { return EngineError::invalid_input(std::move(text)); }

// Adds registry helpers to the shared fixture. Each test gets a fresh service, host and log, so
// ids, gains and call lists never carry over from one test to another.
class EngineServiceTest : public ServiceFixture {
 protected:
  // Only the id and the volume vary. The pitch is fixed at 2.0 and the index rate at 0.5, which is
  // why those two numbers reappear in the registry entry an import is expected to leave.
  ImportVoiceModelInput import_input(std::string id, float gain = 0.0f) {
    return ImportVoiceModelInput{std::move(id), "Alto", "RVC", "/m/net_g.onnx", "/m/index.faiss", 2.0f, 0.5f, gain};
  }
  // Registers a voice without the backend, with the folder derived from the id, pitch 1.0 and
  // index rate 0.25. A failed ASSERT here returns from this helper only: the test is marked
  // failed, but its body goes on.
  void register_voice(const std::string& id, float gain = 0.0f, const std::string& index = "") {
    ASSERT_TRUE(service_->register_local_voice_mod(id, "/voices/" + id, index, 1.0f, 0.25f, gain).has_value());
  }
  // Copies the entry while the state lock is held, so the caller can compare it without holding
  // the lock. An empty result means either that the id is not registered or that the lock is
  // poisoned, so it proves absence only while the lock is healthy.
  std::optional<ImportedVoiceMod> entry_of(const std::string& id) {
    auto state = service_->lock_state();
    if (!state) return std::nullopt;
    auto it = (**state).imported.find(id);
    if (it == (**state).imported.end()) return std::nullopt;
    return it->second;
  }
  // Looks the stream up at the time of the call, so it has to be called after start. It still
  // finds the stream once the run has ended, which lets a test ask whether it was closed.
  std::shared_ptr<platform::FakeStream> cable() { return host_->latest_stream("cable", Direction::Output); }
};

// ---- start and stop

TEST_F(EngineServiceTest, StartTellsTheBackendThenOpensTheDevicesAndStampsTheRun) {
  select_devices();
  // Filled from inside each backend call, so it records how many streams were open at that moment.
  // A 0 at "start" means the devices were not open yet, and a 0 at "stop" means they were already
  // closed. The order of backend and audio is proved this way, since the log alone lists only
  // backend calls.
  std::vector<size_t> open_streams_at_call;
  log_->on_call = [&](const std::string&) { open_streams_at_call.push_back(host_->open_stream_count()); };

  ASSERT_TRUE(service_->start().has_value());
  EXPECT_EQ(log_->calls(), Calls{"start"});
  EXPECT_EQ(open_streams_at_call, std::vector<size_t>{0}) << "the backend starts before the audio thread";
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::running());
  // At least the microphone's input and the cable's output.
  EXPECT_GE(host_->open_stream_count(), 2u);
  EXPECT_TRUE(service_->is_running());
  EngineHealth& health = *service_->health();
  EXPECT_TRUE(health.running.load());
  EXPECT_FALSE(health.recovery_pending.load());
  // The manual clock moves only when a test sets it, so the stamp can be compared exactly and not
  // within a tolerance.
  EXPECT_EQ(health.run_start_ms.load(), clock_.wall_ms());

  ASSERT_TRUE(service_->stop().has_value());
  EXPECT_EQ(log_->calls(), (Calls{"start", "stop"}));
  EXPECT_EQ(open_streams_at_call, (std::vector<size_t>{0, 0})) << "the audio stops before the backend";
  EXPECT_FALSE(service_->is_running());
  EXPECT_FALSE(health.running.load());
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::stopped());
  EXPECT_EQ(rearms_.load(), 1);

  // A second stop repeats the steps and succeeds.
  ASSERT_TRUE(service_->stop().has_value());
  EXPECT_EQ(log_->calls(), (Calls{"start", "stop", "stop"}));
  EXPECT_EQ(rearms_.load(), 2);
}

TEST_F(EngineServiceTest, MissingDevicesOrAnUnwiredVoiceMakeNoBackendCall) {
  // One message covers all three cases: nothing selected, no output, and no input.
  const EngineError missing = invalid("input and output devices must both be selected before starting");
  EXPECT_EQ(service_->start().error(), missing);
  select_devices("wasapi:mic", std::nullopt);
  EXPECT_EQ(service_->start().error(), missing);
  select_devices(std::nullopt, "wasapi:cable");
  EXPECT_EQ(service_->start().error(), missing);

  select_devices();
  ASSERT_TRUE(service_->set_voice_mod("VFX_ROBOT").has_value());
  // Selecting the voice above already told the backend something, so the log is emptied to leave
  // only what start itself would add.
  log_->clear();
  auto refused = service_->start();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("voice mod `VFX_ROBOT` is not wired to a real transform yet"));
  EXPECT_TRUE(log_->calls().empty());
  EXPECT_EQ(host_->streams().size(), 0u);
}

TEST_F(EngineServiceTest, AnAudioFailureStopsTheBackendAndAnswersTheAudioText) {
  // The output id is well formed but names no device on the host, so the failure comes from
  // opening the audio, after the backend has started. That is what makes the rollback visible as
  // "start" followed by "stop".
  select_devices("wasapi:mic", "wasapi:missing");
  auto started = service_->start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(),
            EngineError::backend_failure(AudioError::device_not_found("output", "wasapi:missing").display()));
  EXPECT_TRUE(started.error().display().starts_with("engine backend failure: "));
  EXPECT_EQ(log_->calls(), (Calls{"start", "stop"}));
  EXPECT_FALSE(service_->is_running());
  EXPECT_FALSE(service_->health()->recovery_pending.load());
  EXPECT_FALSE(service_->health()->running.load());

  // The backend's own start failure is answered unchanged, before the audio.
  select_devices();
  log_->clear();
  // The injected failure is still logged as a call. No "stop" follows it, because a backend that
  // did not start has nothing to undo; compare the audio failure above, where it does.
  log_->fail("start", EngineError::backend_failure("no engine"));
  EXPECT_EQ(service_->start().error(), EngineError::backend_failure("no engine"));
  EXPECT_EQ(log_->calls(), Calls{"start"});
  EXPECT_EQ(host_->streams().size(), 0u);
}

// A stream error whose device left the audio server (or with the server
// itself out of reach) ends the run naming what left, and leaves the
// supervisor nothing to restart: a restart would only fail again. A stream
// error of a device that is still there stays an ordinary fault, which the
// supervisor restarts once the blocks stop.
TEST_F(EngineServiceTest, AStreamErrorOfADeviceThatLeftEndsTheRunWithoutARecovery) {
  // One way for a stream to fail: the stream that raises the error, what happens to the host just
  // before, and the loss expected in the failed state. An empty loss marks the ordinary fault that
  // the supervisor may restart.
  struct Row {
    std::string what;
    Direction stream;
    std::function<void()> leave;
    std::optional<LostDevice> lost;
  };
  const std::vector<Row> rows{
      {"the cable unloaded", Direction::Output, [&] { host_->remove_device("cable"); },
       LostDevice{LostDevice::Role::Output, "wasapi:cable", "CABLE Input (VB-Audio Virtual Cable)"}},
      {"the microphone unplugged", Direction::Input, [&] { host_->remove_device("mic"); },
       LostDevice{LostDevice::Role::Input, "wasapi:mic", "Microphone (USB)"}},
      {"the server gone", Direction::Output, [&] { host_->fail_enumeration("Connection refused"); },
       LostDevice{LostDevice::Role::Server, "", ""}},
      {"the device still there", Direction::Output, [] {}, std::nullopt},
  };
  SupervisorConfig eager;  // restarts as soon as a block is late
  eager.hang_ms = 0;
  eager.startup_grace_ms = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Undoes what the previous row did to the host. The enumeration failure goes first, and both
    // devices are removed before they are added again, so every row starts with exactly one
    // microphone and one cable.
    host_->fail_enumeration(std::nullopt);
    host_->remove_device("mic");
    host_->remove_device("cable");
    host_->add_device(platform::input_device("mic", "Microphone (USB)"));
    host_->add_device(platform::output_device("cable", "CABLE Input (VB-Audio Virtual Cable)"));
    select_devices();
    ASSERT_TRUE(service_->start().has_value());
    // Taken after start and before the device leaves. The shared pointer keeps the stream usable,
    // so the error can still be raised on it once its device is gone from the host.
    auto stream = row.stream == Direction::Input ? host_->latest_stream("mic", Direction::Input) : cable();
    // The device has to leave before the error is raised. In the other order the service could
    // still find it on the host and report an ordinary fault with no lost device.
    row.leave();
    ASSERT_TRUE(stream->raise_error("Entity killed"));
    // The error is handled away from this thread, so the state is waited for and not read straight
    // after the error.
    ASSERT_TRUE(wait_until([&] { return service_->runtime_state().kind == EngineRuntimeState::Failed; }));
    const std::string text =
        row.stream == Direction::Input ? "input stream error: Entity killed" : "output stream error: Entity killed";
    EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::failed(text, row.lost));
    EXPECT_EQ(host_->open_stream_count(), 0u);

    EngineHealth& health = *service_->health();
    SupervisorPollState poll;
    // With both limits at 0 and the time moved 60 seconds ahead, a run that still wants a restart
    // is overdue at the first poll. The last row therefore yields a cause, while the three rows
    // with a lost device must yield none.
    const auto cause = supervisor_poll(eager, clock_.wall_ms() + 60'000, health, poll);
    EXPECT_EQ(cause.has_value(), !row.lost) << "a recovery is spent only where a restart can help";
    ASSERT_TRUE(service_->stop().has_value());
  }
}

// A start that fails leaves nothing running: the supervisor does not try the
// same start again, whatever ran before it.
TEST_F(EngineServiceTest, AFailedStartLeavesTheSupervisorNothingToRestart) {
  select_devices();
  ASSERT_TRUE(service_->start().has_value());
  // The first start succeeded and marked the run in the health record. Removing the microphone
  // makes the second start fail at the input device, which tests that the marks of the earlier run
  // do not survive it.
  host_->remove_device("mic");
  auto again = service_->start();  // a Start on a failed engine starts it again
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "engine backend failure: input device not found for id `wasapi:mic`");
  SupervisorConfig eager;
  eager.hang_ms = 0;
  eager.startup_grace_ms = 0;
  SupervisorPollState poll;
  // The same eager limits do produce a cause in the test above when a restart could help, so an
  // empty answer here comes from the health record and not from a patient supervisor.
  EXPECT_FALSE(supervisor_poll(eager, clock_.wall_ms() + 60'000, *service_->health(), poll).has_value());
}

TEST_F(EngineServiceTest, AFailingBackendStopLeavesTheRunningFlagAlthoughTheAudioStopped) {
  select_devices();
  ASSERT_TRUE(service_->start().has_value());
  log_->fail("stop", EngineError::backend_failure("stuck"));
  EXPECT_EQ(service_->stop().error(), EngineError::backend_failure("stuck"));
  // The two views differ on purpose after this failure. The audio side was closed first and
  // reports stopped, while the service's own flag is cleared only once the backend has stopped
  // too. A caller can thus see that the stop did not complete.
  EXPECT_TRUE(service_->is_running());
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::stopped());
  EXPECT_TRUE(cable()->closed());
  EXPECT_EQ(rearms_.load(), 0) << "no re-arm after a failed stop";
}

TEST_F(EngineServiceTest, AStartWithoutARegistryEntryKeepsTheLastGain) {
  select_devices();
  // Any registry entry under the selected id sets the gain, whatever its type;
  // a key equal to a built-in id still runs the built-in effect.
  register_voice("vfx_robot", 12.0f);
  ASSERT_TRUE(service_->set_voice_mod("vfx_robot").has_value());
  ASSERT_TRUE(service_->start().has_value());
  EXPECT_EQ(service_->live_control()->output_gain_db(), 12.0f);
  ASSERT_TRUE(service_->stop().has_value());

  // This effect has neither a registry entry nor a volume of its own, so nothing replaces the 12
  // dB left by the first run. An effect whose volume was set earlier behaves differently, as the
  // test of built-in volumes shows.
  ASSERT_TRUE(service_->set_voice_mod("vfx_telephone").has_value());
  ASSERT_TRUE(service_->start().has_value());
  EXPECT_EQ(service_->live_control()->output_gain_db(), 12.0f) << "a voice without an entry keeps the last gain";
  ASSERT_TRUE(service_->stop().has_value());

  // The way back to 0 dB: the volume of any imported voice, which is posted
  // whether or not that voice runs.
  register_voice("vm_any", 0.0f);
  ASSERT_TRUE(service_->update_voice_mod_settings("vm_any", std::nullopt, std::nullopt, 0.0f).has_value());
  EXPECT_EQ(service_->live_control()->output_gain_db(), 0.0f);
}

// ---- registry

TEST_F(EngineServiceTest, ImportingTwiceKeepsOneEntryWithTheSecondId) {
  // The backend hands out a new engine id for every import, even of the same files. The registry
  // is keyed by the caller's id, so the second import replaces the whole entry: engine id
  // eng_test_2 and volume -4.0 in place of eng_test_1 and 3.0.
  auto first = service_->import_voice_model(import_input("vm_a", 3.0f));
  auto second = service_->import_voice_model(import_input("vm_a", -4.0f));
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, "eng_test_1");
  EXPECT_EQ(*second, "eng_test_2");
  EXPECT_EQ(log_->calls(), (Calls{"import_voice_model(Alto, RVC, /m/net_g.onnx, /m/index.faiss)",
                                  "import_voice_model(Alto, RVC, /m/net_g.onnx, /m/index.faiss)"}));
  EXPECT_EQ(entry_of("vm_a"),
            (ImportedVoiceMod{"eng_test_2", "RVC", "/m/net_g.onnx", "/m/index.faiss", 2.0f, 0.5f, -4.0f}));
  // Locked last, because the guard is held until the end of the test and entry_of takes the same
  // lock.
  auto state = service_->lock_state();
  EXPECT_EQ((**state).imported.size(), 1u);
}

TEST_F(EngineServiceTest, ImportRefusalsCallNoBackend) {
  EXPECT_EQ(service_->import_voice_model(import_input(" \t")).error(), invalid("voice mod id is required"));
  log_->fail("import_voice_model", EngineError::backend_failure("disk full"));
  EXPECT_EQ(service_->import_voice_model(import_input("vm_a")).error(), EngineError::backend_failure("disk full"));
  EXPECT_FALSE(entry_of("vm_a"));
  // The one call is the import that failed with "disk full". The blank id was refused before the
  // backend was asked and added none.
  EXPECT_EQ(log_->calls().size(), 1u);
}

TEST_F(EngineServiceTest, NonFiniteVoiceParametersAreRefusedWhereTheyEnter) {
  // One non-finite parameter per case, with the other two left at 0, so the message can name only
  // the bad one.
  struct Case {
    float pitch, rate, gain;
    const char* text;
  };
  const std::vector<Case> cases = {
      {kInf, 0, 0, "pitchSemitones must be finite; got inf"},
      {0, -kInf, 0, "indexRate must be finite; got -inf"},
      {0, 0, kNaN, "outputVolumeDb must be finite; got NaN"},
      {0, 0, kInf, "outputVolumeDb must be finite; got inf"},
  };
  register_voice("vm_ok", 1.0f);
  // Each case goes through all three ways a voice parameter can enter: import, folder registration
  // and settings update. All must answer with the same text, so a check added to just one of them
  // would fail here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ImportVoiceModelInput input = import_input("vm_x");
    input.pitch_semitones = c.pitch;
    input.index_rate = c.rate;
    input.output_volume_db = c.gain;
    EXPECT_EQ(service_->import_voice_model(input).error(), invalid(c.text));
    EXPECT_EQ(service_->register_local_voice_mod("vm_x", "/v", "", c.pitch, c.rate, c.gain).error(), invalid(c.text));
    // Turns the unused zeros into "not given", so the update carries only the bad value. NaN is
    // not equal to 0 and is passed on like the infinities.
    auto as_opt = [](float v) { return v == 0 ? std::nullopt : std::optional<float>(v); };
    EXPECT_EQ(service_->update_voice_mod_settings("vm_ok", as_opt(c.pitch), as_opt(c.rate), as_opt(c.gain)).error(),
              invalid(c.text));
  }
  EXPECT_TRUE(log_->calls().empty());
  EXPECT_FALSE(entry_of("vm_x"));
  // value_or keeps a missing entry from being dereferenced and turns it into a failed comparison
  // instead. The volume of 1.0 set before the loop shows that no refused update was partly
  // written.
  EXPECT_EQ(entry_of("vm_ok").value_or(ImportedVoiceMod{}).output_volume_db, 1.0f);
  EXPECT_FALSE(service_->live_control()->take_voice_mod_params().pitch.has_value());
  EXPECT_EQ(service_->live_control()->output_gain_db(), 0.0f);
}

TEST_F(EngineServiceTest, AVoiceFolderRegistersWithoutTheBackendAndSelectsByItsLocalId) {
  EXPECT_EQ(service_->register_local_voice_mod("", "/v", "", 0, 0, 0).error(), invalid("voice mod id is required"));
  EXPECT_EQ(service_->register_local_voice_mod("vm_a", " ", "", 0, 0, 0).error(), invalid("model_path is required"));
  register_voice("vm_a", 2.5f);
  EXPECT_TRUE(log_->calls().empty());
  EXPECT_EQ(entry_of("vm_a"), (ImportedVoiceMod{"local_vm_a", "RVC", "/voices/vm_a", "", 1.0f, 0.25f, 2.5f}));
  EXPECT_TRUE(service_->is_imported_voice_mod("vm_a"));
  // Ids are matched exactly, including case.
  EXPECT_FALSE(service_->is_imported_voice_mod("VM_A"));
  EXPECT_FALSE(service_->current_voice_mod()) << "registering selects nothing";

  ASSERT_TRUE(service_->set_voice_mod("vm_a").has_value());
  ASSERT_TRUE(service_->set_voice_mod("vfx_robot").has_value());
  ASSERT_TRUE(service_->set_voice_mod("not_a_voice").has_value()) << "any id is accepted; start decides";
  ASSERT_TRUE(service_->set_voice_mod(std::nullopt).has_value());
  // The backend is told the engine id and not the caller's: vm_a becomes local_vm_a. A built-in
  // effect, an unknown id and no id at all have no model behind them, so all three arrive as none.
  EXPECT_EQ(log_->calls(),
            (Calls{"set_voice_mod(local_vm_a)", "set_voice_mod(none)", "set_voice_mod(none)", "set_voice_mod(none)"}));
  EXPECT_FALSE(service_->current_voice_mod());

  // A backend refusal keeps the selection.
  ASSERT_TRUE(service_->set_voice_mod("vfx_robot").has_value());
  // The backend is asked before the selection is stored, so its refusal leaves vfx_robot selected
  // and not a voice it never accepted.
  log_->fail("set_voice_mod", EngineError::backend_failure("unknown engine model id: local_vm_a"));
  EXPECT_FALSE(service_->set_voice_mod("vm_a").has_value());
  EXPECT_EQ(service_->current_voice_mod(), "vfx_robot");
}

TEST_F(EngineServiceTest, RemovingTheSelectedVoiceDeselectsThenDeletesThenDrops) {
  register_voice("vm_a");
  ASSERT_TRUE(service_->set_voice_mod("vm_a").has_value());
  log_->clear();
  ASSERT_TRUE(service_->unregister_voice_mod("vm_a").has_value());
  // Deselecting comes first so that the backend is not asked to delete the model it still has
  // selected. The delete uses the engine id from the entry, so the entry can be dropped only
  // afterwards.
  EXPECT_EQ(log_->calls(), (Calls{"set_voice_mod(none)", "delete_voice_model(local_vm_a)"}));
  EXPECT_FALSE(entry_of("vm_a"));
  EXPECT_FALSE(service_->current_voice_mod());

  // Not selected: only the delete.
  register_voice("vm_b");
  log_->clear();
  ASSERT_TRUE(service_->unregister_voice_mod("vm_b").has_value());
  EXPECT_EQ(log_->calls(), Calls{"delete_voice_model(local_vm_b)"});

  // Never registered but selected: the selection goes, no backend call.
  ASSERT_TRUE(service_->set_voice_mod("vm_ghost").has_value());
  log_->clear();
  ASSERT_TRUE(service_->unregister_voice_mod("vm_ghost").has_value());
  EXPECT_TRUE(log_->calls().empty());
  EXPECT_FALSE(service_->current_voice_mod());

  EXPECT_EQ(service_->unregister_voice_mod("  ").error(), invalid("voice model id is required"));
}

TEST_F(EngineServiceTest, AFailedRemovalKeepsTheEntryAndTheSelection) {
  register_voice("vm_a");
  ASSERT_TRUE(service_->set_voice_mod("vm_a").has_value());
  log_->clear();
  log_->fail("delete_voice_model", EngineError::backend_failure("in use"));
  // The backend has already accepted the deselect when the delete fails, yet the service still
  // names vm_a. Its own selection and entry change only after every backend step has succeeded, so
  // the caller can try the removal again.
  EXPECT_EQ(service_->unregister_voice_mod("vm_a").error(), EngineError::backend_failure("in use"));
  EXPECT_EQ(log_->calls(), (Calls{"set_voice_mod(none)", "delete_voice_model(local_vm_a)"}));
  EXPECT_TRUE(entry_of("vm_a"));
  EXPECT_EQ(service_->current_voice_mod(), "vm_a");

  log_->clear();
  log_->fail("set_voice_mod", EngineError::backend_failure("busy"));
  EXPECT_EQ(service_->unregister_voice_mod("vm_a").error(), EngineError::backend_failure("busy"));
  EXPECT_EQ(log_->calls(), Calls{"set_voice_mod(none)"}) << "no delete after a failed deselect";
  EXPECT_TRUE(entry_of("vm_a"));
}

TEST_F(EngineServiceTest, HotSwapPostsTheRegisteredVoice) {
  EXPECT_EQ(service_->hot_swap_voice_mod("vm_none").error(),
            invalid("voice mod `vm_none` is not an imported RVC mod; hot swap requires an imported model"));
  // Only an empty index path is turned into "no index" in the posted request. The three spaces of
  // vm_b are not trimmed and arrive unchanged, as the two expected requests show.
  register_voice("vm_a", 0.0f, "");
  register_voice("vm_b", 0.0f, "   ");
  ASSERT_TRUE(service_->hot_swap_voice_mod("vm_a").has_value());
  // Taking a request also removes it, so the next take sees only what vm_b posted.
  EXPECT_EQ(service_->live_control()->take_voice_swap(), (VoiceSwapRequest{"/voices/vm_a", std::nullopt, 1.0f, 0.25f}));
  ASSERT_TRUE(service_->hot_swap_voice_mod("vm_b").has_value());
  EXPECT_EQ(service_->live_control()->take_voice_swap(), (VoiceSwapRequest{"/voices/vm_b", "   ", 1.0f, 0.25f}));
  EXPECT_FALSE(service_->current_voice_mod()) << "the selection is not changed here";
}

TEST_F(EngineServiceTest, ABuiltInVoiceKeepsItsOwnVolumeAndOnlyTheSelectedOneReachesTheAudio) {
  select_devices();
  // Not selected: kept for its next start, the running gain stays.
  ASSERT_TRUE(service_->update_voice_mod_settings("vfx_robot", 5.0f, 1.0f, -24.0f).has_value());
  EXPECT_EQ(service_->live_control()->output_gain_db(), 0.0f);
  EXPECT_FALSE(service_->live_control()->take_voice_mod_params().pitch) << "pitch is for imported voices only";
  ASSERT_TRUE(service_->update_voice_mod_settings("vfx_telephone", std::nullopt, std::nullopt, 0.0f).has_value());

  ASSERT_TRUE(service_->set_voice_mod("vfx_robot").has_value());
  ASSERT_TRUE(service_->start().has_value());
  EXPECT_EQ(service_->live_control()->output_gain_db(), -24.0f);
  // While it runs: its own volume applies at once, another voice's does not.
  ASSERT_TRUE(service_->update_voice_mod_settings("vfx_robot", std::nullopt, std::nullopt, -6.0f).has_value());
  EXPECT_EQ(service_->live_control()->output_gain_db(), -6.0f);
  ASSERT_TRUE(service_->update_voice_mod_settings("vfx_telephone", std::nullopt, std::nullopt, 9.0f).has_value());
  EXPECT_EQ(service_->live_control()->output_gain_db(), -6.0f);
  ASSERT_TRUE(service_->stop().has_value());

  // The 9 dB was stored while vfx_robot was running and replaced the 0 dB set at the top. It first
  // reaches the audio at this voice's own start.
  ASSERT_TRUE(service_->set_voice_mod("vfx_telephone").has_value());
  ASSERT_TRUE(service_->start().has_value());
  EXPECT_EQ(service_->live_control()->output_gain_db(), 9.0f) << "the last gain is not carried to another voice";
  ASSERT_TRUE(service_->stop().has_value());

  // A registered voice that was not imported keeps the volume in its entry.
  register_voice("vex", 0.0f);
  // Being in the registry is not enough for a pitch change: the 7.0 is dropped and the entry keeps
  // 1.0, while the volume does move to -3.0. Compare vm_a in
  // VoiceSettingsUpdateOnlyImportedVoices, whose pitch is stored and posted.
  ASSERT_TRUE(service_->update_voice_mod_settings("vex", 7.0f, std::nullopt, -3.0f).has_value());
  EXPECT_EQ(entry_of("vex"), (ImportedVoiceMod{"local_vex", "RVC", "/voices/vex", "", 1.0f, 0.25f, -3.0f}));
}

// Plays a steady 220 Hz tone into the microphone and measures the cable: the
// median of per-block RMS levels (dBFS), so that a block lost to a late
// wake-up on a busy machine does not move it.
class CableMeter {
 public:
  // Keeps a reference only, so the host must outlive the meter.
  explicit CableMeter(platform::FakeAudioHost& host) : host_(host) {}

  // Feeds the microphone and drains the cable in turn until enough audible blocks are measured,
  // then returns their median level. Both streams must be open, so the service has to be started
  // first, and blocks must be at least 1 for a median to exist. A missing or refusing stream gives
  // -200, far below any level a test accepts.
  float level_db(size_t blocks) {
    constexpr size_t kBlock = 480;
    // The phase advance per sample at 48 kHz, about 0.0288 radians. A block of 480 samples lasts
    // 10 ms and holds 2.2 cycles of the tone, so a block does not end where the next would start
    // from zero.
    constexpr float kStep = 2.0f * std::numbers::pi_v<float> * 220.0f / 48000.0f;
    std::vector<float> tone(kBlock);
    std::vector<float> played(kBlock);
    std::vector<float> levels;
    auto mic = host_.latest_stream("mic", Direction::Input);
    auto cable = host_.latest_stream("cable", Direction::Output);
    if (!mic || !cable) return -200.0f;
    while (levels.size() < blocks) {
      for (float& v : tone) {
        // A peak of 0.3 is an RMS of about 0.212, or roughly -13.5 dBFS, which leaves headroom for
        // an effect that raises the level.
        v = 0.3f * std::sin(phase_);
        // Wrapping at one full turn keeps the phase small, since a float that grew without limit
        // would lose the precision of the small step.
        phase_ = std::fmod(phase_ + kStep, 2.0f * std::numbers::pi_v<float>);
      }
      if (!mic->pump_input(tone)) return -200.0f;
      std::this_thread::sleep_for(2ms);  // paces the device, like its period
      if (!cable->pump_output(played)) return -200.0f;
      double sum = 0.0;
      for (float v : played) sum += static_cast<double>(v) * v;
      const double rms = std::sqrt(sum / kBlock);
      // Blocks below an RMS of 1e-6, which is -120 dBFS, count as silence and are left out. This
      // also keeps a block of zeros away from the logarithm, where it would become minus infinity.
      // Dropped blocks are made up by further rounds of the loop.
      if (rms > 1e-6) levels.push_back(static_cast<float>(20.0 * std::log10(rms)));
    }
    auto middle = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2);
    // Only the middle element has to be in its sorted place, so a full sort is not needed. For 100
    // levels this is index 50, the upper of the two middle values.
    std::nth_element(levels.begin(), middle, levels.end());
    return *middle;
  }

 private:
  platform::FakeAudioHost& host_;
  // Kept between blocks and between calls, so the tone has no jump where one measurement ends and
  // the next begins. A jump would add a click to the level being measured.
  float phase_ = 0.0f;
};

TEST_F(EngineServiceTest, AVolumeOfMinus24DbLowersRobotsOutputBy24Db) {
  select_devices();
  ASSERT_TRUE(service_->set_voice_mod("vfx_robot").has_value());
  ASSERT_TRUE(service_->start().has_value());
  CableMeter meter(*host_);
  (void)meter.level_db(50);  // past the start's priming and fade-in
  // The reference level, taken over 100 blocks, or one second of audible sound.
  const float before = meter.level_db(100);

  ASSERT_TRUE(service_->update_voice_mod_settings("vfx_robot", std::nullopt, std::nullopt, -24.0f).has_value());
  (void)meter.level_db(30);  // what was queued before the change plays out
  const float after = meter.level_db(100);
  ASSERT_TRUE(service_->stop().has_value());

  // Guards the comparison below: it fails if the meter returned -200 or if next to nothing of the
  // tone came through.
  EXPECT_GT(before, -30.0f) << "the tone reaches the cable";
  // Comparing the two levels cancels whatever gain the effect itself has, so only the volume
  // change remains. A drop of 24 dB leaves about 6 percent of the amplitude. The 1 dB margin
  // allows for an effect whose level varies from block to block.
  EXPECT_NEAR(before - after, 24.0f, 1.0f) << "before " << before << " dBFS, after " << after << " dBFS";
}

TEST_F(EngineServiceTest, VoiceSettingsUpdateOnlyImportedVoices) {
  EXPECT_EQ(service_->update_voice_mod_settings("", 1.0f, std::nullopt, std::nullopt).error(),
            invalid("voice mod id is required"));
  ASSERT_TRUE(service_->update_voice_mod_settings("vfx_robot", 5.0f, 1.0f, 9.0f).has_value());
  EXPECT_FALSE(service_->live_control()->take_voice_mod_params().pitch) << "a non-imported id changes nothing";
  EXPECT_EQ(service_->live_control()->output_gain_db(), 0.0f);
  // An unknown id is not always refused silently or accepted silently: the built-in effect above
  // succeeds without an entry, while this one is answered with an error telling the caller to
  // import first.
  EXPECT_EQ(service_->update_voice_mod_settings("vm_nope", 1.0f, std::nullopt, std::nullopt).error(),
            invalid("voice mod vm_nope not in imported registry — import_voice_model first"));

  register_voice("vm_a", 2.0f);
  // The index rate is not given, so the entry keeps its 0.25 and nothing is posted for it. Pitch
  // and volume are both stored in the entry and posted to the running audio.
  ASSERT_TRUE(service_->update_voice_mod_settings("vm_a", -3.0f, std::nullopt, 4.5f).has_value());
  EXPECT_EQ(entry_of("vm_a"), (ImportedVoiceMod{"local_vm_a", "RVC", "/voices/vm_a", "", -3.0f, 0.25f, 4.5f}));
  VoiceModParams posted = service_->live_control()->take_voice_mod_params();
  EXPECT_EQ(posted.pitch, -3.0f);
  EXPECT_FALSE(posted.index_rate);
  EXPECT_EQ(service_->live_control()->output_gain_db(), 4.5f);
}

TEST_F(EngineServiceTest, RunnableIdsAreTheBuiltInsThenRvcEntries) {
  const std::vector<std::string> builtins(kBuiltinVoiceModIds.begin(), kBuiltinVoiceModIds.end());
  EXPECT_EQ(service_->runnable_voice_mod_ids(), builtins);
  EXPECT_EQ(builtins.front(), "quorvane_test_hardclip");
  EXPECT_EQ(builtins.back(), "mic_podcast");
  register_voice("vm_local");
  auto onnx = import_input("vm_onnx");
  // Only entries of type RVC can be run, and the type is compared without regard to case: "onnx"
  // is left out while "rVc" counts.
  onnx.model_type = "onnx";
  auto rvc = import_input("vm_rvc");
  rvc.model_type = "rVc";
  ASSERT_TRUE(service_->import_voice_model(onnx).has_value());
  ASSERT_TRUE(service_->import_voice_model(rvc).has_value());
  auto ids = service_->runnable_voice_mod_ids();
  // Twelve built-in ids, then vm_local and vm_rvc. A folder registration always gets the type RVC,
  // which is why vm_local is among them.
  ASSERT_EQ(ids.size(), 14u);
  EXPECT_TRUE(std::equal(builtins.begin(), builtins.end(), ids.begin()));
  std::vector<std::string> extra(ids.begin() + 12, ids.end());
  // Sorted so that the check does not depend on the order in which the registry lists its entries.
  std::sort(extra.begin(), extra.end());
  EXPECT_EQ(extra, (std::vector<std::string>{"vm_local", "vm_rvc"}));
}

// ---- live settings

TEST_F(EngineServiceTest, SettersRefuseOutOfRangeValuesAndPostAcceptedOnes) {
  // An accepted value goes to two places: the settings, which keep it, and the live control, which
  // hands it over once. Each setter is checked on both, and a refused value must reach neither.
  EngineSettings& settings = engine_settings();
  LiveAudioControl& live = *service_->live_control();

  // Both ends of the range are accepted. The 0.3 comes last on purpose, as it is the value that
  // the settings and the single take below must then show.
  for (float ok : {0.05f, 0.95f, 0.3f}) EXPECT_TRUE(service_->set_vad_gate(false, ok).has_value()) << ok;
  EXPECT_FALSE(settings.vad_gate_enabled.load());
  EXPECT_EQ(settings.vad_threshold.load(), 0.3f);
  VadGateChange change = live.take_vad_gate();
  EXPECT_EQ(change.enabled, false);
  EXPECT_EQ(change.threshold, 0.3f);
  struct VadCase {
    float value;
    const char* text;
  };
  // The values just outside each end, plus NaN. NaN compares false with both bounds, so a check
  // that only rejects "too low" or "too high" would let it through.
  for (const VadCase& c : std::vector<VadCase>{{0.04f, "vad threshold must be in [0.05, 0.95]; got 0.04"},
                                               {0.96f, "vad threshold must be in [0.05, 0.95]; got 0.96"},
                                               {kNaN, "vad threshold must be in [0.05, 0.95]; got NaN"},
                                               {1.0f, "vad threshold must be in [0.05, 0.95]; got 1"}}) {
    EXPECT_EQ(service_->set_vad_gate(true, c.value).error(), invalid(c.text));
  }
  // The refused calls asked for the gate to be enabled. The flag is still off, so a bad threshold
  // rejects the whole call and not just the number.
  EXPECT_FALSE(settings.vad_gate_enabled.load());
  EXPECT_EQ(settings.vad_threshold.load(), 0.3f);
  EXPECT_FALSE(live.take_vad_gate().enabled);

  // Moved away from the fixture's start time, so that the stamp can only come from the setter
  // reading the clock.
  clock_.set_wall_ms(1'800'000'123'456ULL);
  for (uint32_t ok : {240u, 2000u}) {
    ASSERT_TRUE(service_->set_chunk_size_override(ok).has_value());
    EXPECT_EQ(live.take_chunk_ms(), ok);
  }
  EXPECT_EQ(settings.chunk_size_changed_at_ms.load(), 1'800'000'123'456ULL);
  clock_.set_wall_ms(1'800'000'200'000ULL);
  // Zero means the default and is the one accepted value outside the range. It is stored and
  // stamped like any other change.
  ASSERT_TRUE(service_->set_chunk_size_override(0).has_value());
  EXPECT_EQ(settings.chunk_size_override_ms.load(), 0u);
  EXPECT_EQ(settings.chunk_size_changed_at_ms.load(), 1'800'000'200'000ULL);
  EXPECT_FALSE(live.take_chunk_ms()) << "a reset to the default is not posted";
  for (uint32_t bad : {1u, 239u, 2001u}) {
    EXPECT_EQ(service_->set_chunk_size_override(bad).error(),
              invalid("chunk_size_ms must be 0 (default) or in [240, 2000]; got " + std::to_string(bad)));
  }
  EXPECT_EQ(settings.chunk_size_override_ms.load(), 0u);
  EXPECT_EQ(settings.chunk_size_changed_at_ms.load(), 1'800'000'200'000ULL);

  ASSERT_TRUE(service_->set_noise_suppression_level(2).has_value());
  EXPECT_EQ(settings.noise_suppression_level.load(), 2);
  EXPECT_EQ(live.take_noise_suppression_level(), 2);
  EXPECT_EQ(service_->set_noise_suppression_level(3).error(),
            invalid("noise_suppression_level must be 0 (light) | 1 (standard) | 2 (aggressive); got 3"));
  EXPECT_EQ(settings.noise_suppression_level.load(), 2);
  // The 2 was taken above, so a value here could only have come from the refused 3.
  EXPECT_FALSE(live.take_noise_suppression_level());

  EXPECT_TRUE(service_->set_noise_suppression_level(0).has_value());
  EXPECT_EQ(settings.noise_suppression_level.load(), 0);
}

// ---- poisoned locks

TEST_F(EngineServiceTest, APoisonedStateLockAnswersStatePoisonedAndNeutralReads) {
  select_devices();
  register_voice("vm_a");
  ASSERT_TRUE(service_->set_voice_mod("vm_a").has_value());
  // Done after the setup, which needs the state lock. From here on the lock answers with an error
  // at each attempt, and the last check below shows that it does not recover by itself.
  poison_state();
  log_->clear();
  const EngineError poisoned = EngineError::state_poisoned();

  EXPECT_EQ(service_->start().error(), poisoned);
  EXPECT_EQ(service_->set_voice_mod("vfx_robot").error(), poisoned);
  EXPECT_EQ(service_->set_voice_mod(std::nullopt).error(), poisoned);
  EXPECT_EQ(service_->import_voice_model(import_input("vm_b")).error(), poisoned);
  EXPECT_EQ(service_->register_local_voice_mod("vm_c", "/v", "", 0, 0, 0).error(), poisoned);
  EXPECT_EQ(service_->unregister_voice_mod("vm_a").error(), poisoned);
  EXPECT_EQ(service_->hot_swap_voice_mod("vm_a").error(), poisoned);
  EXPECT_EQ(service_->update_voice_mod_settings("vm_a", 1.0f, std::nullopt, std::nullopt).error(), poisoned);
  EXPECT_EQ(service_->lock_state().error(), poisoned);
  // Only the no-id selection and the import reach the backend before the lock.
  EXPECT_EQ(log_->calls(),
            (Calls{"set_voice_mod(none)", "import_voice_model(Alto, RVC, /m/net_g.onnx, /m/index.faiss)"}));

  EXPECT_FALSE(service_->is_running());
  // These reads have no way to return an error, so they fall back to "nothing": vm_a was selected
  // and registered, yet neither is reported. The list of runnable ids shrinks to the twelve
  // built-ins, which need no registry.
  EXPECT_FALSE(service_->current_voice_mod());
  EXPECT_FALSE(service_->is_imported_voice_mod("vm_a"));
  EXPECT_EQ(service_->runnable_voice_mod_ids().size(), 12u);
  // Stop takes the state lock only after the backend stopped.
  EXPECT_EQ(service_->stop().error(), poisoned);
  EXPECT_EQ(log_->calls().back(), "stop");
}

TEST_F(EngineServiceTest, ABackendThatThrowsDuringStartPoisonsTheLifecycleLock) {
  select_devices();
  // The hook throws from within the backend's start, while the service is in the middle of a
  // lifecycle change. The exception reaches the caller, and the lock it passed through stays
  // poisoned for later calls.
  log_->on_call = [](const std::string&) { throw std::runtime_error("backend aborted"); };
  EXPECT_THROW((void)service_->start(), std::runtime_error);
  log_->on_call = nullptr;
  // Drops whatever the aborted start logged, so the empty log below shows that both refusals came
  // before the backend.
  log_->clear();
  EXPECT_EQ(service_->start().error(), EngineError::state_poisoned());
  EXPECT_EQ(service_->stop().error(), EngineError::state_poisoned());
  EXPECT_TRUE(log_->calls().empty());
  // Only the lifecycle lock: the state lock was not held across the call.
  EXPECT_TRUE(service_->lock_state().has_value());
  EXPECT_TRUE(service_->device_snapshot().has_value());
}

TEST_F(EngineServiceTest, TheRecoveryReceiverIsHandedOutOnce) {
  auto first = service_->take_recovery_receiver();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first && static_cast<bool>(*first));
  EXPECT_TRUE(first && !first->disconnected()) << "the supervisor holds the sending end";
  // The first receiver still exists at this point, so the refusal does not depend on it having
  // been released.
  EXPECT_FALSE(service_->take_recovery_receiver());
}

// (That the cache follows the host's device events by itself is a routing
// test's: routing_service_test.cpp.)
TEST_F(EngineServiceTest, AFailedRefreshKeepsTheCache) {
  auto initial = service_->device_snapshot();
  ASSERT_TRUE(initial.has_value());
  ASSERT_EQ(initial->size(), 2u);
  EXPECT_EQ((*initial)[0].id, "wasapi:mic");
  // Set before the new device is added, so neither its event nor the explicit refresh can put the
  // headphones into the cache.
  host_->fail_enumeration("host gone");
  host_->add_device(platform::output_device("phones", "Headphones"));  // its event's refresh fails too
  auto failed = service_->refresh_devices();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().display().starts_with("engine backend failure: input device enumeration failed: "));
  EXPECT_EQ(service_->device_snapshot()->size(), 2u) << "a failed refresh keeps the cache";
  host_->fail_enumeration(std::nullopt);
  // The headphones were on the host all along; only listing them failed. Mic, cable and headphones
  // make 3 as soon as enumeration works again, and the refresh both returns the new list and
  // stores it.
  EXPECT_EQ(service_->refresh_devices()->size(), 3u);
  EXPECT_EQ(service_->device_snapshot()->size(), 3u);
}

TEST(EngineServiceConstruction, AnEnumerationFailureAtStartUpLeavesAnEmptyCache) {
  // Built without the fixture, because the enumeration must already fail when the constructor
  // runs, and the fixture creates its service over a working host.
  auto host = std::make_shared<platform::FakeAudioHost>();
  host->add_device(platform::input_device("mic", "Mic"));
  host->fail_enumeration("no server");
  EngineServiceConfig config;
  config.host = host;
  // The spaces around the backend name are trimmed and the leading plus sign is accepted, so these
  // read as "memory" and 7000. No backend is injected here, so the label comes from the
  // environment.
  config.env = env_of({{"QUORVANE_ENGINE_BACKEND", " memory "}, {"QUORVANE_SUPERVISOR_HANG_MS", "+7000"}});
  EngineService service(std::move(config));
  EXPECT_EQ(service.backend_label(), "memory");
  EXPECT_EQ(service.supervisor_config().hang_ms, 7000u);
  // The failed enumeration does not make construction fail. The service starts with an empty but
  // readable list, and a later refresh fills it.
  EXPECT_TRUE(service.device_snapshot()->empty());
  host->fail_enumeration(std::nullopt);
  EXPECT_EQ(service.refresh_devices()->size(), 1u);
}

}  // namespace
}  // namespace quorvane::engine::testing

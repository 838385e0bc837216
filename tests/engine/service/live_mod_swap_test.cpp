// The command set_voice_mod while the engine runs: hot swap between imported
// voices, background restart otherwise, over the real service on the fake
// host with the test sidecar standing in for velmorra_rvc_sidecar.
#include <gtest/gtest.h>

#include "engine/service/live_mod_swap.hpp"
#include "shared_service_fixture.hpp"
#include "sidecar_test_support.hpp"

namespace quorvane::engine::testing {
namespace {

using Calls = std::vector<std::string>;
// Not registered as an imported voice, so a change to it or from it while the engine runs cannot
// be hot-swapped and ends in a restart.
const std::string kBuiltin = "quorvane_test_hardclip";

// Each test starts with two imported voices whose gains differ, -6.0 and 3.5, so the output gain
// tells which voice's settings are in force.
class LiveModSwapTest : public SharedServiceFixture {
 protected:
  void SetUp() override {
    SharedServiceFixture::SetUp();
    install_test_sidecar_as_rvc();
    select_devices();
    register_voice("vm_a", -6.0f);
    register_voice("vm_b", 3.5f);
  }
  void TearDown() override {
    // A restart runs in the background and can outlast the test body; it must end before the base
    // fixture is torn down.
    EXPECT_TRUE(eventually([] { return live_mod_swap_restarts_in_flight() == 0; }));
    SharedServiceFixture::TearDown();
  }
  void register_voice(const std::string& id, float gain) {
    // The path follows from the id, so vm_b gives /voices/vm_b.onnx. That path and the values 0.0
    // and 0.5 come back in the queued swap request. A failed ASSERT leaves only this helper, not
    // the calling test.
    ASSERT_TRUE(shared_->register_local_voice_mod(id, "/voices/" + id + ".onnx", "", 0.0f, 0.5f, gain).has_value());
  }
  // Selects and starts `id` directly, then forgets what that wrote.
  void run(std::optional<std::string> id) {
    // Goes to the service itself rather than through set_voice_mod_live, so the setup neither
    // swaps nor restarts.
    ASSERT_TRUE(shared_->set_voice_mod(id).has_value());
    ASSERT_TRUE(shared_->start().has_value());
    (void)shared_->live_control()->take_voice_swap();
    // Tests compare the whole call list, so the calls made by this setup must not remain in it.
    log_->clear();
    clear_lines();
  }
  // The answer tells only whether the selection was accepted; how a restart ended arrives later as
  // an event in sink_.
  std::expected<void, std::string> select(std::optional<std::string> id) {
    return set_voice_mod_live(shared_, sink_, std::move(id));
  }
  // The event comes first because it proves that a restart took place: a count of zero would also
  // hold if none had begun. The second wait lets the restart finish before the test reads lines
  // and calls.
  void wait_for_restart() {
    ASSERT_TRUE(eventually([&] { return event_count("qm-engine-swap-complete") == 1; }));
    ASSERT_TRUE(eventually([] { return live_mod_swap_restarts_in_flight() == 0; }));
  }
  void clear_lines() {
    std::lock_guard lock(lines_mutex_);
    lines_.clear();
  }
  std::vector<std::string> swap_lines() { return lines_with("[quorvane] live mod swap:"); }
  // Needs an event to be there, since at(0) throws on an empty list; call it after
  // wait_for_restart.
  std::string payload() { return sink_->events().at(0).second.dump(); }
};

const std::vector<std::string> kRestartLines = {"[quorvane] live mod swap: restarting engine in background",
                                                "[quorvane] live mod swap: restart complete"};

// Appends the two lines of a successful restart, so one reason line becomes the three lines
// expected in order.
std::vector<std::string> with_restart(std::vector<std::string> first) {
  first.insert(first.end(), kRestartLines.begin(), kRestartLines.end());
  return first;
}

TEST_F(LiveModSwapTest, StoppedEngineOnlyRecordsTheSelection) {
  ASSERT_TRUE(select("vm_b").has_value());
  EXPECT_EQ(shared_->current_voice_mod(), "vm_b");
  // The backend hears of the choice even while stopped, under the id with local_ in front; the
  // service reports it without that prefix.
  EXPECT_EQ(log_->calls(), Calls{"set_voice_mod(local_vm_b)"});
  EXPECT_EQ(live_mod_swap_restarts_in_flight(), 0u);
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_TRUE(swap_lines().empty());
}

TEST_F(LiveModSwapTest, FromABuiltInVoiceToAnImportedOneRestarts) {
  run(kBuiltin);
  ASSERT_TRUE(select("vm_a").has_value());
  wait_for_restart();
  EXPECT_EQ(payload(), R"({"message":null,"success":true})");
  // The reason names the voice that was running, not the one picked: the running voice decides
  // whether a hot swap is tried at all.
  EXPECT_EQ(swap_lines(), with_restart({"[quorvane] live mod swap: previous transform "
                                        "(Some(\"quorvane_test_hardclip\")) was non-sidecar; hot-swap cannot reach the "
                                        "audio thread, falling back to restart"}));
  // The selection reaches the backend before the stop, so the start that follows already uses the
  // new voice.
  EXPECT_EQ(log_->calls(), (Calls{"set_voice_mod(local_vm_a)", "stop", "start"}));
  EXPECT_TRUE(shared_->is_running());
  EXPECT_EQ(shared_->live_control()->output_gain_db(), -6.0f) << "the restart's start sets the new gain";
}

TEST_F(LiveModSwapTest, FromPassthroughRestartsWithNoneInTheLine) {
  // Running with no voice counts as non-sidecar too, so even the first voice picked needs a
  // restart.
  run(std::nullopt);
  ASSERT_TRUE(select(kBuiltin).has_value());
  wait_for_restart();
  EXPECT_EQ(swap_lines().at(0),
            "[quorvane] live mod swap: previous transform (None) was non-sidecar; hot-swap cannot reach the audio "
            "thread, falling back to restart");
}

TEST_F(LiveModSwapTest, BetweenImportedVoicesTheSwapIsQueuedWithTheNewGain) {
  run("vm_a");
  ASSERT_EQ(shared_->live_control()->output_gain_db(), -6.0f);
  ASSERT_TRUE(select("vm_b").has_value());
  EXPECT_EQ(swap_lines(), Calls{"[quorvane] live mod swap: hot swap queued for `vm_b`"});
  EXPECT_EQ(log_->calls(), Calls{"set_voice_mod(local_vm_b)"}) << "no restart";
  auto swap = shared_->live_control()->take_voice_swap();
  ASSERT_TRUE(swap.has_value());
  // The request carries the model path and the registered settings but no gain; the gain is set on
  // the live control at once, going from -6.0 to 3.5.
  EXPECT_EQ(*swap, (VoiceSwapRequest{"/voices/vm_b.onnx", std::nullopt, 0.0f, 0.5f}));
  EXPECT_EQ(shared_->live_control()->output_gain_db(), 3.5f) << "the new voice's own output volume";
  EXPECT_EQ(live_mod_swap_restarts_in_flight(), 0u);
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(LiveModSwapTest, FromAnImportedVoiceToABuiltInOneFallsBackToARestart) {
  run("vm_a");
  ASSERT_TRUE(select(kBuiltin).has_value());
  wait_for_restart();
  // Here the running voice is imported, so the hot swap is tried first, and its error becomes the
  // reason for the restart.
  EXPECT_EQ(swap_lines(),
            with_restart({"[quorvane] live mod swap: hot swap unavailable (InvalidInput(\"voice mod "
                          "`quorvane_test_hardclip` is not an imported RVC mod; hot swap requires an imported "
                          "model\")); falling back to restart"}));
  EXPECT_EQ(payload(), R"({"message":null,"success":true})");
  EXPECT_EQ(shared_->current_voice_mod(), kBuiltin);
}

// No voice would put the microphone on the output unprocessed, and a voice
// that cannot start would end the run: both are refused while the engine
// runs, and the running voice stays without a restart.
TEST_F(LiveModSwapTest, NoVoiceOrOneThatCannotRunIsRefusedWhileRunning) {
  // One refused change: the voice that runs, the one picked, and the exact error text expected.
  struct Case {
    std::string running;
    std::optional<std::string> picked;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"vm_a", std::nullopt, std::string(kClearWhileRunning)},
      {kBuiltin, std::nullopt, std::string(kClearWhileRunning)},
      {kBuiltin, "mika",
       "voice mod `mika` is not wired to a real transform yet — pick `Test: Hard Clip`, `Sidecar: Passthrough`, or "
       "`Sidecar: RVC Echo` from the voice mod dropdown to run a working validation transform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.running + " -> " + c.picked.value_or("none"));
    run(c.running);
    auto answer = select(c.picked);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.answer);
    // The refusal comes before anything is recorded, so the selection still matches what is
    // running.
    EXPECT_EQ(shared_->current_voice_mod(), c.running);
    EXPECT_TRUE(shared_->is_running());
    EXPECT_EQ(log_->calls(), Calls{}) << "the backend is not told";
    EXPECT_FALSE(shared_->live_control()->take_voice_swap().has_value());
    EXPECT_EQ(live_mod_swap_restarts_in_flight(), 0u);
    EXPECT_TRUE(sink_->events().empty());
    // Each case starts the engine afresh. The stop logged here is cleared by the next run.
    ASSERT_TRUE(shared_->stop().has_value());
  }
  // Stopped, the same choices are only recorded.
  ASSERT_TRUE(select("mika").has_value());
  ASSERT_TRUE(select(std::nullopt).has_value());
  EXPECT_EQ(shared_->current_voice_mod(), std::nullopt);
}

TEST_F(LiveModSwapTest, ABackendRefusalKeepsTheOldVoiceRunning) {
  run("vm_a");
  // The backend is asked before the service changes its own selection, so a refusal leaves vm_a
  // selected and queues no swap.
  log_->fail("set_voice_mod", EngineError::backend_failure("unknown engine model"));
  auto answer = select("vm_b");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "engine backend failure: unknown engine model");
  EXPECT_EQ(shared_->current_voice_mod(), "vm_a");
  EXPECT_TRUE(shared_->is_running());
  EXPECT_FALSE(shared_->live_control()->take_voice_swap().has_value());
  EXPECT_EQ(live_mod_swap_restarts_in_flight(), 0u);
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(LiveModSwapTest, AFailedRestartIsReportedThroughTheEventOnly) {
  run(kBuiltin);
  // Both steps fail: a failed stop is logged but does not keep start from being tried, and the
  // event carries only the start error.
  log_->fail("stop", EngineError::backend_failure("stuck"));
  log_->fail("start", EngineError::backend_failure("no engine"));
  // Succeeds although the restart will fail, because the answer does not wait for the background
  // work.
  ASSERT_TRUE(select("vm_a").has_value());
  wait_for_restart();
  EXPECT_EQ(payload(), R"({"message":"engine backend failure: no engine","success":false})");
  auto lines = swap_lines();
  // The four lines are the reason, the restart notice and the two failures, with no completion
  // line. The ASSERT also guards the indexing below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], R"([quorvane] live mod swap: stop failed: BackendFailure("stuck"))");
  EXPECT_EQ(lines[3], R"([quorvane] live mod swap: start failed: BackendFailure("no engine"))");
}

}  // namespace
}  // namespace quorvane::engine::testing

// The supervisor thread and the recovery dispatcher over the real service on
// the fake host: a hang seen through the service's test clock leads to one
// stop, one start and one "qm-engine-recovered" event.
#include <gtest/gtest.h>

#include "engine/service/recovery_dispatcher.hpp"
#include "shared_service_fixture.hpp"

namespace quorvane::engine::testing {
namespace {

using Calls = std::vector<std::string>;

class RecoveryDispatcherTest : public SharedServiceFixture {
 protected:
  void SetUp() override {
    SharedServiceFixture::SetUp();
    rebuild({{"QUORVANE_SUPERVISOR_HANG_MS", "1000"}, {"QUORVANE_SUPERVISOR_STARTUP_GRACE_MS", "0"}});
    select_devices();
  }
  void TearDown() override {
    shared_.reset();  // the supervisor ends, its sender closes the channel
    if (dispatcher_ && dispatcher_->joinable()) dispatcher_->join();
    SharedServiceFixture::TearDown();
  }
  void start_dispatcher() {
    auto started = start_recovery_dispatcher(shared_, sink_);
    ASSERT_TRUE(started.has_value()) << started.error();
    dispatcher_ = std::move(*started);
    ASSERT_TRUE(dispatcher_.has_value());
  }
  // No block completes (the fake host is not pumped), so moving the clock
  // past the threshold is a hang at the supervisor's next poll.
  void hang_for(uint64_t ms) { clock_.advance_ms(ms); }

  std::optional<std::thread> dispatcher_;
};

TEST_F(RecoveryDispatcherTest, AHangRestartsTheEngineAndTellsThePage) {
  start_dispatcher();
  ASSERT_TRUE(shared_->start().has_value());
  log_->clear();
  hang_for(1500);
  ASSERT_TRUE(eventually([&] { return event_count("qm-engine-recovered") == 1; }));

  const auto [event, payload] = sink_->events().at(0);
  EXPECT_EQ(
      payload.dump(),
      R"json({"cause":"hang","description":"engine hang detected (no chunk completion for 1500 ms)","success":true})json");
  EXPECT_EQ(log_->calls(), (Calls{"stop", "start"}));
  EXPECT_TRUE(shared_->is_running());
  EngineHealth& health = *shared_->health();
  EXPECT_FALSE(health.recovery_pending.load());
  EXPECT_EQ(health.recovery_count.load(), 1u);
  EXPECT_EQ(health.run_start_ms.load(), clock_.wall_ms()) << "the restart begins a new run";
  EXPECT_EQ(lines_with("[quorvane] recovery dispatcher"),
            (std::vector<std::string>{
                "[quorvane] recovery dispatcher: hang (engine hang detected (no chunk completion for 1500 ms))",
                "[quorvane] recovery dispatcher: hang recovery completed"}));
  EXPECT_EQ(rearms_.load(), 1) << "the recovery's stop re-arms the prewarm";

  // The new run is watched again: a second hang is a second recovery.
  hang_for(2000);
  ASSERT_TRUE(eventually([&] { return event_count("qm-engine-recovered") == 2; }));
  EXPECT_EQ(health.recovery_count.load(), 2u);
}

TEST_F(RecoveryDispatcherTest, AFailedRestartReportsBothOutcomesAndLeavesTheEngineStopped) {
  struct Case {
    bool stop_fails;
    std::string line;
  };
  const Case cases[] = {
      {false,
       R"txt([quorvane] recovery dispatcher: start failed after hang recovery: Err(BackendFailure("no engine")) (stop error: None))txt"},
      {true,
       R"txt([quorvane] recovery dispatcher: start failed after hang recovery: Err(BackendFailure("no engine")) (stop error: Some(BackendFailure("stuck"))))txt"},
  };
  start_dispatcher();
  size_t events = 0;
  for (const Case& c : cases) {
    {
      std::lock_guard lock(log_->mutex);
      log_->failures.clear();
    }
    ASSERT_TRUE(shared_->start().has_value());
    if (c.stop_fails) log_->fail("stop", EngineError::backend_failure("stuck"));
    log_->fail("start", EngineError::backend_failure("no engine"));
    hang_for(1500);
    ASSERT_TRUE(eventually([&] { return event_count("qm-engine-recovered") == events + 1; }));
    const auto payload = sink_->events().at(events).second;
    ++events;
    EXPECT_EQ(payload["success"], false);
    EXPECT_EQ(payload["cause"], "hang");
    EXPECT_FALSE(shared_->health()->recovery_pending.load());
    EXPECT_FALSE(shared_->health()->running.load());
    auto failures = lines_with("[quorvane] recovery dispatcher: start failed");
    ASSERT_EQ(failures.size(), events);
    EXPECT_EQ(failures.back(), c.line);
    // A stopped engine is not watched: no further cause however long it hangs.
    hang_for(5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(event_count("qm-engine-recovered"), events);
  }
}

TEST_F(RecoveryDispatcherTest, OnlyOneDispatcherAndItEndsWithTheService) {
  start_dispatcher();
  auto second = start_recovery_dispatcher(shared_, sink_);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(second->has_value());
  shared_.reset();
  dispatcher_->join();  // ends because the service is gone
  dispatcher_.reset();
}

}  // namespace
}  // namespace quorvane::engine::testing

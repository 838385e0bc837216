// Memory that runs out while an engine lock is held poisons that lock for
// good: every later user gets the poisoned answer, never a half-updated
// value. The test heap makes one large allocation fail on purpose.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "engine/audio/sidecar/stderr_capture.hpp"
#include "engine/commands/device_commands.hpp"
#include "engine/control/spawn_engine_sidecar.hpp"
#include "service_fixture.hpp"
#include "test_heap.hpp"

namespace quorvane::engine::testing {
namespace {

using quorvane::testing::LargeAllocationsFail;

// The text is 2 MiB against a limit of 1 MiB, so a copy of it needs a single allocation above the
// limit, while the small allocations around it stay well below.
constexpr size_t kLimit = 1 << 20;
const std::string kLargeText(2 * kLimit, 'x');

class DeviceCacheOutOfMemory : public ServiceFixture {
 protected:
  void SetUp() override {
    // Added before the base SetUp runs, so the large name is already there for whatever that sets
    // up.
    host_->add_device(platform::output_device("large", kLargeText));
    ServiceFixture::SetUp();
  }
};

TEST_F(DeviceCacheOutOfMemory, ACopyThatRunsOutPoisonsTheCacheForEveryReader) {
  {
    // The block ends the failing heap before the checks below, so the errors they see come from
    // the poisoned lock and not from another failed allocation.
    LargeAllocationsFail fail(kLimit);
    EXPECT_THROW((void)service_->device_snapshot(), std::bad_alloc);
  }
  const EngineError poisoned = EngineError::state_poisoned();
  EXPECT_EQ(service_->device_snapshot().error(), poisoned);
  EXPECT_EQ(service_->refresh_devices().error(), poisoned);
  // The command layer reports the error as text, not as an EngineError.
  EXPECT_EQ(commands::list_audio_devices(*service_).error(), "engine state poisoned");

  const RoutingPlanInput plan{"wasapi:mic", "wasapi:cable", std::nullopt};
  EXPECT_EQ(service_->validate_routing(plan).error(), poisoned);
  EXPECT_EQ(service_->apply_routing_plan(plan).error(), poisoned);
  EXPECT_EQ(service_->recommended_devices().error(), poisoned);
  EXPECT_EQ(service_->routing_status().error(), poisoned);
  // The refused routing calls must leave no trace in the call log.
  EXPECT_TRUE(log_->calls().empty());
}

TEST(StderrCaptureOutOfMemory, AnAppendThatRunsOutLeavesAnEmptyText) {
  StderrCapture capture;
  capture.append_line("first");
  {
    LargeAllocationsFail fail(kLimit);
    EXPECT_THROW(capture.append_line(kLargeText), std::bad_alloc);
  }
  capture.append_line("lost");
  // Not even "first", stored before the failure, comes back, and the later line is dropped as
  // well.
  EXPECT_EQ(capture.text(), "");
}

TEST(SidecarBackendOutOfMemory, ARequestThatRunsOutPoisonsTheClient) {
  EngineSidecarLaunch launch;
  launch.program = "/bin/sh";
  // The child swallows its input and never answers, so no reply can play a part in the result.
  launch.args = {"-c", "cat >/dev/null"};
  auto backend = spawn_engine_sidecar(launch);
  ASSERT_TRUE(backend.has_value()) << backend.error();
  // Built while large allocations still work, so the one that fails happens inside call().
  const control::Request request = control::SetInputDevice{kLargeText};
  {
    LargeAllocationsFail fail(kLimit);
    EXPECT_THROW((void)(*backend)->call(request), std::bad_alloc);
  }
  EXPECT_EQ((*backend)->start().error(), EngineError::state_poisoned());
}

}  // namespace
}  // namespace quorvane::engine::testing

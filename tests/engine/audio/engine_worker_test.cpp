// The transform thread's life: stop flag, transform failure, a full processed
// ring, and the bounded teardown of a transform with a child process.
#include "engine/audio/engine_worker.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "engine/audio/effects/builtin_effects.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "engine_test_support.hpp"
#include "failing_thread_starter.hpp"

namespace quorvane::engine {
namespace {

using quorvane::testing::FailingThreadStarter;
using testing::wait_until;
using namespace std::chrono_literals;

// Holds both ends of the two rings and of the request channel around one transform thread. The
// thread gets the capture consumer and the processed producer; the test keeps using the opposite
// ends, and reads faults from the receiver.
struct Rig {
  Ring capture = make_ring(kEngineRingSamples);
  Ring processed = make_ring(kEngineRingSamples);
  ChannelPair<AudioRequest> requests = make_channel<AudioRequest>();
  std::shared_ptr<AudioPathCounters> counters = std::make_shared<AudioPathCounters>();

  // The 42 is the run number given to the fault reporter; the failure tests read it back to see
  // that a fault names its run.
  TransformLoopInputs inputs(std::unique_ptr<Transform> transform, TransformKind kind = kind::Passthrough{}) {
    return TransformLoopInputs{
        .capture = capture.consumer,
        .processed = processed.producer,
        .host = TransformHost{std::move(kind), std::move(transform)},
        .stop = nullptr,
        .faults = FaultReporter{requests.sender, 42},
        .live = std::make_shared<LiveAudioControl>(),
        .denoiser = nullptr,
        .health = std::make_shared<EngineHealth>(),
        .counters = counters,
        .wake = nullptr,
        .pacing = nullptr,
        .fill = nullptr,
        .realtime_host = nullptr,
    };
  }
  // An ASSERT in a helper returns from the helper only, so a failed push marks the test as failed
  // but does not stop it.
  void feed(size_t samples, float value = 0.25f) {
    for (size_t i = 0; i < samples; ++i) ASSERT_TRUE(capture.producer.push(value));
  }
};

// Fails after `good_blocks` blocks.
class FailingTransform final : public Transform {
 public:
  explicit FailingTransform(int good_blocks) : good_(good_blocks) {}
  void process(std::span<const float> in, std::span<float> out) override {
    std::copy(in.begin(), in.end(), out.begin());
    // The count drops before it is compared: starting from 2, the first block leaves 1 and the
    // second leaves 0 and sets the flag. The failing block's output has been written by then.
    if (--good_ <= 0) failed_.store(true);
  }
  std::optional<std::string> failure() const override {
    if (failed_.load()) return std::string("sidecar exited with status 3");
    return std::nullopt;
  }

 private:
  int good_;
  // Atomic so that failure() may be called from a different thread than process(); good_ is
  // touched by process() alone after construction.
  std::atomic<bool> failed_{false};
};

TEST(TransformLoop, AFailureSendsExactlyOneFaultAndEndsTheThread) {
  testing::reset_engine_settings();
  Rig rig;
  // One block more than the transform lasts for. The final count of 2 shows that the third block
  // was not processed after the failure.
  rig.feed(3 * kBlockSize);
  auto worker = spawn_transform_thread(rig.inputs(std::make_unique<FailingTransform>(2)));
  ASSERT_TRUE(worker.has_value());
  auto fault = rig.requests.receiver.recv_for(20s);
  ASSERT_TRUE(fault.has_value());
  auto* f = std::get_if<request::Fault>(&*fault);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->run, 42u);
  EXPECT_EQ(f->text, "transform failed: sidecar exited with status 3");
  worker->teardown();  // the thread has ended by itself; the join returns
  // Checked after the join, so a second fault sent late by the thread could not slip past.
  EXPECT_FALSE(rig.requests.receiver.try_recv().has_value());
  EXPECT_EQ(rig.counters->blocks_processed.load(), 2u);
}

class ThrowingTransform final : public Transform {
 public:
  // An exception that left the thread's function would call std::terminate and take the whole test
  // program down, so the loop has to catch it and turn its text into the fault.
  void process(std::span<const float>, std::span<float>) override { throw std::runtime_error("bad block"); }
};

TEST(TransformLoop, ATransformThatThrowsEndsTheRunWithAFault) {
  Rig rig;
  rig.feed(kBlockSize);
  auto worker = spawn_transform_thread(rig.inputs(std::make_unique<ThrowingTransform>()));
  ASSERT_TRUE(worker.has_value());
  auto fault = rig.requests.receiver.recv_for(20s);
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(std::get<request::Fault>(*fault).text, "transform failed: bad block");
  EXPECT_EQ(std::get<request::Fault>(*fault).run, 42u);
}

TEST(TransformLoop, AFullProcessedRingKeepsOnlyWhatFits) {
  testing::reset_engine_settings();
  engine_settings().noise_suppression_level.store(0);
  Rig rig;
  // Leaves room for 100 samples. The block fed below has 480, so 100 are kept and 380 are counted
  // as dropped.
  std::vector<float> filler(kEngineRingSamples - 100, 0.0f);
  ASSERT_EQ(rig.processed.producer.push_slice(filler), filler.size());
  rig.feed(kBlockSize, 0.5f);
  auto worker = spawn_transform_thread(rig.inputs(make_builtin_effect(kind::Passthrough{})));
  ASSERT_TRUE(worker.has_value());
  ASSERT_TRUE(wait_until([&] { return rig.counters->blocks_processed.load() == 1; }));
  // Joins the thread first, so that neither the drop count nor the ring can change while they are
  // read.
  worker->teardown();
  EXPECT_EQ(rig.counters->processed_dropped.load(), 380u);
  std::vector<float> out(kEngineRingSamples);
  ASSERT_EQ(rig.processed.consumer.pop_slice(out), kEngineRingSamples);
  // Looks at both sides of the seam: the last filler sample is still 0, and the block's kept
  // samples start right behind it, so nothing queued was overwritten.
  EXPECT_EQ(out[filler.size() - 1], 0.0f);
  EXPECT_EQ(out[filler.size()], 0.5f);
  EXPECT_EQ(out.back(), 0.5f);
}

TEST(EngineWorker, ABuiltInTransformIsJoinedDirectlyWithoutAJoinerThread) {
  Rig rig;
  // No start is made to fail here; the starter serves to record the names of the threads asked
  // for.
  FailingThreadStarter threads;
  auto worker = spawn_transform_thread(rig.inputs(make_builtin_effect(kind::Passthrough{})), threads.starter());
  ASSERT_TRUE(worker.has_value());
  const auto started = std::chrono::steady_clock::now();
  worker->teardown();  // waits while the thread is idle in its 1 ms sleeps
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(threads.asked(), std::vector<std::string>{"quorvane-transform"}) << "no joiner was started";
}

// A child record that records the kill and releases the stuck transform a
// while later, as a killed child's closed pipe would, only much later.
class RecordingChild final : public SidecarChildRecord {
 public:
  // Just records the call and returns at once; the transform stays stuck until the test sets its
  // release flag. The allowance is stored before the flag, so whoever sees killed set also sees
  // the allowance.
  void kill_and_reap_bounded(std::chrono::milliseconds allowance) override {
    allowance_ms.store(allowance.count());
    killed.store(true);
  }
  std::atomic<long> allowance_ms{0};
  std::atomic<bool> killed{false};
};

class StuckTransform final : public Transform {
 public:
  // The flags and the child are shared because the transform's thread can still be using them
  // after teardown has returned.
  StuckTransform(std::shared_ptr<RecordingChild> child, std::shared_ptr<std::atomic<bool>> release,
                 std::shared_ptr<std::atomic<bool>> entered)
      : child_(std::move(child)), release_(std::move(release)), entered_(std::move(entered)) {}
  void process(std::span<const float>, std::span<float> out) override {
    entered_->store(true);
    while (!release_->load()) std::this_thread::sleep_for(1ms);  // ignores the kill
    std::fill(out.begin(), out.end(), 0.0f);
  }
  // Hands out the same record the test holds, so the test can see the kill and, from the use
  // count, when the transform has let go of it.
  std::shared_ptr<SidecarChildRecord> child() const override { return child_; }

 private:
  std::shared_ptr<RecordingChild> child_;
  std::shared_ptr<std::atomic<bool>> release_;
  std::shared_ptr<std::atomic<bool>> entered_;
};

TEST(EngineWorker, TeardownWithAChildIsBoundedEvenWhenTheTransformThreadIsStuck) {
  testing::reset_engine_settings();
  Rig rig;
  auto child = std::make_shared<RecordingChild>();
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto entered = std::make_shared<std::atomic<bool>>(false);
  rig.feed(kBlockSize);
  auto worker = spawn_transform_thread(
      rig.inputs(std::make_unique<StuckTransform>(child, release, entered), kind::SidecarPassthrough{}));
  ASSERT_TRUE(worker.has_value());
  // Without this wait, teardown might stop the thread before it took the block, and nothing would
  // be stuck.
  ASSERT_TRUE(wait_until([&] { return entered->load(); }));

  const auto started = std::chrono::steady_clock::now();
  worker->teardown();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(child->killed.load());
  EXPECT_EQ(child->allowance_ms.load(), 500);
  EXPECT_GE(took, 450ms);  // it waited for the joiner's allowance...
  EXPECT_LT(took, 10s);    // ...and no longer (generous for slow machines)

  // The joiner finishes by itself once the thread ends; no fault was sent.
  release->store(true);
  // A use count of 1 means that the test holds the last reference: the stuck transform, which owns
  // another, has been destroyed. The fault check has to come after this, when the thread can no
  // longer send one.
  EXPECT_TRUE(wait_until([&] { return child.use_count() == 1; }));
  EXPECT_FALSE(rig.requests.receiver.try_recv().has_value());
}

TEST(EngineWorker, WithoutAJoinerTheStuckThreadIsLeftDetached) {
  testing::reset_engine_settings();
  Rig rig;
  auto child = std::make_shared<RecordingChild>();
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto entered = std::make_shared<std::atomic<bool>>(false);
  rig.feed(kBlockSize);
  FailingThreadStarter threads;
  auto worker = spawn_transform_thread(
      rig.inputs(std::make_unique<StuckTransform>(child, release, entered), kind::SidecarPassthrough{}),
      threads.starter());
  ASSERT_TRUE(worker.has_value());
  ASSERT_TRUE(wait_until([&] { return entered->load(); }));
  // Armed by thread name, after the transform thread has started, so the joiner's start during
  // teardown is the one that fails.
  threads.fail_next("quorvane-worker-joiner");
  const auto started = std::chrono::steady_clock::now();
  worker->teardown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms + 5s);
  EXPECT_TRUE(child->killed.load());
  release->store(true);
  // The detached thread still owns the transform and has to free it by itself. Waiting for that
  // also keeps the thread from running on into later tests.
  EXPECT_TRUE(wait_until([&] { return child.use_count() == 1; }));
}

}  // namespace
}  // namespace quorvane::engine

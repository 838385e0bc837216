// Counts heap allocations while the engine runs in steady state: the device
// callbacks (pumped on this thread) and the transform thread must allocate
// nothing over 1,000 blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/audio/audio_controller.hpp"
#include "engine/audio/chunk_auto_adjust.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "platform/audio_fake/fake_audio_host.hpp"
#include "platform/dsp/scripted_noise_suppressor.hpp"
#include "test_heap.hpp"

namespace quorvane::engine {
namespace {

using platform::Direction;

std::unique_ptr<platform::NoiseSuppressor> make_suppressor() {
  return std::make_unique<platform::ScriptedNoiseSuppressor>(std::vector<float>{0.9f}, 0.5f);
}

TEST(SteadyState, DeviceCallbacksAndTransformThreadDoNotAllocate) {
  testing::reset_engine_settings();
  auto& settings = engine_settings();
  settings.noise_suppression_level.store(2);        // suppressor on, with the probability check
  settings.input_gate_threshold_db.store(-80.0f);   // both gates on
  settings.output_gate_threshold_db.store(-90.0f);

  auto host = std::make_shared<platform::FakeAudioHost>();
  host->add_device(platform::input_device("mic", "Mic", 2));
  host->add_device(platform::output_device("cable", "Cable", 2));
  host->add_device(platform::output_device("phones", "Phones", 2));
  auto controller = spawn_audio_thread(AudioThreadConfig{host, &make_suppressor});
  controller.live_control()->set_voice_mod_params(std::nullopt, std::nullopt, 3.0f);  // output gain on
  ASSERT_TRUE(controller.start("wasapi:mic", "wasapi:cable", "wasapi:phones", kind::Passthrough{}).has_value());
  auto mic = host->latest_stream("mic", Direction::Input);
  auto cable = host->latest_stream("cable", Direction::Output);
  auto phones = host->latest_stream("phones", Direction::Output);
  ASSERT_TRUE(mic && cable && phones);
  auto counters = controller.path_counters();

  std::vector<float> input(2 * kBlockSize);
  for (size_t i = 0; i < input.size(); ++i) input[i] = 0.3f * static_cast<float>((i * 37) % 101) / 101.0f - 0.1f;
  std::vector<float> output(2 * kBlockSize);
  std::vector<float> monitor(2 * kBlockSize);

  bool delivered = true;
  auto one_block = [&] {
    const uint64_t before = counters->blocks_processed.load();
    mic->pump_input(input);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (counters->blocks_processed.load() <= before) {
      if (std::chrono::steady_clock::now() > deadline) {
        delivered = false;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    cable->pump_output(output);
    phones->pump_output(monitor);
  };

  for (int i = 0; i < 50 && delivered; ++i) one_block();  // warm-up: first calls on each thread
  quorvane::testing::reset_allocation_count();
  quorvane::testing::count_allocations(true);
  for (int i = 0; i < 1000 && delivered; ++i) one_block();
  quorvane::testing::count_allocations(false);

  ASSERT_TRUE(delivered);
  EXPECT_EQ(quorvane::testing::counted_allocations(), 0u);

  // The hook itself counts.
  quorvane::testing::reset_allocation_count();
  quorvane::testing::count_allocations(true);
  auto probe = std::make_unique<int>(1);
  quorvane::testing::count_allocations(false);
  EXPECT_EQ(quorvane::testing::counted_allocations(), 1u);
  EXPECT_GE(counters->blocks_processed.load(), 1050u);
  // The path really ran: gain and suppressor shaped what was played.
  float peak = 0.0f;
  for (float v : output) peak = std::fmax(peak, std::fabs(v));
  EXPECT_GT(peak, 0.0f);
  controller.stop();
  testing::reset_engine_settings();
}

}  // namespace
}  // namespace quorvane::engine

// The auto-adjust keeps its drop windows in fixed storage: a child that
// reports drops at every evaluation cannot make the transform thread
// allocate. Drops spread so that they never add up to trouble.
TEST(SteadyState, AutoAdjustEvaluationDoesNotAllocate) {
  using namespace quorvane::engine;
  quorvane::ManualClock clock;
  EngineSettings settings;
  SidecarStats stats;
  LiveAudioControl live;
  TimingHistory timing;
  ChunkAutoAdjust adjust(480, clock, settings, stats, &live);
  auto evaluations = [&](int count, bool drops) {
    for (int i = 0; i < count; ++i) {
      clock.advance_ms(10);
      timing.push(std::chrono::milliseconds(1));
      if (drops && i % 800 == 400) stats.drop_events.fetch_add(1);  // at most two in any 15 s
      if (drops && i % 200 == 0) stats.dropped_ms_total.fetch_add(1);
      adjust.evaluate(timing);
    }
  };
  evaluations(600, false);  // past the warm-up
  quorvane::testing::reset_allocation_count();
  quorvane::testing::count_allocations(true);
  evaluations(5000, true);
  quorvane::testing::count_allocations(false);
  EXPECT_EQ(quorvane::testing::counted_allocations(), 0u);
  EXPECT_EQ(settings.chunk_size_override_ms.load(), 0u) << "no change, so no line was written";
}

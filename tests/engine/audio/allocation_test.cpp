// Counts heap allocations while the engine runs in steady state: the device
// callbacks (pumped on this thread) and the transform thread must allocate
// nothing over 1,000 blocks. The control threads (the audio thread, the
// diagnostics writer) may, and on a loaded machine they may still be busy
// with the start while the blocks run: theirs are not counted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "common/diag.hpp"
#include "engine/audio/audio_controller.hpp"
#include "engine/audio/chunk_auto_adjust.hpp"
#include "engine/audio/device_callbacks.hpp"
#include "engine/audio/fill_control.hpp"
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

// The first callback on a device thread joins the Pro Audio class and posts
// its line as a record: nothing is formatted or allocated on that thread.
TEST(SteadyState, TheFirstCallbackOnAThreadPostsItsLineWithoutAllocating) {
  testing::reset_engine_settings();
  std::vector<std::string> lines;
  diag::set_observer([&](std::string_view line) { lines.emplace_back(line); });
  auto host = std::make_shared<platform::FakeAudioHost>();
  Ring capture = make_ring(4 * kBlockSize);
  InputCallbackState state;
  state.host = host;
  state.level = std::make_shared<AtomicF32>();
  state.capture = std::move(capture.producer);
  state.channels = 2;
  std::vector<float> input(2 * kBlockSize, 0.25f);
  ProAudioLog log;  // this test's own, so that the success line is logged here
  uint64_t allocations = 0;
  std::thread device([&] {
    quorvane::testing::AllocationCounter counter;
    join_pro_audio_class(*host, log);
    input_callback(state, input);
    input_callback(state, input);
    allocations = counter.count();
  });
  device.join();
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(host->pro_audio_calls(), 1u);
  EXPECT_TRUE(lines.empty()) << "the line waits as a record";
  diag::drain_realtime();
  diag::set_observer(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"[quorvane] mmcss: device callbacks joined the \"Pro Audio\" task class"});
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
  // The transform thread's allocations count, as do this thread's, where the
  // device callbacks run.
  const ThreadStarter watching_transform = [](const std::string& name, std::function<void()> body) {
    const bool transform = name == "quorvane-transform";
    return spawn_named_thread(name, [transform, body = std::move(body)] {
      if (transform) quorvane::testing::watch_this_thread();
      body();
    });
  };
  quorvane::testing::watch_this_thread();
  auto controller = spawn_audio_thread(
      AudioThreadConfig{.host = host, .make_noise_suppressor = &make_suppressor, .start_thread = watching_transform});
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
  // Blocks played with sound in them: one may be silent where the output ran
  // dry (a loaded machine, a sanitizer), and primes again.
  size_t sounding = 0;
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
    float peak = 0.0f;
    for (float v : output) peak = std::fmax(peak, std::fabs(v));
    if (peak > 0.0f) ++sounding;
  };

  for (int i = 0; i < 50 && delivered; ++i) one_block();  // warm-up: first calls on each thread
  using quorvane::testing::CountedThreads;
  quorvane::testing::reset_allocation_count();
  quorvane::testing::count_allocations(true, CountedThreads::Watched);
  for (int i = 0; i < 1000 && delivered; ++i) one_block();
  quorvane::testing::count_allocations(false);

  ASSERT_TRUE(delivered);
  EXPECT_EQ(quorvane::testing::counted_allocations(), 0u);

  // The hook itself counts, on the threads watched only.
  std::atomic<bool> go{false};
  std::thread unwatched([&] {
    while (!go.load()) std::this_thread::yield();
    auto elsewhere = std::make_unique<int>(2);
  });
  quorvane::testing::reset_allocation_count();
  quorvane::testing::count_allocations(true, CountedThreads::Watched);
  auto probe = std::make_unique<int>(1);
  go.store(true);
  unwatched.join();
  quorvane::testing::count_allocations(false);
  EXPECT_EQ(quorvane::testing::counted_allocations(), 1u);
  EXPECT_GE(counters->blocks_processed.load(), 1050u);
  // The path really ran: what was played carried the input, through the
  // gain and the suppressor, block after block.
  EXPECT_GT(sounding, 525u) << "of 1050 blocks played";
  controller.stop();
  testing::reset_engine_settings();
}

}  // namespace
}  // namespace quorvane::engine

namespace quorvane::engine {
namespace {

// The auto-adjust on a manual clock, evaluated once per 10 ms block whose
// transform call took 1 ms.
struct AutoAdjustRig {
  ManualClock clock;
  EngineSettings settings;
  SidecarStats stats;
  LiveAudioControl live;
  TimingHistory timing;
  ChunkAutoAdjust adjust{480, clock, settings, stats, &live};

  void block() {
    clock.advance_ms(10);
    timing.push(std::chrono::milliseconds(1));
    adjust.evaluate(timing);
  }
  void blocks_for_ms(int ms) {
    for (int t = 0; t < ms; t += 10) block();
  }
};

// The auto-adjust keeps its drop windows in fixed storage: a child that
// reports drops at every evaluation cannot make the transform thread
// allocate. Drops spread so that they never add up to trouble.
TEST(SteadyState, AutoAdjustEvaluationDoesNotAllocate) {
  AutoAdjustRig rig;
  auto evaluations = [&](int count, bool drops) {
    for (int i = 0; i < count; ++i) {
      if (drops && i % 800 == 400) rig.stats.drop_events.fetch_add(1);  // at most two in any 15 s
      if (drops && i % 200 == 0) rig.stats.dropped_ms_total.fetch_add(1);
      rig.block();
    }
  };
  evaluations(600, false);  // past the warm-up
  quorvane::testing::reset_allocation_count();
  quorvane::testing::count_allocations(true);
  evaluations(5000, true);
  quorvane::testing::count_allocations(false);
  EXPECT_EQ(quorvane::testing::counted_allocations(), 0u);
  EXPECT_EQ(rig.settings.chunk_size_override_ms.load(), 0u) << "no change, so no line was written";
}

// A change of chunk size, with its line, allocates nothing either: the user's
// pick, a bump on trouble, a step back down once calm. The lines come out
// when a control thread drains the records.
TEST(SteadyState, AutoAdjustChangesPostTheirLinesWithoutAllocating) {
  AutoAdjustRig rig;
  std::vector<std::string> lines;
  diag::set_observer([&](std::string_view line) {
    if (line.starts_with("[quorvane] auto-adjust:")) lines.emplace_back(line);
  });
  rig.blocks_for_ms(6000);  // past the warm-up

  quorvane::testing::reset_allocation_count();
  quorvane::testing::count_allocations(true);
  rig.settings.chunk_size_changed_at_ms.store(rig.clock.wall_ms());  // the user picks a size
  rig.blocks_for_ms(91'000);                                        // past the pause that follows
  rig.stats.drop_events.fetch_add(3);                               // trouble
  rig.block();
  const uint32_t bumped = rig.settings.chunk_size_override_ms.load();
  const std::optional<uint32_t> posted = rig.live.take_chunk_ms();
  rig.blocks_for_ms(45'000);  // calm
  quorvane::testing::count_allocations(false);

  EXPECT_EQ(quorvane::testing::counted_allocations(), 0u);
  EXPECT_EQ(bumped, 800u);
  EXPECT_EQ(posted, 800u);
  EXPECT_EQ(rig.settings.chunk_size_override_ms.load(), 480u);
  EXPECT_TRUE(lines.empty()) << "the lines wait as records";
  diag::drain_realtime();
  diag::set_observer(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[quorvane] auto-adjust: user picked chunk_ms 480 — new baseline (was 480); pausing "
                       "auto-adjust for 90 s",
                       "[quorvane] auto-adjust: sidecar reported 3 input-backlog drop event(s) in last 15 s — "
                       "bumping chunk_ms 480 → 800",
                       "[quorvane] auto-adjust: load calm for 30+ s — stepping chunk_ms 800 → 480 (baseline 480)"}));
}

// The fill control with its resampler engaged (the output ran dry once, as a
// slower input clock makes it) and its trims: nothing allocates either.
TEST(SteadyState, FillControlResamplingAndTrimmingDoNotAllocate) {
  using namespace quorvane::engine;
  auto pacing = std::make_shared<PathPacing>();
  pacing->block_frames.store(kBlockSize);
  pacing->granted_request.store(kBlockSize);
  auto resampler = quorvane::platform::VariableResampler::create();
  ASSERT_TRUE(resampler.has_value());
  OutputFillControl fill(kBlockSize, 96, pacing, std::move(*resampler));
  Ring ring = make_ring(kEngineRingSamples);
  AudioPathCounters counters;
  std::vector<float> block(kBlockSize), played(kBlockSize);
  for (size_t i = 0; i < block.size(); ++i) block[i] = std::sin(static_cast<float>(i) * 0.05f) * 0.5f;
  auto blocks = [&](int count, int pulls_per_block) {
    for (int i = 0; i < count; ++i) {
      fill.push(block, ring.producer, &counters);
      for (int p = 0; p < pulls_per_block; ++p) ring.consumer.pop_slice(played);
    }
  };
  pacing->reprimes.fetch_add(1);  // engages the drift loop
  blocks(200, 1);
  quorvane::testing::reset_allocation_count();
  quorvane::testing::count_allocations(true);
  blocks(1000, 1);
  blocks(60, 0);  // nobody reads: the fill grows and is trimmed
  blocks(200, 1);
  quorvane::testing::count_allocations(false);
  EXPECT_EQ(quorvane::testing::counted_allocations(), 0u);
  EXPECT_NE(pacing->resampler_delay.load(), 0u) << "the resampler carried the stream";
  EXPECT_GT(counters.output_trimmed.load(), 0u);
}

}  // namespace
}  // namespace quorvane::engine

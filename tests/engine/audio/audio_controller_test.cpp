// The audio thread and its controller, end to end on the fake host.
#include "engine/audio/audio_controller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine_fixture.hpp"
#include "failing_thread_starter.hpp"
#include "platform/audio_fake/simulated_clocks.hpp"
#include "platform/dsp/scripted_noise_suppressor.hpp"

namespace quorvane::engine {
namespace {

using platform::ConfigRange;
using platform::Direction;
using platform::SampleFormat;
using quorvane::testing::DiagLines;
using quorvane::testing::FailingThreadStarter;
using testing::EngineFixture;
using testing::wait_until;

std::vector<float> numbered_block(size_t block_index) {
  std::vector<float> block(kBlockSize);
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<float>(block_index * kBlockSize + i + 1) / 65536.0f;
  }
  return block;
}

class StereoCable : public EngineFixture {
  uint16_t output_channels() const override { return 2; }
};

// The output waits until the ring holds a block plus its largest request,
// starts from the newest of what queued meanwhile, then plays every sample in
// order without a gap; what is still queued at the end plays out.
TEST_F(StereoCable, PassthroughPlaysEveryInputSampleInOrderAfterLeadingZeros) {
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(controller_.status(), EngineRuntimeState::running());

  std::vector<float> played = play(300);  // before any input: silence
  std::vector<float> sent;
  for (size_t b = 0; b < 12; ++b) {
    auto block = numbered_block(b);
    sent.insert(sent.end(), block.begin(), block.end());
    feed_block(block, b % 2 ? 160 : 480);
    // Output buffers of another size than a block.
    for (size_t frames : {200, 200, 80}) {
      auto out = play(frames);
      played.insert(played.end(), out.begin(), out.end());
    }
  }
  size_t lead = 0;
  while (lead < played.size() && played[lead] == 0.0f) ++lead;
  EXPECT_GE(lead, 300u);
  ASSERT_LT(lead, played.size());
  // Sample k of the input is (k + 1) / 65536: the first one played says
  // where the output started.
  const auto first = static_cast<size_t>(std::lround(played[lead] * 65536.0f)) - 1;
  EXPECT_LT(first, 2 * kBlockSize);
  const size_t heard = played.size() - lead;
  ASSERT_LT(first + heard, sent.size());
  auto rest = play(sent.size() - first - heard);
  played.insert(played.end(), rest.begin(), rest.end());
  std::vector<float> after(played.begin() + static_cast<long>(lead), played.end());
  EXPECT_EQ(after, std::vector<float>(sent.begin() + static_cast<long>(first), sent.end()));
  controller_.stop();
  EXPECT_EQ(controller_.status(), EngineRuntimeState::stopped());
  EXPECT_EQ(host_->open_stream_count(), 0u);
}

TEST_F(EngineFixture, HardClipClipsTheBlock) {
  ASSERT_TRUE(start(kind::TestHardClip{0.05f}).has_value());
  std::vector<float> block(kBlockSize);
  for (size_t i = 0; i < block.size(); ++i) block[i] = std::sin(static_cast<float>(i) * 0.05f) * 0.8f;
  feed_block(block);
  auto out = play(kBlockSize);
  for (size_t i = 0; i < block.size(); ++i) {
    ASSERT_EQ(out[i], std::fmax(-0.05f, std::fmin(block[i], 0.05f))) << i;
  }
  EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.05f);
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), -0.05f);
}

TEST_F(EngineFixture, LevelsFollowThePeaksWithinOneAndReadZeroAfterStop) {
  ASSERT_TRUE(start().has_value());
  std::vector<float> block(kBlockSize, 0.1f);
  block[100] = -0.6f;
  feed_block(block, kBlockSize);  // one device buffer: the level is its peak
  EXPECT_EQ(controller_.input_level(), 0.6f);
  play(kBlockSize);
  EXPECT_EQ(controller_.output_level(), 0.6f);

  block[100] = 4.0f;
  feed_block(block, kBlockSize);
  EXPECT_EQ(controller_.input_level(), 1.0f);
  play(kBlockSize);
  EXPECT_EQ(controller_.output_level(), 1.0f);

  controller_.stop();
  EXPECT_EQ(controller_.input_level(), 0.0f);
  EXPECT_EQ(controller_.output_level(), 0.0f);
}

TEST_F(EngineFixture, TheHealthRecordsLastBlockTimeAdvances) {
  ASSERT_TRUE(start().has_value());
  auto health = controller_.health();
  health->last_block_ms.store(1);
  feed_block(std::vector<float>(kBlockSize, 0.0f));
  EXPECT_GT(health->last_block_ms.load(), 1'600'000'000'000ULL);
}

TEST_F(EngineFixture, DropsAreCountedOnTheAudioPathAndLoggedWhenTheRunEnds) {
  ASSERT_TRUE(start().has_value());
  // Nobody plays the output: the processed ring (4800) is full after ten
  // blocks and the eleventh is dropped whole, not cut short.
  std::vector<float> block(kBlockSize, 0.125f);
  for (int i = 0; i < 11; ++i) feed_block(block, kBlockSize);
  EXPECT_EQ(controller_.path_counters()->output_trimmed.load(), kBlockSize);
  EXPECT_EQ(controller_.path_counters()->processed_dropped.load(), 0u);
  DiagLines log;
  controller_.stop();
  EXPECT_EQ(log.count_prefix("[quorvane] audio run kept its delay by dropping 0 captured and 480 processed samples"),
            1u);
}

TEST_F(EngineFixture, StopWhileStoppedStillReplies) {
  controller_.stop();
  controller_.stop();
  EXPECT_EQ(controller_.status(), EngineRuntimeState::stopped());
}

TEST_F(EngineFixture, ASecondStartReplacesTheRunningEngine) {
  ASSERT_TRUE(start().has_value());
  auto first_mic = mic();
  ASSERT_TRUE(start(kind::TestHardClip{0.5f}).has_value());
  EXPECT_TRUE(first_mic->closed());
  EXPECT_NE(mic(), first_mic);
  EXPECT_EQ(host_->open_stream_count(), 2u);
  EXPECT_EQ(controller_.status(), EngineRuntimeState::running());
}

TEST_F(EngineFixture, StartLogsTheTransformAndAnAlternateConfig) {
  auto spec = platform::input_device("usb", "USB Mic", 2);
  spec.default_input = platform::StreamConfig{SampleFormat::I16, 2, 44100, {}};
  spec.input_ranges = {ConfigRange{SampleFormat::I16, 2, 44100, 44100, {}}, platform::f32_range(2, 8000, 192000)};
  host_->add_device(spec);
  DiagLines log;
  ASSERT_TRUE(controller_.start("wasapi:usb", "wasapi:cable", std::nullopt, kind::TestHardClip{0.05f}).has_value());
  auto stream = host_->latest_stream("usb", Direction::Input);
  EXPECT_EQ(stream->settings().channels, 2);
  EXPECT_EQ(stream->settings().sample_rate, 48000u);
  EXPECT_TRUE(
      log.contains("[quorvane] input `USB Mic`: default config (I16 @ 44100 Hz) not f32/48 kHz — selected an "
                   "alternate supported f32 config at 48 kHz"));
  EXPECT_TRUE(log.contains("[quorvane] transform host: test-hard-clip"));
  EXPECT_TRUE(log.contains("[quorvane] transform host: test-hard-clip (TestHardClip { threshold: 0.05 })"));
}

// Every start failure: its display text as reply and status, nothing open.
TEST_F(EngineFixture, StartFailures) {
  struct Case {
    const char* what;
    std::function<void(platform::FakeAudioHost&)> arrange;
    std::string input = "wasapi:mic";
    std::string output = "wasapi:cable";
    AudioError::Kind kind;
    std::string text;
    std::string thread_that_cannot_start = "";
  };
  auto cable_44k = [](platform::FakeAudioHost& h, std::vector<ConfigRange> ranges) {
    auto spec = platform::output_device("cable44", "Speakers 44k");
    spec.default_output = platform::StreamConfig{SampleFormat::F32, 2, 44100, {}};
    spec.output_ranges = std::move(ranges);
    h.add_device(spec);
  };
  const std::vector<Case> cases = {
      {"unknown input id", [](auto&) {}, "wasapi:nothing", "wasapi:also-nothing", AudioError::Kind::DeviceNotFound,
       "input device not found for id `wasapi:nothing`"},
      {"unknown output id", [](auto&) {}, "wasapi:mic", "wasapi:nothing", AudioError::Kind::DeviceNotFound,
       "output device not found for id `wasapi:nothing`"},
      {"output with f32 only at 44.1 kHz", [&](auto& h) { cable_44k(h, {platform::f32_range(2, 44100, 44100)}); },
       "wasapi:mic", "wasapi:cable44", AudioError::Kind::UnsupportedConfig,
       "device `Speakers 44k` advertises no config that supports 48 kHz (resampling is deferred); default was F32 @ "
       "44100 Hz"},
      {"output with f32 at 44.1 kHz and I16 at 48 kHz",
       [&](auto& h) {
         cable_44k(h, {platform::f32_range(2, 44100, 44100), ConfigRange{SampleFormat::I16, 2, 48000, 48000, {}}});
       },
       "wasapi:mic", "wasapi:cable44", AudioError::Kind::UnsupportedConfig,
       "device `Speakers 44k` advertises f32 and 48 kHz separately but never on the same config (resampling is "
       "deferred); default was F32 @ 44100 Hz"},
      {"host cannot list devices", [](auto& h) { h.fail_enumeration("AUDCLNT_E_SERVICE_NOT_RUNNING"); }, "wasapi:mic",
       "wasapi:cable", AudioError::Kind::Host, "audio host error: input enumeration: AUDCLNT_E_SERVICE_NOT_RUNNING"},
      {"default output config unreadable (found by its exact id among the outputs)",
       [](auto& h) { h.fail_default_config("cable", Direction::Output, "device invalidated"); }, "wasapi:mic",
       "wasapi:cable", AudioError::Kind::ConfigQuery,
       "could not query default device config: output: device invalidated"},
      {"input ranges unreadable", [](auto& h) { h.fail_supported_configs("mic", Direction::Input, "E_POINTER"); },
       "wasapi:mic", "wasapi:cable", AudioError::Kind::ConfigQuery,
       "could not query default device config: could not enumerate supported input configs: E_POINTER"},
      {"output ranges unreadable", [](auto& h) { h.fail_supported_configs("cable", Direction::Output, "E_POINTER"); },
       "wasapi:mic", "wasapi:cable", AudioError::Kind::ConfigQuery,
       "could not query default device config: could not enumerate supported output configs: E_POINTER"},
      {"input reports 0 channels", [](auto& h) { h.add_device(platform::input_device("zero", "Zero Mic", 0)); },
       "wasapi:zero", "wasapi:cable", AudioError::Kind::StreamBuild,
       "failed to build audio stream: device `Zero Mic` reports 0 channels"},
      {"input stream build fails", [](auto& h) { h.fail_build("mic", Direction::Input, "device busy"); }, "wasapi:mic",
       "wasapi:cable", AudioError::Kind::StreamBuild, "failed to build audio stream: device busy"},
      {"output stream build fails", [](auto& h) { h.fail_build("cable", Direction::Output, "exclusive mode"); },
       "wasapi:mic", "wasapi:cable", AudioError::Kind::StreamBuild, "failed to build audio stream: exclusive mode"},
      {"input play fails", [](auto& h) { h.fail_play("mic", Direction::Input, "AUDCLNT_E_DEVICE_INVALIDATED"); },
       "wasapi:mic", "wasapi:cable", AudioError::Kind::StreamStart,
       "failed to start audio stream: AUDCLNT_E_DEVICE_INVALIDATED"},
      {"output play fails", [](auto& h) { h.fail_play("cable", Direction::Output, "no access"); }, "wasapi:mic",
       "wasapi:cable", AudioError::Kind::StreamStart, "failed to start audio stream: no access"},
      {"transform thread cannot be started", [](auto&) {}, "wasapi:mic", "wasapi:cable", AudioError::Kind::Host,
       "audio host error: failed to spawn quorvane-transform thread: Resource temporarily unavailable (os error 11)",
       "quorvane-transform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto host = std::make_shared<platform::FakeAudioHost>();
    // A microphone that delivers a loud buffer as soon as it plays: the input
    // meter shows it, and a start that fails later puts the meter back to 0.
    auto mic = platform::input_device("mic", "Microphone (USB)");
    mic.delivered_on_play = std::vector<float>(kBlockSize, 0.5f);
    host->add_device(std::move(mic));
    host->add_device(platform::output_device("cable", "CABLE Input"));
    c.arrange(*host);
    FailingThreadStarter threads;
    if (!c.thread_that_cannot_start.empty()) threads.fail_next(c.thread_that_cannot_start);
    auto controller = spawn_audio_thread(AudioThreadConfig{host, nullptr, threads.starter()});
    auto result = controller.start(c.input, c.output, std::nullopt, kind::Passthrough{});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().display(), c.text);
    EXPECT_EQ(controller.status(), EngineRuntimeState::failed(c.text));
    EXPECT_EQ(host->open_stream_count(), 0u);
    EXPECT_EQ(controller.input_level(), 0.0f);
    if (c.input == "wasapi:nothing") {
      EXPECT_EQ(host->listing_calls(Direction::Output), 0u);
    }
  }
}

// A start that fails at the output's play step, after the input started and
// with Listen In built, releases what it built in the reverse order of
// building: the Listen In stream, the output, then the input.
TEST_F(EngineFixture, AFailedStartReleasesWhatItBuiltInTheReverseOrder) {
  host_->add_device(platform::output_device("phones", "Headphones"));
  host_->fail_play("cable", Direction::Output, "no access");
  ASSERT_FALSE(start(kind::Passthrough{}, "wasapi:phones").has_value());
  auto monitor = host_->latest_stream("phones", Direction::Output);
  ASSERT_TRUE(mic() && cable() && monitor);
  EXPECT_NE(monitor->close_order(), 0u);
  EXPECT_LT(monitor->close_order(), cable()->close_order());
  EXPECT_LT(cable()->close_order(), mic()->close_order());
  EXPECT_EQ(host_->open_stream_count(), 0u);
}

TEST_F(EngineFixture, TheControllerKeepsServingAfterTheTransformThreadCouldNotStart) {
  ASSERT_TRUE(start().has_value());
  threads_.fail_next("quorvane-transform");
  auto failed = start();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(host_->open_stream_count(), 0u);
  ASSERT_TRUE(start().has_value());
  feed_block(numbered_block(0));
  EXPECT_EQ(play(kBlockSize), numbered_block(0));
}

TEST_F(EngineFixture, AStreamErrorEndsTheRunAndOnlyTheFirstFaultIsKept) {
  struct Case {
    Direction first;
    std::string status;
  };
  for (const Case& c : {Case{Direction::Input, "input stream error: The audio device has been unplugged."},
                        Case{Direction::Output, "output stream error: The audio device has been unplugged."}}) {
    ASSERT_TRUE(start().has_value());
    auto first = c.first == Direction::Input ? mic() : cable();
    auto second = c.first == Direction::Input ? cable() : mic();
    DiagLines log;
    ASSERT_TRUE(first->raise_error("The audio device has been unplugged."));
    (void)second->raise_error("second fault of the same run");  // may already be closed
    ASSERT_TRUE(wait_until([&] { return controller_.status().kind == EngineRuntimeState::Failed; }));
    EXPECT_EQ(controller_.status(), EngineRuntimeState::failed(c.status));
    // A request queued behind both faults: they have all been handled.
    ASSERT_TRUE(controller_.set_monitoring_device(std::nullopt).has_value());
    EXPECT_EQ(controller_.status(), EngineRuntimeState::failed(c.status));
    EXPECT_TRUE(first->closed());
    EXPECT_TRUE(second->closed());
    EXPECT_EQ(host_->open_stream_count(), 0u);
    EXPECT_EQ(controller_.input_level(), 0.0f);
    EXPECT_TRUE(log.contains("[quorvane] " + c.status));
  }
}

TEST_F(EngineFixture, WithTheAudioThreadGoneTheControllerIsUnavailable) {
  // A starter that drops the thread's body unrun: as if the audio thread had
  // already ended.
  AudioThreadConfig config{host_, nullptr};
  config.start_thread = [](const std::string&,
                           const std::function<void()>&) -> std::expected<std::thread, std::string> {
    return std::thread([] {});
  };
  auto controller = spawn_audio_thread(std::move(config));
  auto result = controller.start("wasapi:mic", "wasapi:cable", std::nullopt, kind::Passthrough{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "audio controller is unavailable");
  EXPECT_EQ(host_->open_stream_count(), 0u);
  controller.stop();  // returns
  auto swap = controller.set_monitoring_device(std::nullopt);
  ASSERT_FALSE(swap.has_value());
  EXPECT_EQ(swap.error().kind, AudioError::Kind::StreamBuild);
  EXPECT_EQ(controller.status(), EngineRuntimeState::stopped());
}

TEST_F(EngineFixture, DroppingTheControllerShutsTheThreadDownAndClosesTheStreams) {
  {
    auto controller = spawn_audio_thread(AudioThreadConfig{host_, nullptr});
    ASSERT_TRUE(controller.start("wasapi:mic", "wasapi:cable", std::nullopt, kind::Passthrough{}).has_value());
    EXPECT_EQ(host_->open_stream_count(), 2u);
  }
  EXPECT_TRUE(wait_until([&] { return host_->open_stream_count() == 0; }));
}

std::unique_ptr<platform::NoiseSuppressor> make_halving_suppressor() {
  return std::make_unique<platform::ScriptedNoiseSuppressor>(std::vector<float>{1.0f}, 0.5f);
}

TEST_F(EngineFixture, TheLocalSuppressorRunsForBuiltInKinds) {
  auto controller = spawn_audio_thread(AudioThreadConfig{
      .host = host_, .make_noise_suppressor = &make_halving_suppressor, .output_margin = 0, .clock = &clock_});
  engine_settings().noise_suppression_level.store(1);
  ASSERT_TRUE(controller.start("wasapi:mic", "wasapi:cable", std::nullopt, kind::Passthrough{}).has_value());
  const uint64_t before = controller.path_counters()->blocks_processed.load();
  auto block = numbered_block(3);
  ASSERT_TRUE(mic()->pump_input(block));
  ASSERT_TRUE(wait_until([&] { return controller.path_counters()->blocks_processed.load() > before; }));
  auto out = play(kBlockSize);
  for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(out[i], block[i] * 0.5f);
}

// The latency readout adds what the input device says its newest frame's age
// is, what waits in the rings (the capture backlog, the processed ring as the
// output device sees it) and what the output device says it has yet to play.
// The pacing's clock stands still here, so the output's last request counts
// whole as not played yet: after each push the ring holds the block and the
// request taken just before it, 20 ms.
TEST_F(EngineFixture, TheLatencyAddsTheDevicesReportedLatenciesAndWhatTheRingsHold) {
  struct Case {
    int64_t capture_us;
    int64_t playback_us;
    size_t capture_backlog;  // samples left in the capture ring after each block
    float expected_ms;
  };
  int run = 0;
  for (const Case& c : {Case{4000, 6000, 0, 30.0f}, Case{15000, 25000, 0, 60.0f}, Case{4000, 6000, 240, 35.0f}}) {
    SCOPED_TRACE(::testing::Message() << c.capture_us << " + " << c.playback_us << " us, backlog "
                                      << c.capture_backlog);
    const std::string mic_name = "timed_mic" + std::to_string(run), cable_name = "timed_cable" + std::to_string(run);
    ++run;
    auto mic_spec = platform::input_device(mic_name, "Timed Mic");
    mic_spec.timing.latency = std::chrono::microseconds(c.capture_us);
    auto cable_spec = platform::output_device(cable_name, "Timed Cable");
    cable_spec.timing.latency = std::chrono::microseconds(c.playback_us);
    host_->add_device(mic_spec);
    host_->add_device(cable_spec);
    ASSERT_TRUE(controller_.start("wasapi:" + mic_name, "wasapi:" + cable_name, std::nullopt, kind::Passthrough{}));
    EXPECT_EQ(controller_.latency_ms(), std::nullopt) << "nothing is known before the devices have told";
    auto input = host_->latest_stream(mic_name, Direction::Input);
    auto output = host_->latest_stream(cable_name, Direction::Output);
    ASSERT_TRUE(input && output);
    if (c.capture_backlog != 0) {
      ASSERT_TRUE(input->pump_input(std::vector<float>(c.capture_backlog, 0.1f)));
    }
    const std::vector<float> block(kBlockSize, 0.1f);
    std::vector<float> played(kBlockSize);
    for (int i = 0; i < 300; ++i) {  // long enough for the smoothed figure to settle
      const uint64_t before = blocks();
      ASSERT_TRUE(input->pump_input(block));
      ASSERT_TRUE(wait_until([&] { return blocks() > before; }));
      ASSERT_TRUE(output->pump_output(played));
    }
    const std::optional<float> latency = controller_.latency_ms();
    ASSERT_TRUE(latency.has_value());
    EXPECT_NEAR(latency.value_or(0.0f), c.expected_ms, 0.5f);
    controller_.stop();
    EXPECT_EQ(controller_.latency_ms(), std::nullopt) << "nothing is shown for a stopped engine";
  }
}

}  // namespace
}  // namespace quorvane::engine

namespace quorvane::engine {
namespace {

// Devices of a graph that runs 2048-frame periods, which the streams report
// when they are built and each callback is told: the audio thread makes its
// rings large enough for them before the streams play, so that a minute of
// a ramp comes through whole (nothing dropped, trimmed or run dry once
// started, no sample lost or repeated), and the latency readout shows
// nothing until the output has settled, then about what a sample really
// takes (a block, two periods, the gcd short, and the margin).
TEST(LongPeriodEngine, TheRingsHoldWhatA2048FramePeriodBringsAndAsksFor) {
  constexpr uint32_t kPeriod = 2048;
  testing::reset_engine_settings();
  engine_settings().noise_suppression_level.store(0);
  auto host = std::make_shared<platform::FakeAudioHost>();
  for (auto spec :
       {platform::input_device("graph_mic", "Graph Mic"), platform::output_device("graph_cable", "Graph Cable")}) {
    spec.buffering = platform::StreamBuffering{kPeriod, 0};
    spec.timing = platform::StreamTiming{std::chrono::microseconds(0), kPeriod};
    host->add_device(spec);
  }
  platform::SimulatedClocks clocks;
  AudioController controller = spawn_audio_thread(AudioThreadConfig{.host = host, .clock = &clocks});
  ASSERT_TRUE(controller.start("wasapi:graph_mic", "wasapi:graph_cable", std::nullopt, kind::Passthrough{}));
  auto mic = host->latest_stream("graph_mic", Direction::Input);
  auto cable = host->latest_stream("graph_cable", Direction::Output);
  ASSERT_TRUE(mic && cable);
  const auto counters = controller.path_counters();

  uint64_t captured = 0;
  std::vector<float> input(kPeriod), output(kPeriod);
  std::vector<float> played;
  bool delivered = true;
  clocks.add(48000, kPeriod, [&](size_t frames) {
    for (size_t i = 0; i < frames; ++i) input[i] = static_cast<float>(++captured);
    ASSERT_TRUE(mic->pump_input(input));
    // The transform thread takes every whole block before time goes on.
    delivered = delivered && wait_until([&] { return counters->blocks_processed.load() == captured / kBlockSize; });
  });
  clocks.add(48000, kPeriod, [&](size_t) {
    ASSERT_TRUE(cable->pump_output(output));
    played.insert(played.end(), output.begin(), output.end());
  });
  clocks.run_for(0.9);
  EXPECT_EQ(controller.latency_ms(), std::nullopt) << "nothing shown while the output settles";
  clocks.run_for(2.1);
  const uint64_t trimmed = counters->output_trimmed.load();
  const uint64_t reprimes = counters->output_reprimes.load();
  played.clear();
  clocks.run_for(60.0);
  ASSERT_TRUE(delivered);
  EXPECT_EQ(counters->capture_dropped.load(), 0u);
  EXPECT_EQ(counters->processed_dropped.load(), 0u);
  EXPECT_EQ(counters->capture_trimmed.load(), 0u);
  EXPECT_EQ(counters->output_trimmed.load(), trimmed);
  EXPECT_EQ(counters->output_reprimes.load(), reprimes);
  size_t breaks = 0;
  for (size_t i = 1; i < played.size(); ++i) breaks += played[i] != played[i - 1] + 1.0f;
  EXPECT_EQ(breaks, 0u) << "every sample, in order";
  ASSERT_FALSE(played.empty());
  // The clock stands at the last output callback: the newest sample played
  // was captured that long before the buffer's last frame plays.
  const double ms = (static_cast<double>(captured) - played.back() + kPeriod) / 48.0;
  const std::optional<float> shown = controller.latency_ms();
  ASSERT_TRUE(shown.has_value());
  std::printf("a sample takes %.1f ms; the readout shows %.1f ms\n", ms, shown.value_or(0.0f));
  EXPECT_LE(ms, (kBlockSize + 2 * kPeriod) / 48.0 + 5.0);
  EXPECT_NEAR(shown.value_or(0.0f), ms, 2.0);
  controller.stop();
  testing::reset_engine_settings();
}

}  // namespace
}  // namespace quorvane::engine

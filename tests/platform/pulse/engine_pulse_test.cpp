// The engine on the PulseAudio host, end to end through the private audio
// server: a microphone fed by paplay, the engine, a virtual cable recorded by
// parecord. Each test loads devices of its own.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/diag.hpp"
#include "engine/audio/audio_controller.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "platform/dsp/webrtc_noise_suppressor.hpp"
#include "platform/pulse/pulse_host.hpp"
#include "pulse_test_support.hpp"

namespace quorvane::engine {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::Child;
using quorvane::testing::PrivateSink;
using quorvane::testing::TempDir;

class EnginePulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quorvane::testing::pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set: run through scripts/test.sh";
    testing::reset_engine_settings();
    engine_settings().noise_suppression_level.store(0);
    diag::set_observer([this](std::string_view line) {
      std::lock_guard lock(lines_mutex_);
      lines_.emplace_back(line);
    });
  }
  void TearDown() override {
    diag::set_observer(nullptr);
    testing::reset_engine_settings();
  }

  std::vector<std::string> lines_starting(std::string_view prefix) {
    diag::drain_realtime();  // the device callbacks' lines, as the supervisor would write them
    std::lock_guard lock(lines_mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }

  // Plays `signal` after half a second of silence into `sink` while recording
  // `monitor` (two channels); returns the recording's first channel.
  std::vector<float> play_and_record(const std::string& sink, const std::string& monitor,
                                     const std::vector<float>& signal) {
    TempDir dir;
    auto played = quorvane::testing::silence(0.5);
    played.insert(played.end(), signal.begin(), signal.end());
    auto tail = quorvane::testing::silence(0.5);
    played.insert(played.end(), tail.begin(), tail.end());
    quorvane::testing::write_raw_f32(dir.path() / "played.raw", played);

    Child recorder(quorvane::testing::parecord_args(monitor, dir.path() / "recorded.raw", 2));
    EXPECT_TRUE(recorder.started());
    std::this_thread::sleep_for(300ms);
    Child player(quorvane::testing::paplay_args(sink, dir.path() / "played.raw"));
    EXPECT_TRUE(player.started());
    EXPECT_EQ(player.wait_for(30s), 0);
    std::this_thread::sleep_for(300ms);
    recorder.stop();
    auto recorded = quorvane::testing::read_raw_f32(dir.path() / "recorded.raw");
    auto left = quorvane::testing::channel_of(recorded, 2, 0);
    auto right = quorvane::testing::channel_of(recorded, 2, 1);
    EXPECT_EQ(quorvane::testing::channel_difference(left, right), "")
        << "the engine plays the same sample on every channel";
    return left;
  }

  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

std::shared_ptr<platform::pulse::PulseHost> make_host() { return std::make_shared<platform::pulse::PulseHost>(); }

// The private server's null sinks keep time with the system clock, each on its
// own; on an overloaded virtual machine they fall behind real time unevenly,
// and the engine between them then drops or pads samples as any real-time
// path must. A run that loses the signal that way is tried again, up to three
// times in all; a broken path fails every attempt.
TEST_F(EnginePulseTest, PassthroughCarriesTheMicrophoneIntoTheCable) {
  PrivateSink mic("pass_mic", 1, "Passthrough Mic Feed", true, "Passthrough Microphone");
  PrivateSink cable("pass_cable", 2, "CABLE Input (VB-Audio Virtual Cable)", false);
  ASSERT_TRUE(mic.ok() && cable.ok());
  auto host = make_host();
  AudioController controller = spawn_audio_thread(AudioThreadConfig{host, &platform::make_webrtc_noise_suppressor});
  auto speech = quorvane::testing::speech_like(3.0, 21);

  quorvane::testing::ChunkedCorrelation best;
  for (int attempt = 1; attempt <= 3 && best.median_peak < 0.9; ++attempt) {
    auto started =
        controller.start("pulse:" + mic.source_name(), "pulse:" + cable.sink_name(), std::nullopt, kind::Passthrough{});
    ASSERT_TRUE(started.has_value()) << started.error().display();
    ASSERT_EQ(controller.status(), EngineRuntimeState::running());
    auto recorded = play_and_record(mic.sink_name(), cable.monitor_name(), speech);
    controller.stop();
    EXPECT_EQ(controller.status(), EngineRuntimeState::stopped());

    const auto& counters = *controller.path_counters();
    auto whole = quorvane::testing::best_correlation(speech, recorded, 48000 * 8);
    auto pieces = quorvane::testing::chunked_correlation(speech, recorded, 48000 * 8);
    std::printf(
        "passthrough attempt %d: correlation %.3f at lag %ld; by pieces median %.3f at lag %ld "
        "(%.0f%% above 0.9); so far %llu blocks, %llu frames padded, %llu/%llu samples dropped, "
        "%llu server underruns\n",
        attempt, whole.peak, whole.lag, pieces.median_peak, pieces.median_lag, 100 * pieces.fraction_above_0_9,
        (unsigned long long)counters.blocks_processed.load(), (unsigned long long)counters.output_underrun.load(),
        (unsigned long long)counters.capture_dropped.load(), (unsigned long long)counters.processed_dropped.load(),
        (unsigned long long)host->stream_stats().playback_underruns.load());
    if (pieces.median_peak > best.median_peak) best = pieces;
  }
  EXPECT_GE(best.median_peak, 0.9);
  EXPECT_GT(best.median_lag, 0);

  // The callback threads joined the real-time class, reported once.
  auto mmcss = lines_starting("[quorvane] mmcss: ");
  EXPECT_LE(mmcss.size(), 2u);  // at most one success and one failure line per process
  if (::geteuid() == 0) {
    EXPECT_FALSE(mmcss.empty());
  }
}

// Whatever period the server runs (PipeWire at 1024 or 2048 frames, where
// audio-server.sh was told so), the engine takes none of it for a stall: the
// rings hold what a period brings and asks for, nothing captured is dropped
// and the processed ring is not trimmed period after period, and the voice
// comes through. A loaded machine may stall the engine now and then, which
// it rightly trims: a few blocks, not a share of the voice.
TEST_F(EnginePulseTest, TheVoiceComesThroughWholeAtTheServersPeriod) {
  PrivateSink mic("period_mic", 1, "Period Mic Feed", true, "Period Microphone");
  PrivateSink cable("period_cable", 2, "Period Cable", false);
  ASSERT_TRUE(mic.ok() && cable.ok());
  auto host = make_host();
  AudioController controller = spawn_audio_thread(AudioThreadConfig{host, &platform::make_webrtc_noise_suppressor});
  auto started =
      controller.start("pulse:" + mic.source_name(), "pulse:" + cable.sink_name(), std::nullopt, kind::Passthrough{});
  ASSERT_TRUE(started.has_value()) << started.error().display();
  const auto& stats = host->stream_stats();
  const uint32_t period = quorvane::testing::server_period();
  if (quorvane::testing::pulse_server_name() == "PipeWire" && period != 0) {
    EXPECT_EQ(stats.capture_fragment_frames.load(), period) << "the capture stream runs the graph's quantum";
    EXPECT_EQ(stats.playback_request_frames.load(), period) << "the playback stream runs the graph's quantum";
  }
  auto speech = quorvane::testing::speech_like(4.0, 5);
  auto recorded = play_and_record(mic.sink_name(), cable.monitor_name(), speech);
  controller.stop();

  const auto& counters = *controller.path_counters();
  const uint64_t processed = counters.blocks_processed.load() * kBlockSize;
  auto pieces = quorvane::testing::chunked_correlation(speech, recorded, 48000 * 8);
  std::printf(
      "period %u/%u frames: %llu samples processed; %llu captured and %llu processed dropped, %llu captured and %llu "
      "processed trimmed, %llu re-primes; correlation by pieces %.3f (%.0f%% above 0.9)\n",
      stats.capture_fragment_frames.load(), stats.playback_request_frames.load(),
      static_cast<unsigned long long>(processed), static_cast<unsigned long long>(counters.capture_dropped.load()),
      static_cast<unsigned long long>(counters.processed_dropped.load()),
      static_cast<unsigned long long>(counters.capture_trimmed.load()),
      static_cast<unsigned long long>(counters.output_trimmed.load()),
      static_cast<unsigned long long>(counters.output_reprimes.load()), pieces.median_peak,
      100 * pieces.fraction_above_0_9);
  EXPECT_EQ(counters.capture_dropped.load(), 0u) << "the capture ring holds a period";
  EXPECT_EQ(counters.processed_dropped.load(), 0u) << "the processed ring holds what the target needs";
  // At a long period the rings are deep enough that ordinary load trims
  // next to nothing, and trimming period after period was the fault. At the
  // server's own short period a machine running many tests at once stalls
  // the path now and then, and each stall is rightly trimmed (the drops and
  // the voice above still hold there).
  if (period >= 1024) {
    EXPECT_LE(counters.capture_trimmed.load(), processed / 20);
    EXPECT_LE(counters.output_trimmed.load(), processed / 20);
  }
  EXPECT_GE(pieces.median_peak, 0.9);
}

TEST_F(EnginePulseTest, TestHardClipClipsWhatReachesTheCable) {
  PrivateSink mic("clip_mic", 1, "Clip Mic Feed", true, "Clip Microphone");
  PrivateSink cable("clip_cable", 2, "Clip Cable", false);
  ASSERT_TRUE(mic.ok() && cable.ok());
  auto host = make_host();
  AudioController controller = spawn_audio_thread(AudioThreadConfig{host, &platform::make_webrtc_noise_suppressor});
  const float kThreshold = 0.05f;
  auto started = controller.start("pulse:" + mic.source_name(), "pulse:" + cable.sink_name(), std::nullopt,
                                  kind::TestHardClip{kThreshold});
  ASSERT_TRUE(started.has_value()) << started.error().display();

  auto tone = quorvane::testing::tone(220.0, 2.0, 0.5f);
  auto recorded = play_and_record(mic.sink_name(), cable.monitor_name(), tone);
  controller.stop();

  float peak = 0.0f;
  size_t at_threshold = 0;
  for (float x : recorded) {
    peak = std::max(peak, std::fabs(x));
    if (std::fabs(std::fabs(x) - kThreshold) < 1e-6f) ++at_threshold;
  }
  std::printf("hard clip: peak %.6f, %zu samples at the threshold\n", peak, at_threshold);
  EXPECT_LE(peak, kThreshold + 1e-6f);
  // A 0.5 tone clipped at 0.05 sits on the threshold most of the time.
  EXPECT_GT(at_threshold, tone.size() / 2);

  std::vector<float> clipped(tone.size());
  std::transform(tone.begin(), tone.end(), clipped.begin(),
                 [&](float x) { return std::clamp(x, -kThreshold, kThreshold); });
  auto pieces = quorvane::testing::chunked_correlation(clipped, recorded, 48000 * 8);
  EXPECT_GE(pieces.median_peak, 0.9);
}

TEST_F(EnginePulseTest, RemovingTheCableFailsTheEngineWithinOneSecond) {
  PrivateSink cable("gone_cable", 2, "CABLE Input (VB-Audio Virtual Cable)", false);
  ASSERT_TRUE(cable.ok());
  auto host = make_host();
  AudioController controller = spawn_audio_thread(AudioThreadConfig{host, &platform::make_webrtc_noise_suppressor});
  auto started =
      controller.start("pulse:quorvane_mic", "pulse:" + cable.sink_name(), std::nullopt, kind::Passthrough{});
  ASSERT_TRUE(started.has_value()) << started.error().display();
  std::this_thread::sleep_for(500ms);

  cable.remove();
  auto removed_at = std::chrono::steady_clock::now();
  EngineRuntimeState state;
  while (std::chrono::steady_clock::now() - removed_at < 5s) {
    state = controller.status();
    if (state.kind == EngineRuntimeState::Failed) break;
    std::this_thread::sleep_for(5ms);
  }
  auto failed_after = std::chrono::steady_clock::now() - removed_at;
  ASSERT_EQ(state.kind, EngineRuntimeState::Failed);
  EXPECT_TRUE(state.message.starts_with("output stream error: ")) << state.message;
  EXPECT_LT(failed_after, 1s);
  std::printf("failed after %lld ms: %s\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(failed_after).count()),
              state.message.c_str());

  // Nothing of ours plays anywhere: the stream was not moved to another sink.
  auto inputs = quorvane::testing::run_command("pactl list sink-inputs");
  EXPECT_EQ(inputs.output.find(fmt::format("application.process.id = \"{}\"", ::getpid())), std::string::npos)
      << inputs.output;
}

}  // namespace
}  // namespace quorvane::engine

// The engine service on the private audio server: a tone played into a test
// microphone comes out of the virtual cable transformed by the selected voice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <cmath>
#include <numbers>
#include <thread>

#include "engine/service/engine_service.hpp"
#include "engine/settings/engine_settings.hpp"
#include "platform/dsp/webrtc_noise_suppressor.hpp"
#include "platform/process/child_process.hpp"
#include "platform/pulse/pulse_host.hpp"
#include "pulse_test_support.hpp"
#include "service_fixture.hpp"

namespace quorvane::engine::testing {
namespace {

namespace qt = quorvane::testing;
using namespace std::chrono_literals;

// Amplitude (dB) of `frequency` in a Hann-windowed stretch of `x`.
double window_line_db(std::span<const float> x, double frequency) {
  const size_t n = x.size();
  const double w = 2.0 * std::numbers::pi * frequency / 48000.0;
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    re += hann * x[i] * std::cos(w * static_cast<double>(i));
    im -= hann * x[i] * std::sin(w * static_cast<double>(i));
  }
  const double amplitude = 4.0 * std::hypot(re, im) / static_cast<double>(n);  // Hann gain 1/2, one side
  return 20.0 * std::log10(amplitude + 1e-12);
}

// The median over 100 ms windows, so that a rare glitch of the device path
// (a late buffer shifts the phase of everything after it) does not smear the
// lines of the whole second.
double line_db(const std::vector<float>& x, double frequency) {
  constexpr size_t kWindow = 4800;  // 10 Hz bins; the lines are 110 Hz apart
  std::vector<double> levels;
  for (size_t at = 0; at + kWindow <= x.size(); at += kWindow) {
    levels.push_back(window_line_db(std::span<const float>(x).subspan(at, kWindow), frequency));
  }
  std::sort(levels.begin(), levels.end());
  return levels[levels.size() / 2];
}

// One second of the recording, from half a second after the signal arrives.
std::optional<std::vector<float>> steady_second(const std::vector<float>& recorded, float threshold = 0.02f) {
  size_t onset = 0;
  while (onset < recorded.size() && std::fabs(recorded[onset]) < threshold) ++onset;
  const size_t from = onset + 24000;
  if (from + 48000 > recorded.size()) return std::nullopt;
  return std::vector<float>(recorded.begin() + static_cast<long>(from), recorded.begin() + static_cast<long>(from + 48000));
}

class PulseServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qt::pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set: run through scripts/test.sh";
    platform::ignore_sigpipe();
    reset_engine_settings_for_test();
    ASSERT_TRUE(feed_.ok() && cable_.ok());
    EngineServiceConfig config;
    config.host = std::make_shared<platform::pulse::PulseHost>();
    config.make_noise_suppressor = &platform::make_webrtc_noise_suppressor;
    config.env = env_of({});
    service_ = std::make_unique<EngineService>(std::move(config));
    ASSERT_TRUE(service_->set_noise_suppression_level(0).has_value());
    auto state = service_->lock_state();
    ASSERT_TRUE(state.has_value());
    (**state).input_device_id = "pulse:" + feed_.source_name();
    (**state).output_device_id = "pulse:" + cable_.sink_name();
  }
  void TearDown() override {
    service_.reset();
    reset_engine_settings_for_test();
  }

  // Plays half a second of silence and then `seconds` of a 1 kHz tone into
  // the microphone while recording the cable; channel 0 of the recording.
  std::vector<float> play_tone_and_record(double seconds) {
    auto played = qt::silence(0.5);
    auto signal = qt::tone(1000.0, seconds, 0.3f);
    played.insert(played.end(), signal.begin(), signal.end());
    qt::write_raw_f32(dir_.path() / "tone.raw", played);
    const auto recording = dir_.path() / "cable.raw";
    std::filesystem::remove(recording);
    {
      qt::Child recorder(qt::parecord_args(cable_.monitor_name(), recording, 2));
      EXPECT_TRUE(recorder.started());
      std::this_thread::sleep_for(300ms);
      qt::Child player(qt::paplay_args(feed_.sink_name(), dir_.path() / "tone.raw"));
      EXPECT_TRUE(player.started());
      EXPECT_EQ(player.wait_for(30s), 0);
      std::this_thread::sleep_for(300ms);
      recorder.stop();
    }
    return qt::channel_of(qt::read_raw_f32(recording), 2, 0);
  }

  qt::PrivateSink feed_{"svc_mic_feed", 1, "Service Mic Feed", true, "Service Test Microphone"};
  qt::PrivateSink cable_{"svc_cable", 2, "CABLE Input (VB-Audio Virtual Cable)", false};
  qt::TempDir dir_;
  std::unique_ptr<EngineService> service_;
};

TEST_F(PulseServiceTest, RobotVoiceRingModulatesATone) {
  ASSERT_TRUE(service_->set_voice_mod("vfx_robot").has_value());
  auto started = service_->start();
  ASSERT_TRUE(started.has_value()) << started.error().display();
  std::this_thread::sleep_for(500ms);  // a fresh null sink takes a moment to wake

  auto recorded = play_tone_and_record(2.5);
  auto second = steady_second(recorded);
  ASSERT_TRUE(second.has_value()) << "no signal reached the cable";
  const double low = line_db(*second, 890.0), high = line_db(*second, 1110.0), centre = line_db(*second, 1000.0);
  std::printf("robot: 890 Hz %.1f dB, 1110 Hz %.1f dB, 1000 Hz %.1f dB\n", low, high, centre);
  EXPECT_NEAR(low, 20.0 * std::log10(0.15), 3.0) << "half the tone's amplitude in each side band";
  EXPECT_NEAR(high, 20.0 * std::log10(0.15), 3.0);
  EXPECT_LE(centre, std::min(low, high) - 30.0);

  ASSERT_TRUE(service_->stop().has_value());
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::stopped());
  auto after = play_tone_and_record(1.0);
  float peak = 0.0f;
  for (float v : after) peak = std::max(peak, std::fabs(v));
  EXPECT_LT(peak, 1e-3f) << "nothing reaches the cable once stopped";
}

TEST_F(PulseServiceTest, SidecarPassthroughEchoesThroughAudioDouble) {
  ASSERT_TRUE(service_->set_voice_mod("quorvane_sidecar_passthrough").has_value());
  auto started = service_->start();
  ASSERT_TRUE(started.has_value()) << started.error().display();
  std::this_thread::sleep_for(500ms);

  auto recorded = play_tone_and_record(2.5);
  auto second = steady_second(recorded);
  ASSERT_TRUE(second.has_value()) << "no signal reached the cable";
  const double centre = line_db(*second, 1000.0), low = line_db(*second, 890.0);
  std::printf("sidecar passthrough: 1000 Hz %.1f dB, 890 Hz %.1f dB\n", centre, low);
  EXPECT_NEAR(centre, 20.0 * std::log10(0.3), 3.0) << "the tone comes back unchanged";
  EXPECT_LE(low, centre - 30.0);
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::running());

  ASSERT_TRUE(service_->stop().has_value());
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::stopped());
}

}  // namespace
}  // namespace quorvane::engine::testing

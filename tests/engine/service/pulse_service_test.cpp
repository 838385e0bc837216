// The engine service on the private audio server: a tone played into a test
// microphone comes out of the virtual cable transformed by the selected voice.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <thread>

#include "common/event_sink.hpp"
#include "engine/service/engine_service.hpp"
#include "engine/service/recovery_dispatcher.hpp"
#include "engine/service/supervisor_config.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "platform/dsp/webrtc_noise_suppressor.hpp"
#include "platform/process/child_process.hpp"
#include "platform/pulse/pulse_host.hpp"
#include "pulse_test_support.hpp"
#include "service_fixture.hpp"

namespace quorvane::engine::testing {
namespace {

namespace qt = quorvane::testing;
using namespace std::chrono_literals;

// One second of the recording, from half a second after the signal arrives.
std::optional<std::vector<float>> steady_second(const std::vector<float>& recorded, float threshold = 0.02f) {
  size_t onset = 0;
  while (onset < recorded.size() && std::fabs(recorded[onset]) < threshold) ++onset;
  const size_t from = onset + 24000;
  if (from + 48000 > recorded.size()) return std::nullopt;
  return std::vector<float>(recorded.begin() + static_cast<long>(from),
                            recorded.begin() + static_cast<long>(from + 48000));
}

class PulseServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qt::pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set: run through scripts/test.sh";
    platform::ignore_sigpipe();
    testing::reset_engine_settings();
    ASSERT_TRUE(feed_.ok() && cable_.ok());
    build({});
  }

  // A service over the private server with this environment, the test
  // microphone and the cable selected, noise suppression off.
  void build(std::map<std::string, std::string> env) {
    service_.reset();
    EngineServiceConfig config;
    config.host = std::make_shared<platform::pulse::PulseHost>();
    config.make_noise_suppressor = &platform::make_webrtc_noise_suppressor;
    config.env = env_of(std::move(env));
    config.rearm_prewarm = [] {};
    service_ = std::make_shared<EngineService>(std::move(config));
    ASSERT_TRUE(service_->set_noise_suppression_level(0).has_value());
    auto state = service_->lock_state();
    ASSERT_TRUE(state.has_value());
    (**state).input_device_id = "pulse:" + feed_.source_name();
    (**state).output_device_id = "pulse:" + cable_.sink_name();
  }
  void TearDown() override {
    service_.reset();
    testing::reset_engine_settings();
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
  std::shared_ptr<EngineService> service_;
};

TEST_F(PulseServiceTest, RobotVoiceRingModulatesATone) {
  ASSERT_TRUE(service_->set_voice_mod("vfx_robot").has_value());
  auto started = service_->start();
  ASSERT_TRUE(started.has_value()) << started.error().display();
  std::this_thread::sleep_for(500ms);  // a fresh null sink takes a moment to wake

  auto recorded = play_tone_and_record(2.5);
  auto second = steady_second(recorded);
  ASSERT_TRUE(second.has_value()) << "no signal reached the cable";
  if (!second) return;
  const auto bands = qt::side_bands(*second, 1000.0, 110.0);
  std::printf("robot: 890 Hz %.1f dB, 1110 Hz %.1f dB, 1000 Hz %.1f dB below\n", bands.low_db, bands.high_db,
              bands.carrier_below_db);
  EXPECT_NEAR(bands.low_db, 20.0 * std::log10(0.15), 3.0) << "half the tone's amplitude in each side band";
  EXPECT_NEAR(bands.high_db, 20.0 * std::log10(0.15), 3.0);
  EXPECT_GE(bands.carrier_below_db, 30.0);

  ASSERT_TRUE(service_->stop().has_value());
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::stopped());
  auto after = play_tone_and_record(1.0);
  float peak = 0.0f;
  for (float v : after) peak = std::max(peak, std::fabs(v));
  EXPECT_LT(peak, 1e-3f) << "nothing reaches the cable once stopped";
}

// The cable removed from the server while the engine plays into it: the run
// ends naming the cable, and the supervisor is left nothing to restart.
TEST_F(PulseServiceTest, ACableRemovedFromTheServerEndsTheRunNamingIt) {
  auto started = service_->start();
  ASSERT_TRUE(started.has_value()) << started.error().display();
  std::this_thread::sleep_for(500ms);
  cable_.remove();
  const auto end = std::chrono::steady_clock::now() + 20s;  // a deadlock guard only
  while (service_->runtime_state().kind != EngineRuntimeState::Failed && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  const EngineRuntimeState state = service_->runtime_state();
  ASSERT_EQ(state.kind, EngineRuntimeState::Failed);
  EXPECT_TRUE(state.message.starts_with("output stream error: ")) << state.message;
  EXPECT_EQ(state.lost, (LostDevice{LostDevice::Role::Output, "pulse:" + cable_.sink_name(),
                                    "CABLE Input (VB-Audio Virtual Cable)"}))
      << state.message;
  EXPECT_FALSE(service_->health()->running.load());
}

// The audio server itself going away while the engine runs on it: the run
// ends saying so, the supervisor is left nothing to restart, and once the
// server is back the page hears of its devices.
TEST(PulseServerLossTest, AServerThatWentAwayEndsTheRunAndIsFollowedWhenItComesBack) {
  if (!qt::pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set: run through scripts/test.sh";
  testing::reset_engine_settings();
  qt::PrivateServer server(qt::kMicAndSpeakers);
  ASSERT_TRUE(server.ok());
  platform::pulse::PulseHostOptions options;
  options.server = server.address();
  auto events = std::make_shared<RecordingEventSink>();
  EngineServiceConfig config;
  config.host = std::make_shared<platform::pulse::PulseHost>(options);
  config.env = env_of({});
  config.rearm_prewarm = [] {};
  config.events = events;
  auto service = std::make_unique<EngineService>(std::move(config));
  ASSERT_TRUE(service->apply_routing_plan(RoutingPlanInput{"pulse:mic", "pulse:speakers", std::nullopt}).has_value());
  auto started = service->start();
  ASSERT_TRUE(started.has_value()) << started.error().display();

  server.stop();
  auto until = [](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 30s;  // a deadlock guard only
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return done();
  };
  ASSERT_TRUE(until([&] { return service->runtime_state().kind == EngineRuntimeState::Failed; }));
  EXPECT_EQ(service->runtime_state().lost, (LostDevice{LostDevice::Role::Server, "", ""}))
      << service->runtime_state().message;
  EXPECT_FALSE(service->health()->running.load());

  const size_t heard = events->events().size();
  ASSERT_TRUE(server.restart());
  ASSERT_TRUE(until([&] { return events->events().size() > heard; })) << "the server's return went unheard";
  const auto [name, devices] = events->events().back();
  EXPECT_EQ(name, "qm-devices-changed");
  EXPECT_NE(devices.dump().find(R"("id":"pulse:speakers")"), std::string::npos) << devices.dump();
  service.reset();
  testing::reset_engine_settings();
}

TEST_F(PulseServiceTest, SidecarPassthroughEchoesThroughAudioDouble) {
  ASSERT_TRUE(service_->set_voice_mod("quorvane_sidecar_passthrough").has_value());
  auto started = service_->start();
  ASSERT_TRUE(started.has_value()) << started.error().display();
  std::this_thread::sleep_for(500ms);

  auto recorded = play_tone_and_record(2.5);
  auto second = steady_second(recorded);
  ASSERT_TRUE(second.has_value()) << "no signal reached the cable";
  if (!second) return;
  const double centre = qt::tone_level_db(*second, 1000.0), above = qt::line_above_db(*second, 1000.0, 890.0);
  std::printf("sidecar passthrough: 1000 Hz %.1f dB, %.1f dB above 890 Hz\n", centre, above);
  EXPECT_NEAR(centre, 20.0 * std::log10(0.3), 3.0) << "the tone comes back unchanged";
  EXPECT_GE(above, 30.0);
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::running());

  ASSERT_TRUE(service_->stop().has_value());
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::stopped());
}

// ---- recovery on the real device path

// The ids of our children running `program` (from /proc).
std::vector<pid_t> children_named(std::string_view program) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && comm == program && state != 'Z') found.push_back(std::stoi(name));
  }
  return found;
}

class PulseRecoveryTest : public PulseServiceTest {
 protected:
  void TearDown() override {
    drop_service();
    PulseServiceTest::TearDown();
  }
  void drop_service() {
    service_.reset();
    if (dispatcher_ && dispatcher_->joinable()) dispatcher_->join();
    dispatcher_.reset();
  }
  void start_sidecar_passthrough(std::map<std::string, std::string> env) {
    build(std::move(env));
    auto dispatcher = start_recovery_dispatcher(service_, sink_);
    ASSERT_TRUE(dispatcher.has_value()) << dispatcher.error();
    dispatcher_ = std::move(*dispatcher);
    ASSERT_TRUE(dispatcher_.has_value());
    ASSERT_TRUE(service_->set_voice_mod("quorvane_sidecar_passthrough").has_value());
    auto started = service_->start();
    ASSERT_TRUE(started.has_value()) << started.error().display();
  }
  // Whether blocks complete: the health record's last block time moves.
  bool blocks_flow(std::chrono::milliseconds within = 5s) {
    const uint64_t before = service_->health()->last_block_ms.load();
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      if (service_->health()->last_block_ms.load() > before + 100) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  size_t recoveries() {
    size_t n = 0;
    for (const auto& [event, payload] : sink_->events()) n += event == "qm-engine-recovered";
    return n;
  }
  // The payload of the first recovery for `cause` (any, when empty) after
  // the first `seen` recoveries.
  std::optional<nlohmann::ordered_json> wait_for_recovery(size_t seen, std::chrono::seconds limit,
                                                          std::string_view cause = {}) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      size_t n = 0;
      for (const auto& [event, payload] : sink_->events()) {
        if (event != "qm-engine-recovered" || n++ < seen) continue;
        if (cause.empty() || payload["cause"] == cause) return payload;
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  // Audio flows, no recovery came for a while, and the supervisor still has
  // a recovery in hand before it slows to one a minute. A loaded machine may
  // stall a run past the hang threshold now and then, which the supervisor
  // rightly recovers; once that has used up the budget the run is no use for
  // a stall of our own, and false (the caller starts a fresh service).
  bool settled(std::chrono::milliseconds quiet = 1500ms) {
    const uint32_t budget = SupervisorConfig{}.halt_after;
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (service_->health()->recovery_count.load() < budget && std::chrono::steady_clock::now() < end) {
      const size_t before = recoveries();
      if (!blocks_flow()) continue;
      std::this_thread::sleep_for(quiet);
      if (recoveries() == before && !service_->health()->recovery_pending.load() &&
          service_->health()->recovery_count.load() < budget) {
        return true;
      }
    }
    return false;
  }

  std::shared_ptr<RecordingEventSink> sink_ = std::make_shared<RecordingEventSink>();
  std::optional<std::thread> dispatcher_;
};

TEST_F(PulseRecoveryTest, AStoppedSidecarIsRestartedAndAudioFlowsAgain) {
  // A short hang threshold, after a start-up grace that covers a fresh null
  // sink and a sidecar slow to answer on a loaded machine.
  bool ready = false;
  for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
    drop_service();
    ASSERT_NO_FATAL_FAILURE(start_sidecar_passthrough(
        {{"QUORVANE_SUPERVISOR_HANG_MS", "2000"}, {"QUORVANE_SUPERVISOR_STARTUP_GRACE_MS", "5000"}}));
    ready = settled();
  }
  ASSERT_TRUE(ready) << "audio never flowed steadily";
  auto children = children_named("audio_double");
  ASSERT_EQ(children.size(), 1u);
  const size_t seen = recoveries();
  const uint32_t count = service_->health()->recovery_count.load();

  const auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(children[0], SIGSTOP), 0);
  // The deadline only guards against a deadlock; the figure is printed.
  auto payload = wait_for_recovery(seen, 60s);
  ASSERT_TRUE(payload.has_value()) << "no recovery";
  if (!payload) return;
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped_at);
  std::printf("recovery after SIGSTOP: %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_EQ((*payload)["cause"], "hang");
  EXPECT_EQ((*payload)["success"], true);
  EXPECT_TRUE(std::string((*payload)["description"]).starts_with("engine hang detected (no chunk completion for "));
  EXPECT_GE(service_->health()->recovery_count.load(), count + 1);

  // The stopped child is gone, a fresh one runs the engine, and the tone
  // comes back through it: in the cleanest stretches of the recording, at
  // its level.
  auto now_children = children_named("audio_double");
  ASSERT_EQ(now_children.size(), 1u);
  EXPECT_NE(now_children[0], children[0]);
  EXPECT_TRUE(blocks_flow());
  auto second = steady_second(play_tone_and_record(2.0));
  ASSERT_TRUE(second.has_value()) << "no signal reached the cable after the recovery";
  if (!second) return;
  EXPECT_NEAR(qt::tone_level_db(*second, 1000.0), 20.0 * std::log10(0.3), 3.0);
}

TEST_F(PulseRecoveryTest, LoudOutputOnQuietInputFiresWhenSwitchedOn) {
  // Every input counts as quiet and every output as loud.
  start_sidecar_passthrough({{"QUORVANE_SUPERVISOR_STARTUP_GRACE_MS", "0"},
                             {"QUORVANE_SUPERVISOR_OUTPUT_SANITY", "1"},
                             {"QUORVANE_SUPERVISOR_QUIET_RMS", "inf"},
                             {"QUORVANE_SUPERVISOR_LOUD_RMS", "-1"}});
  // (A loaded machine may also stall the run past the hang threshold.)
  auto payload = wait_for_recovery(0, 60s, "output_sanity_loud_on_quiet");
  ASSERT_TRUE(payload.has_value()) << "no recovery";
  if (!payload) return;
  EXPECT_EQ((*payload)["success"], true);
  EXPECT_TRUE(std::string((*payload)["description"]).starts_with("model hallucination detected (input "));
  EXPECT_TRUE(blocks_flow());
}

}  // namespace
}  // namespace quorvane::engine::testing

// Sidecar kinds through the whole engine on the fake host, with real
// children: audio_double and the scriptable test sidecar installed as
// velmorra_rvc_sidecar.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "engine/audio/sidecar/audio_sidecar_transform.hpp"
#include "engine/audio/sidecar/spawn_audio_sidecar.hpp"
#include "engine_fixture.hpp"
#include "sidecar_test_support.hpp"

namespace quorvane::engine {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::DiagLines;
using testing::EngineFixture;
using testing::ScopedSidecarArgs;
using testing::wait_until;

std::vector<float> signal_block(size_t index) {
  std::vector<float> block(kBlockSize);
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = 0.25f * std::sin(0.01f * static_cast<float>(index * kBlockSize + i)) + 1e-6f * static_cast<float>(i);
  }
  return block;
}

// Our children whose name starts with `name` (Linux cuts names to 15 bytes),
// zombies included.
std::vector<pid_t> our_children(std::string_view name) {
  std::vector<pid_t> pids;
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string stat = testing::read_file(entry.path() / "stat");
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    std::string rest = stat.substr(close + 4);  // after ") S "
    std::string ppid = rest.substr(0, rest.find(' '));
    if (ppid == me && name.substr(0, std::min<size_t>(15, name.size())) == comm.substr(0, 15)) {
      pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
  }
  return pids;
}

class SidecarEngineTest : public EngineFixture {
 protected:
  void TearDown() override {
    controller_.stop();
    EngineFixture::TearDown();
  }
};

TEST_F(SidecarEngineTest, SidecarPassthroughPlaysEveryBlockUnchanged) {
  DiagLines log;
  ASSERT_TRUE(start(kind::SidecarPassthrough{}).has_value());
  ASSERT_EQ(our_children("audio_double").size(), 1u);
  for (size_t b = 0; b < 100; ++b) {
    auto block = signal_block(b);
    feed_block(block, b % 3 ? 160 : 480);
    ASSERT_EQ(play(kBlockSize), block) << "block " << b;
    if (b == 98) {
      EXPECT_EQ(log.count_prefix("[quorvane] sidecar input block diag: "), 0u);
    }
  }
  ASSERT_TRUE(wait_until([&] { return log.count_prefix("[quorvane] sidecar output block diag: ") == 1; }));
  EXPECT_EQ(log.count_prefix("[quorvane] sidecar input block diag: "), 1u);
  EXPECT_TRUE(log.contains("[quorvane] transform host: sidecar-passthrough"));
  EXPECT_GT(controller_.health()->sidecar_output_level.load(), 0.1f);
  EXPECT_EQ(controller_.status(), EngineRuntimeState::running());

  controller_.stop();
  EXPECT_EQ(controller_.status(), EngineRuntimeState::stopped());
  EXPECT_TRUE(wait_until([] { return our_children("audio_double").empty(); }, 5s));
}

TEST_F(SidecarEngineTest, StopWithAChildThatIgnoresItsInputIsBounded) {
  testing::install_test_sidecar_as_rvc();
  ScopedSidecarArgs script({"--ignore-input"});
  ASSERT_TRUE(start(kind::RvcSidecarEcho{}).has_value());
  ASSERT_EQ(our_children("velmorra_rvc_sidecar").size(), 1u);
  // One block: the transform thread now waits for a reply that never comes.
  auto block = signal_block(0);
  ASSERT_TRUE(mic()->pump_input(block));
  std::this_thread::sleep_for(100ms);

  auto begin = std::chrono::steady_clock::now();
  controller_.stop();
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, 3s);  // the kill comes after half a second; without it the stop never returns
  EXPECT_EQ(controller_.status(), EngineRuntimeState::stopped());
  // Killed and reaped: neither a process nor a zombie is left.
  EXPECT_TRUE(wait_until([] { return our_children("velmorra_rvc_sidecar").empty(); }, 5s));
}

TEST_F(SidecarEngineTest, SilentHandshakeFailsTheStartAndALaterStartWorks) {
  testing::install_test_sidecar_as_rvc();
  // A bound short enough for a quick test and long enough for the later
  // start's handshake on a loaded machine.
  // The fixture's margin and clock, so that a block fed plays at once.
  AudioThreadConfig config{.host = host_, .start_thread = threads_.starter(), .output_margin = 0, .clock = &clock_};
  config.sidecar.timeouts.handshake = 3000ms;
  controller_ = spawn_audio_thread(std::move(config));
  {
    ScopedSidecarArgs script({"--silent"});
    auto begin = std::chrono::steady_clock::now();
    auto failed = start(kind::RvcSidecarEcho{});
    ASSERT_FALSE(failed.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s + 10s);
    EXPECT_NE(
        failed.error().display().find("audio sidecar handshake ack read failed: timed out after 3000 ms; elapsed="),
        std::string::npos)
        << failed.error().display();
    EXPECT_EQ(host_->open_stream_count(), 0u);
    EXPECT_TRUE(wait_until([] { return our_children("velmorra_rvc_sidecar").empty(); }, 5s));
  }
  auto started = start(kind::SidecarPassthrough{});
  ASSERT_TRUE(started.has_value()) << started.error().display();
  auto block = signal_block(3);
  feed_block(block);
  EXPECT_EQ(play(kBlockSize), block);
}

TEST_F(SidecarEngineTest, ChildDyingMidRunFailsTheEngineOnce) {
  testing::install_test_sidecar_as_rvc();
  ScopedSidecarArgs script({"--die-after=2"});
  DiagLines log;
  ASSERT_TRUE(start(kind::RvcSidecarEcho{}).has_value());
  for (size_t b = 0; b < 2; ++b) {
    auto block = signal_block(b);
    feed_block(block);
    EXPECT_EQ(play(kBlockSize), block);
  }
  ASSERT_TRUE(mic()->pump_input(signal_block(2)));
  ASSERT_TRUE(wait_until([&] { return controller_.status().kind == EngineRuntimeState::Failed; }));
  EXPECT_EQ(controller_.status(),
            EngineRuntimeState::failed("transform failed: audio sidecar read failed: failed to fill whole buffer"));
  // A request queued behind any further fault: exactly one was reported.
  ASSERT_TRUE(controller_.set_monitoring_device(std::nullopt).has_value());
  size_t faults = 0;
  for (const auto& line : log.lines()) faults += line.find("transform failed: ") != std::string::npos ? 1 : 0;
  EXPECT_LE(faults, 1u);
  EXPECT_EQ(host_->open_stream_count(), 0u);
  EXPECT_TRUE(wait_until([] { return our_children("velmorra_rvc_sidecar").empty(); }, 5s));
}

// What comes back from the sidecar is audio by the time it reaches the cable:
// whatever the child sends, no sample played is beyond full scale or not a
// number.
TEST_F(SidecarEngineTest, SidecarOutputIsMendedBeforeTheCable) {
  testing::install_test_sidecar_as_rvc();
  ScopedSidecarArgs script({"--reply=spikes"});
  ASSERT_TRUE(start(kind::RvcSidecarEcho{}).has_value());
  for (size_t b = 0; b < 20; ++b) {
    auto block = signal_block(b);
    feed_block(block);
    std::vector<float> expected = block;
    // NaN, inf, -inf, 1e6, -1.7e38, 1.5, -3 in the first seven samples.
    const float mended[] = {0.0f, 0.0f, 0.0f, 1.0f, -1.0f, 1.0f, -1.0f};
    std::copy(std::begin(mended), std::end(mended), expected.begin());
    ASSERT_EQ(play(kBlockSize), expected) << "block " << b;
  }
  // A few such samples in a block are a glitch, not a broken sidecar.
  EXPECT_EQ(controller_.status(), EngineRuntimeState::running());
}

// A sidecar that sends what is not audio fails the engine as any sidecar
// failure does, and nothing it sent reaches the cable unmended.
TEST_F(SidecarEngineTest, ASidecarSendingWhatIsNotAudioFailsTheEngine) {
  testing::install_test_sidecar_as_rvc();
  for (const char* reply : {"nan", "huge", "random"}) {
    SCOPED_TRACE(reply);
    ScopedSidecarArgs script({std::string("--reply=") + reply, "--reply-after=2"});
    ASSERT_TRUE(start(kind::RvcSidecarEcho{}).has_value());
    size_t played_blocks = 0;
    for (size_t b = 0; b < 50 && controller_.status().kind == EngineRuntimeState::Running; ++b) {
      const uint64_t before = blocks();
      if (!mic()->pump_input(signal_block(b))) break;  // the run has ended
      ASSERT_TRUE(
          wait_until([&] { return blocks() > before || controller_.status().kind != EngineRuntimeState::Running; }));
      std::vector<float> out(kBlockSize, 7.0f);
      if (!cable()->pump_output(out)) break;
      ++played_blocks;
      for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out[i]) && std::fabs(out[i]) <= 1.0f)
            << "block " << b << " sample " << i << ": " << out[i];
      }
    }
    ASSERT_TRUE(wait_until([&] { return controller_.status().kind == EngineRuntimeState::Failed; }));
    EXPECT_EQ(controller_.status(),
              EngineRuntimeState::failed(std::string("transform failed: ") + kSidecarNotAudioText));
    EXPECT_GE(played_blocks, 2u) << "the echoed blocks before went through";
    EXPECT_EQ(host_->open_stream_count(), 0u);
    EXPECT_TRUE(wait_until([] { return our_children("velmorra_rvc_sidecar").empty(); }, 5s));
  }
}

}  // namespace
}  // namespace quorvane::engine

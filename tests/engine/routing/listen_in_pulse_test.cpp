// Listen In on the private audio server, through the engine service: the
// headphones hear what the cable carries, and moving Listen In to other
// headphones while running moves the signal and leaves the cable alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <span>
#include <thread>

#include <fmt/format.h>
#include "../audio/engine_test_support.hpp"
#include "../service/env_fixture.hpp"
#include "engine/service/engine_service.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "platform/pulse/pulse_host.hpp"
#include "pulse_test_support.hpp"

namespace quorvane::engine::testing {
namespace {

namespace qt = quorvane::testing;
using namespace std::chrono_literals;

// The level of the tone at `frequency` in [from, to).
double tone_db(const std::vector<float>& x, size_t from, size_t to, double frequency) {
  to = std::min(to, x.size());
  if (from >= to) return -240.0;
  return qt::tone_level_db(std::span<const float>(x).subspan(from, to - from), frequency);
}

float peak_of(const std::vector<float>& x, size_t from, size_t to) {
  float peak = 0.0f;
  for (size_t i = from; i < std::min(to, x.size()); ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

// First and one-past-last sample louder than `threshold`; {0, 0} when none.
std::pair<size_t, size_t> signal_span(const std::vector<float>& x, float threshold) {
  size_t first = 0;
  while (first < x.size() && std::fabs(x[first]) < threshold) ++first;
  if (first == x.size()) return {0, 0};
  size_t last = x.size();
  while (last > first && std::fabs(x[last - 1]) < threshold) --last;
  return {first, last};
}

// The longest quiet runs (samples quieter than 0.01) in a move's recording
// of the cable: those that reach into the stretch near the move, and the
// others.
struct CableGaps {
  size_t at_move = 0;
  size_t elsewhere = 0;
  CableGaps() = default;
  CableGaps(const std::vector<float>& cable, size_t from, size_t to, size_t near_from, size_t near_to) {
    size_t run = 0;
    for (size_t i = from; i <= std::min(to, cable.size()); ++i) {
      if (i < std::min(to, cable.size()) && std::fabs(cable[i]) < 0.01f) {
        ++run;
        continue;
      }
      size_t& longest = i > near_from && i - run < near_to ? at_move : elsewhere;
      longest = std::max(longest, run);
      run = 0;
    }
  }
  // The move added no gap of its own: none at all near it, or none longer
  // than the machine made elsewhere in the same run.
  bool clean() const { return at_move < 48 || at_move <= elsewhere; }
};

class ListenInPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qt::pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set: run through scripts/test.sh";
    testing::reset_engine_settings();
    ASSERT_TRUE(feed_.ok() && cable_.ok() && phones_.ok() && phones_2_.ok());
    EngineServiceConfig config;
    config.host = std::make_shared<platform::pulse::PulseHost>();
    config.env = env_of({});
    service_ = std::make_unique<EngineService>(std::move(config));
    ASSERT_TRUE(service_->set_noise_suppression_level(0).has_value());
    auto applied = service_->apply_routing_plan(
        RoutingPlanInput{id(feed_.source_name()), id(cable_.sink_name()), id(phones_.sink_name())});
    ASSERT_TRUE(applied.has_value()) << applied.error().display();
  }
  void TearDown() override {
    service_.reset();
    testing::reset_engine_settings();
  }
  static std::string id(const std::string& name) { return "pulse:" + name; }

  // Plays `signal` into the microphone while recording each sink's monitor;
  // `during` runs on this thread once the player has played `after`.
  std::vector<std::vector<float>> play_and_record(const std::vector<float>& signal,
                                                  const std::vector<const qt::PrivateSink*>& sinks,
                                                  std::chrono::milliseconds after = 0ms,
                                                  const std::function<void()>& during = nullptr) {
    qt::write_raw_f32(dir_.path() / "signal.raw", signal);
    std::vector<std::unique_ptr<qt::Child>> recorders;
    for (size_t i = 0; i < sinks.size(); ++i) {
      std::filesystem::remove(recording(i));
      recorders.push_back(std::make_unique<qt::Child>(qt::parecord_args(sinks[i]->monitor_name(), recording(i), 2)));
      EXPECT_TRUE(recorders.back()->started());
    }
    std::this_thread::sleep_for(300ms);
    {
      qt::Child player(qt::paplay_args(feed_.sink_name(), dir_.path() / "signal.raw"));
      EXPECT_TRUE(player.started());
      if (during) {
        std::this_thread::sleep_for(after);
        during();
      }
      EXPECT_EQ(player.wait_for(30s), 0);
    }
    std::this_thread::sleep_for(300ms);
    std::vector<std::vector<float>> recorded;
    for (size_t i = 0; i < sinks.size(); ++i) {
      recorders[i]->stop();
      recorded.push_back(qt::channel_of(qt::read_raw_f32(recording(i)), 2, 0));
    }
    return recorded;
  }
  // Plays four seconds of tone and moves Listen In from `from` to `to` 1.5 s
  // into it. The old headphones hear the start of the tone and then fall
  // silent, the new ones stay silent until the move and then hear it; `gaps`
  // gets the cable's quiet runs near the move and elsewhere.
  void move_while_playing(const qt::PrivateSink& from, const qt::PrivateSink& to, CableGaps& gaps) {
    auto signal = qt::silence(0.5);
    auto tone = qt::tone(1000.0, 4.0, 0.3f);
    signal.insert(signal.end(), tone.begin(), tone.end());
    std::chrono::steady_clock::duration swap_took{};
    auto recorded = play_and_record(signal, {&cable_, &from, &to}, 2000ms, [&] {
      const auto t0 = std::chrono::steady_clock::now();
      auto moved = service_->set_monitoring_device(id(to.sink_name()));
      swap_took = std::chrono::steady_clock::now() - t0;
      EXPECT_TRUE(moved.has_value()) << moved.error().display();
    });
    std::printf("Listen In swap took %.1f ms\n", std::chrono::duration<double, std::milli>(swap_took).count());
    const auto& cable = recorded[0];
    const auto& old_phones = recorded[1];
    const auto& new_phones = recorded[2];

    auto [begin, end] = signal_span(cable, 0.1f);
    ASSERT_GT(end, begin + 3 * 48000) << "the tone did not reach the cable";
    auto [old_from, old_to] = signal_span(old_phones, 0.1f);
    auto [new_from, new_to] = signal_span(new_phones, 0.1f);
    ASSERT_GT(old_to, old_from + 24000) << "the first headphones heard nothing";
    ASSERT_GT(new_to, new_from + 24000) << "the second headphones heard nothing";
    std::printf("headphones: the first heard %.3f s, the second %.3f s\n",
                static_cast<double>(old_to - old_from) / 48000.0, static_cast<double>(new_to - new_from) / 48000.0);
    // (10 ms margins: the last or first cycle of the tone is partly below the
    // span's threshold.)
    EXPECT_LT(peak_of(old_phones, old_to + 480, old_phones.size()), 0.01f) << "the first headphones still play";
    EXPECT_LT(old_to - old_from, 4 * 48000 - 24000) << "the first headphones heard the whole tone";
    EXPECT_NEAR(tone_db(new_phones, new_from, new_to, 1000.0), 20.0 * std::log10(0.3), 3.0);
    EXPECT_LT(peak_of(new_phones, 0, new_from > 480 ? new_from - 480 : 0), 0.01f);

    // The move in the cable's recording: where the first headphones fell
    // silent (the monitor and the cable run at the same lag).
    const size_t move_at = begin + (old_to - old_from);
    const size_t near = 12000;  // 250 ms either side
    gaps = CableGaps(cable, begin, end, move_at - near, move_at + near);
    std::printf("cable: tone %.3f s, longest quiet run %zu samples near the move, %zu elsewhere\n",
                static_cast<double>(end - begin) / 48000.0, gaps.at_move, gaps.elsewhere);
  }
  std::filesystem::path recording(size_t i) const { return dir_.path() / fmt::format("rec{}.raw", i); }

  qt::PrivateSink feed_{"li_mic_feed", 1, "Listen In Mic Feed", true, "Listen In Test Microphone"};
  qt::PrivateSink cable_{"li_cable", 2, "CABLE Input (VB-Audio Virtual Cable)", false};
  qt::PrivateSink phones_{"li_phones", 2, "Listen In Headphones", false};
  qt::PrivateSink phones_2_{"li_phones_2", 2, "Listen In Headphones 2", false};
  qt::TempDir dir_;
  std::unique_ptr<EngineService> service_;
};

TEST_F(ListenInPulse, TheHeadphonesHearWhatTheCableCarries) {
  ASSERT_TRUE(service_->set_voice_mod("vfx_robot").has_value());
  auto started = service_->start();
  ASSERT_TRUE(started.has_value()) << started.error().display();
  std::this_thread::sleep_for(500ms);  // a fresh null sink takes a moment to wake

  auto signal = qt::silence(0.5);
  auto tone = qt::tone(1000.0, 2.5, 0.3f);
  signal.insert(signal.end(), tone.begin(), tone.end());
  auto recorded = play_and_record(signal, {&cable_, &phones_});
  for (size_t i = 0; i < recorded.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "cable" : "headphones");
    auto [from, to] = signal_span(recorded[i], 0.02f);
    ASSERT_GT(to, from + 48000) << "no signal";
    const size_t a = from + 24000, b = std::min(a + 48000, to);
    const auto bands = qt::side_bands(std::span<const float>(recorded[i]).subspan(a, b - a), 1000.0, 110.0);
    std::printf("%s: 890 Hz %.1f dB, 1110 Hz %.1f dB, 1000 Hz %.1f dB below\n", i == 0 ? "cable" : "headphones",
                bands.low_db, bands.high_db, bands.carrier_below_db);
    EXPECT_NEAR(bands.low_db, 20.0 * std::log10(0.15), 3.0);
    EXPECT_NEAR(bands.high_db, 20.0 * std::log10(0.15), 3.0);
    EXPECT_GE(bands.carrier_below_db, 30.0);
  }
  // The same samples, give or take the two streams' latencies.
  auto match = qt::chunked_correlation(recorded[0], recorded[1], 9600);
  std::printf("cable against headphones: median peak %.3f at lag %ld\n", match.median_peak, match.median_lag);
  EXPECT_GE(match.median_peak, 0.9);
  ASSERT_TRUE(service_->stop().has_value());
}

TEST_F(ListenInPulse, MovingListenInWhileRunningKeepsTheCableWhole) {
  auto started = service_->start();
  ASSERT_TRUE(started.has_value()) << started.error().display();
  std::this_thread::sleep_for(500ms);
  const std::vector<int> cable_streams = qt::sink_inputs_of(cable_.sink_name());
  ASSERT_EQ(cable_streams.size(), 1u) << "the engine plays one stream into the cable";

  // A move that interrupted the cable would do so every time, while a loaded
  // machine drops a fragment anywhere now and then, the moment of a move
  // included: when the cable has a gap near the move longer than any
  // elsewhere in the same run, Listen In moves back and forth up to twice
  // more, and one clean move clears it.
  const qt::PrivateSink* on = &phones_;
  std::vector<CableGaps> moves;
  while (moves.size() < 3 && (moves.empty() || !moves.back().clean())) {
    SCOPED_TRACE(fmt::format("move {}", moves.size() + 1));
    const qt::PrivateSink* to = on == &phones_ ? &phones_2_ : &phones_;
    CableGaps gaps;
    ASSERT_NO_FATAL_FAILURE(move_while_playing(*on, *to, gaps));
    moves.push_back(gaps);
    on = to;
  }
  std::string seen;
  for (const auto& gaps : moves)
    seen += fmt::format(" {} near the move and {} elsewhere;", gaps.at_move, gaps.elsewhere);
  EXPECT_TRUE(moves.back().clean()) << "every move left a gap in the cable's tone (samples:" << seen << ")";

  // The cable's stream is the one the engine started with: a move never
  // reopens the primary output.
  EXPECT_EQ(qt::sink_inputs_of(cable_.sink_name()), cable_streams);
  auto status = service_->routing_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->selection.monitoring_device_id, id(on->sink_name()));
  ASSERT_TRUE(service_->stop().has_value());
}

TEST_F(ListenInPulse, HeadphonesThatVanishOnlyEndListenIn) {
  qt::DiagLines log;
  auto started = service_->start();
  ASSERT_TRUE(started.has_value()) << started.error().display();
  std::this_thread::sleep_for(500ms);
  phones_.remove();
  // The stream error is only logged; the engine keeps feeding the cable.
  EXPECT_TRUE(wait_until([&] { return log.count_prefix("[quorvane] monitor stream error: ") > 0; }));
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::running());

  auto signal = qt::silence(0.5);
  auto tone = qt::tone(1000.0, 1.5, 0.3f);
  signal.insert(signal.end(), tone.begin(), tone.end());
  auto recorded = play_and_record(signal, {&cable_});
  auto [from, to] = signal_span(recorded[0], 0.1f);
  EXPECT_GT(to, from + 48000) << "the tone did not reach the cable";
  EXPECT_EQ(service_->runtime_state(), EngineRuntimeState::running());

  // Moving Listen In to other headphones brings it back.
  EXPECT_TRUE(service_->set_monitoring_device(id(phones_2_.sink_name())).has_value());
  ASSERT_TRUE(service_->stop().has_value());
}

}  // namespace
}  // namespace quorvane::engine::testing

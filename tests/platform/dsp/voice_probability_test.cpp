// The voice probability of the WebRTC-backed local denoiser on real speech:
// three espeak-ng talkers saying sentences with pauses between them (the
// rules were tuned on the first; the other two guard against tuning to one
// recording), mixed with steady noise (sox pink noise, a 50 Hz mains hum) and
// with babble made of other espeak-ng voices, at 0, 10 and 20 dB SNR. Every
// 10 ms block is gated as the transform thread does at level 2 (silenced
// below 0.5) and counted: speech blocks must pass, blocks of noise alone
// (babble included) should be silenced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio/local_denoiser.hpp"
#include "platform/dsp/webrtc_noise_suppressor.hpp"
#include "signals.hpp"
#include "spoken_fixtures.hpp"

namespace quorvane::platform {
namespace {

using quorvane::testing::rms;

constexpr size_t kBlock = kNoiseFrameSize;
constexpr size_t kRate = 48000;
constexpr double kSpeechFloorDb = -40.0;   // a speech block: within 40 dB of the loudest block
constexpr double kSilenceFloorDb = -60.0;  // quieter than this the talker is silent
constexpr long kNoiseOnlyGap = 20;         // noise-only blocks lie over 200 ms from any speech

// The suppressor's output lags its input (its analysis window): the lag that
// best lines the denoised clean speech up with the speech itself.
size_t suppressor_lag(std::span<const float> speech) {
  const size_t length = std::min(speech.size(), 2 * kRate) / kBlock * kBlock;
  engine::LocalDenoiser denoiser(make_webrtc_noise_suppressor());
  std::vector<float> out(length);
  for (size_t at = 0; at < length; at += kBlock)
    denoiser.process(speech.subspan(at, kBlock), std::span<float>(out).subspan(at, kBlock));
  size_t best = 0;
  double best_sum = -1.0;
  for (size_t lag = 0; lag < 2 * kBlock; ++lag) {
    double sum = 0.0;
    for (size_t n = lag; n < length; ++n) sum += static_cast<double>(speech[n - lag]) * out[n];
    if (sum > best_sum) best_sum = sum, best = lag;
  }
  return best;
}

struct Talker {
  const char* name;
  std::vector<float> speech;
  size_t lag = 0;  // the suppressor's lag on this speech
};

struct Fixtures {
  std::vector<Talker> talkers;
  std::vector<float> pink;
  std::vector<std::vector<float>> babble_voices;
};

const Fixtures& fixtures() {
  static const Fixtures made = [] {
    quorvane::testing::ScratchDir dir("voice-probability");
    Fixtures f;
    const struct {
      const char* voice;
      const char* text;
    } talkers[] = {
        {"en",
         "<speak>The quick brown fox jumps over the lazy dog. <break time=\"700ms\"/> She sells sea shells by the "
         "sea shore. <break time=\"1s\"/> How much wood would a woodchuck chuck, if a woodchuck could chuck wood? "
         "<break time=\"600ms\"/> Peter Piper picked a peck of pickled peppers. <break time=\"900ms\"/> Six thick "
         "thistle sticks, fresh fried fish.</speak>"},
        {"en-us+f4",
         "<speak>Please call Stella. <break time=\"800ms\"/> Ask her to bring these things with her from the store. "
         "<break time=\"1s\"/> Six spoons of fresh snow peas, five thick slabs of blue cheese. <break "
         "time=\"700ms\"/> We also need a small plastic snake and a big toy frog for the kids.</speak>"},
        {"en+m3",
         "<speak>Hello? <break time=\"900ms\"/> Yes, I can hear you now. <break time=\"700ms\"/> Thirty thousand "
         "feet, and the engines sound fine. <break time=\"1200ms\"/> What happened to the signal earlier? <break "
         "time=\"600ms\"/> Okay. Over and out.</speak>"},
    };
    for (size_t i = 0; i < std::size(talkers); ++i) {
      Talker t{talkers[i].voice,
               quorvane::testing::speak(dir.path(), "talker" + std::to_string(i), talkers[i].voice, talkers[i].text)};
      if (t.speech.empty()) return Fixtures{};
      t.lag = suppressor_lag(t.speech);
      f.talkers.push_back(std::move(t));
    }
    f.pink = quorvane::testing::pink_noise(dir.path(), 24.0);
    const std::pair<const char*, const char*> voices[] = {
        {"de", "Der Nordwind und die Sonne stritten sich, wer von ihnen beiden wohl der Stärkere wäre."},
        {"fr", "La bise et le soleil se disputaient, chacun assurant qu'il était le plus fort."},
        {"es+f2", "El viento norte y el sol porfiaban sobre cuál de ellos era el más fuerte."},
        {"en-us+f3", "Four score and seven years ago our fathers brought forth on this continent a new nation."},
        {"en-gb-scotland+m4", "It was the best of times, it was the worst of times, it was the age of wisdom."},
        {"en+m7", "Call me Ishmael. Some years ago, never mind how long precisely, I thought I would sail."},
    };
    for (size_t i = 0; i < std::size(voices); ++i) {
      auto voice =
          quorvane::testing::speak(dir.path(), "babble" + std::to_string(i), voices[i].first, voices[i].second);
      if (voice.empty()) return Fixtures{};
      f.babble_voices.push_back(std::move(voice));
    }
    return f;
  }();
  return made;
}

// A 50 Hz hum with its first eight harmonics falling off as 1/h.
std::vector<float> mains_hum(size_t samples) {
  std::vector<float> out(samples);
  for (size_t n = 0; n < samples; ++n) {
    const double t = static_cast<double>(n) / kRate;
    double v = 0.0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2.0 * M_PI * 50.0 * h * t + h) / h;
    out[n] = static_cast<float>(v);
  }
  return out;
}

// The voices, each looped from its own starting point, talking at once.
std::vector<float> babble(const std::vector<std::vector<float>>& voices, size_t samples) {
  std::vector<float> out(samples, 0.0f);
  for (size_t k = 0; k < voices.size(); ++k) {
    const auto& v = voices[k];
    const size_t offset = (k * kRate * 7 / 5) % v.size();
    for (size_t n = 0; n < samples; ++n) out[n] += v[(n + offset) % v.size()];
  }
  return out;
}

enum class Noise { Pink, Hum, Babble };
const char* name_of(Noise noise) { return noise == Noise::Pink ? "pink" : noise == Noise::Hum ? "hum" : "babble"; }

struct Counts {
  size_t speech = 0, speech_zeroed = 0, noise_only = 0, noise_silenced = 0;
  double speech_zeroed_pct() const { return 100.0 * static_cast<double>(speech_zeroed) / static_cast<double>(speech); }
  double noise_silenced_pct() const {
    return 100.0 * static_cast<double>(noise_silenced) / static_cast<double>(noise_only);
  }
};

// One second of noise alone, the speech, one more second of noise alone.
Counts gate_at_level_two(const Talker& talker, Noise kind, double snr_db) {
  const auto& f = fixtures();
  const size_t total = (kRate + talker.speech.size() + kRate + kBlock - 1) / kBlock * kBlock;
  const size_t blocks = total / kBlock;
  std::vector<float> clean(total, 0.0f);
  std::copy(talker.speech.begin(), talker.speech.end(), clean.begin() + kRate);

  // Block labels come from the clean speech, shifted by the suppressor's lag
  // so that each one describes what the denoised block carries.
  const size_t lag = talker.lag;
  std::vector<double> level(blocks, 0.0);
  for (size_t b = 0; b < blocks; ++b) {
    double sum = 0.0;
    for (size_t n = b * kBlock; n < (b + 1) * kBlock; ++n) {
      const double v = n >= lag ? clean[n - lag] : 0.0;
      sum += v * v;
    }
    level[b] = std::sqrt(sum / kBlock);
  }
  const double loudest = *std::max_element(level.begin(), level.end());
  const auto is_speech = [&](size_t b) { return level[b] >= loudest * std::pow(10.0, kSpeechFloorDb / 20.0); };
  const auto is_silent = [&](size_t b) { return level[b] <= loudest * std::pow(10.0, kSilenceFloorDb / 20.0); };
  double active = 0.0;
  size_t speech_blocks = 0;
  for (size_t b = 0; b < blocks; ++b)
    if (is_speech(b)) active += level[b] * level[b], ++speech_blocks;
  active = std::sqrt(active / static_cast<double>(speech_blocks));

  std::vector<float> noise = kind == Noise::Pink  ? std::vector<float>(f.pink.begin(), f.pink.begin() + total)
                             : kind == Noise::Hum ? mains_hum(total)
                                                  : babble(f.babble_voices, total);
  const double noise_gain = active * std::pow(10.0, -snr_db / 20.0) / rms(noise);
  std::vector<float> mixed(total);
  for (size_t n = 0; n < total; ++n) mixed[n] = clean[n] + static_cast<float>(noise_gain * noise[n]);

  engine::LocalDenoiser denoiser(make_webrtc_noise_suppressor());
  std::vector<float> out(kBlock);
  Counts counts;
  for (size_t b = 0; b < blocks; ++b) {
    const bool zeroed = denoiser.process(std::span<const float>(mixed).subspan(b * kBlock, kBlock), out) < 0.5f;
    if (is_speech(b)) {
      ++counts.speech;
      counts.speech_zeroed += zeroed;
      continue;
    }
    bool near_speech = false;
    for (long d = -kNoiseOnlyGap; d <= kNoiseOnlyGap; ++d) {
      const long c = static_cast<long>(b) + d;
      near_speech |= c >= 0 && c < static_cast<long>(blocks) && !is_silent(static_cast<size_t>(c));
    }
    if (near_speech) continue;
    ++counts.noise_only;
    counts.noise_silenced += zeroed;
  }
  return counts;
}

TEST(VoiceProbabilityOnSpeech, AggressiveLevelKeepsSpeechAndSilencesSteadyNoise) {
  const auto& f = fixtures();
  ASSERT_EQ(f.talkers.size(), 3u) << "espeak-ng and sox must be installed";
  ASSERT_GE(f.pink.size(), 20 * kRate);

  // Bounds for all three talkers, with room for another espeak-ng or library
  // build; the measured figures are printed below.
  struct Case {
    Noise noise;
    double snr_db;
    double max_speech_zeroed_pct;
    double min_noise_silenced_pct;  // negative: not checked (at 0 dB SNR the talker has no edge)
  };
  const Case cases[] = {
      {Noise::Pink, 20, 2.0, 90.0},   {Noise::Pink, 10, 2.0, 85.0},   {Noise::Pink, 0, 8.0, -1},
      {Noise::Hum, 20, 3.0, 90.0},    {Noise::Hum, 10, 3.0, 90.0},    {Noise::Hum, 0, 5.0, -1},
      {Noise::Babble, 20, 1.5, 88.0}, {Noise::Babble, 10, 1.5, 88.0}, {Noise::Babble, 0, 2.0, -1},
  };
  for (const auto& talker : f.talkers) {
    ASSERT_GT(talker.speech.size(), 8 * kRate) << talker.name;
    for (const auto& c : cases) {
      const Counts counts = gate_at_level_two(talker, c.noise, c.snr_db);
      std::printf(
          "%-9s %-6s %4.0f dB SNR: speech blocks zeroed %4zu/%4zu (%5.1f %%), noise-only blocks silenced "
          "%4zu/%4zu (%5.1f %%)\n",
          talker.name, name_of(c.noise), c.snr_db, counts.speech_zeroed, counts.speech, counts.speech_zeroed_pct(),
          counts.noise_silenced, counts.noise_only, counts.noise_silenced_pct());
      const auto what = [&] {
        return std::string(talker.name) + " " + name_of(c.noise) + " " + std::to_string(c.snr_db);
      };
      ASSERT_GT(counts.speech, 500u) << what();
      ASSERT_GT(counts.noise_only, 150u) << what();
      EXPECT_LE(counts.speech_zeroed_pct(), c.max_speech_zeroed_pct) << what();
      if (c.min_noise_silenced_pct >= 0) {
        EXPECT_GE(counts.noise_silenced_pct(), c.min_noise_silenced_pct) << what();
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::platform

/*
 * Tests the block denoiser on fakes first and then on the WebRTC-backed suppressor. The fakes
 * allow exact comparison of the scaling and of the probabilities handed on, while the real
 * suppressor is held to bounds on level, probability and output range. LocalDenoiser takes
 * ownership of its suppressor, so a test that inspects a fake takes a reference before moving it
 * in. Each denoise() call builds a new denoiser, so one signal's noise does not influence the
 * next.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/audio/local_denoiser.hpp"
#include "platform/dsp/scripted_noise_suppressor.hpp"
#include "platform/dsp/webrtc_noise_suppressor.hpp"
#include "signals.hpp"
#include "test_heap.hpp"

namespace quorvane::platform {
namespace {

using engine::LocalDenoiser;
using quorvane::testing::rms;

// Records the frame it was given and answers a fixed frame and probability.
class RecordingSuppressor final : public NoiseSuppressor {
 public:
  float process_frame(std::span<float, kNoiseFrameSize> output,
                      std::span<const float, kNoiseFrameSize> input) override {
    std::copy(input.begin(), input.end(), seen.begin());
    std::copy(answer.begin(), answer.end(), output.begin());
    return probability;
  }
  std::array<float, kNoiseFrameSize> seen{};
  std::array<float, kNoiseFrameSize> answer{};
  float probability = 0.25f;
};

TEST(LocalDenoiser, ScalesIntoAndOutOfTheSixteenBitScale) {
  auto owned = std::make_unique<RecordingSuppressor>();
  // Moving the pointer does not move the object, so this reference stays valid for as long as the
  // denoiser lives.
  RecordingSuppressor& fake = *owned;
  // Each sample gets a different answer, so a shifted or reordered output would show; steps of one
  // from a half are exact in float.
  for (size_t i = 0; i < kNoiseFrameSize; ++i) fake.answer[i] = static_cast<float>(i) - 240.5f;
  LocalDenoiser denoiser(std::move(owned));

  const auto block = quorvane::testing::white_noise(0.3, kNoiseFrameSize);
  std::vector<float> denoised(kNoiseFrameSize);
  EXPECT_EQ(denoiser.process(block, denoised), 0.25f);
  for (size_t i = 0; i < kNoiseFrameSize; ++i) {
    // Exact equality is justified: 32768 is a power of two, and the literal below rounds to 2^-15
    // in float, so both products change only the exponent.
    ASSERT_EQ(fake.seen[i], block[i] * 32768.0f) << i;
    ASSERT_EQ(denoised[i], fake.answer[i] * 0.000030517578f) << i;
  }
}

TEST(LocalDenoiser, HandsOnTheScriptedProbabilitiesInOrder) {
  auto owned = std::make_unique<ScriptedNoiseSuppressor>(std::vector<float>{0.9f, 0.1f, 0.4f}, 0.5f);
  ScriptedNoiseSuppressor& fake = *owned;
  LocalDenoiser denoiser(std::move(owned));
  const auto block = quorvane::testing::white_noise(0.3, kNoiseFrameSize);
  std::vector<float> denoised(kNoiseFrameSize);
  // The script holds three probabilities, so the fourth call repeats the last one, 0.4.
  const float expected[] = {0.9f, 0.1f, 0.4f, 0.4f};
  for (float p : expected) EXPECT_EQ(denoiser.process(block, denoised), p);
  EXPECT_EQ(fake.calls(), 4u);
  // x * 32768 * 0.5 * 2^-15 is exactly x / 2.
  for (size_t i = 0; i < kNoiseFrameSize; ++i) ASSERT_EQ(denoised[i], block[i] * 0.5f) << i;
}

// Runs `signal` through a WebRTC-backed LocalDenoiser block by block;
// returns the output and the voice probability of each block.
struct Denoised {
  std::vector<float> samples;
  std::vector<float> probabilities;
};
Denoised denoise(std::span<const float> signal) {
  LocalDenoiser denoiser(make_webrtc_noise_suppressor());
  // The integer division drops a trailing partial block: a signal of two and a half blocks yields
  // two blocks of output and two probabilities.
  Denoised out{std::vector<float>(signal.size() / kNoiseFrameSize * kNoiseFrameSize), {}};
  for (size_t at = 0; at + kNoiseFrameSize <= signal.size(); at += kNoiseFrameSize)
    out.probabilities.push_back(denoiser.process(signal.subspan(at, kNoiseFrameSize),
                                                 std::span<float>(out.samples).subspan(at, kNoiseFrameSize)));
  return out;
}

constexpr size_t kSecond = 48000;

TEST(WebRtcNoiseSuppressor, StationaryNoiseLosesAtLeastSixDecibels) {
  for (double noise_rms : {0.003, 0.01, 0.03}) {
    const auto noise = quorvane::testing::white_noise(noise_rms, 5 * kSecond);
    const auto out = denoise(noise);
    // After a second to learn the noise.
    const auto in_tail = std::span<const float>(noise).subspan(kSecond, 4 * kSecond);
    const auto out_tail = std::span<const float>(out.samples).subspan(kSecond, 4 * kSecond);
    // -6 dB means that the output's RMS is about half the input's or less.
    EXPECT_LT(quorvane::testing::db(rms(out_tail) / rms(in_tail)), -6.0) << noise_rms;
  }
}

TEST(WebRtcNoiseSuppressor, NoiseOnlyBlocksReadAsUnvoiced) {
  const auto noise = quorvane::testing::white_noise(0.01, 5 * kSecond);
  const auto out = denoise(noise);
  size_t low = 0, counted = 0;
  // The first 100 blocks are left out while the suppressor settles. `counted` advances with `b`,
  // so it is the number of blocks judged: of 400, at least 380 would have to read below 0.5.
  for (size_t b = 100; b < out.probabilities.size(); ++b, ++counted) low += out.probabilities[b] < 0.5f;
  // At level 2 the transform thread zeroes these blocks.
  EXPECT_GE(low, counted * 95 / 100);
}

// Voice-like bursts (a 140 Hz harmonic tone with a gliding pitch, 300 ms on,
// 700 ms off) over steady noise: the bursts keep their level.
TEST(WebRtcNoiseSuppressor, LoudBurstsOverNoiseKeepTheirLevel) {
  auto signal = quorvane::testing::white_noise(0.01, 8 * kSecond);
  std::vector<bool> in_burst(signal.size(), false);
  // Two seconds of plain noise come first. With 8 seconds of signal the bursts start at seconds 2
  // to 7, six in all, and each has its full second.
  for (size_t start = 2 * kSecond; start + kSecond <= signal.size(); start += kSecond) {
    double phase = 0.0;
    for (size_t n = 0; n < 14400; ++n) {
      const double f0 = 140.0 + 40.0 * static_cast<double>(n) / 14400.0;
      // The phase is accumulated from the current pitch, which glides from 140 towards 180 Hz over
      // the 14400 samples, so the tone has no jumps. The harmonics below are multiples of this one
      // phase and glide with it.
      phase += 2.0 * M_PI * f0 / 48000.0;
      double v = 0.0;
      for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
      signal[start + n] += static_cast<float>(0.15 * v);
      in_burst[start + n] = true;
    }
  }
  const auto out = denoise(signal);
  double in_energy = 0.0, out_energy = 0.0;
  // The output can be shorter than the signal by a partial block, so its size bounds the loop.
  for (size_t n = 0; n < out.samples.size(); ++n) {
    // Skip the first and last 20 ms of each burst, where the level ramps.
    if (!in_burst[n] || !in_burst[n - 960] || !in_burst[n + 960]) continue;
    in_energy += double(signal[n]) * signal[n];
    out_energy += double(out.samples[n]) * out.samples[n];
  }
  // Without a counted sample the ratio below would divide by zero.
  ASSERT_GT(in_energy, 0.0);
  // 3 dB either way allows an energy ratio between about a half and two.
  EXPECT_NEAR(10.0 * std::log10(out_energy / in_energy), 0.0, 3.0);
}

TEST(WebRtcNoiseSuppressor, SaturatesOutOfRangeAndNonFiniteSamples) {
  auto suppressor = make_webrtc_noise_suppressor();
  std::array<float, kNoiseFrameSize> input{}, output{};
  // 32768 lies just above the highest 16-bit value and -32768 is exactly the lowest; the rest are
  // far out of range or not finite.
  const float specials[] = {32768.0f,
                            -32768.0f,
                            1e9f,
                            -1e9f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  for (size_t i = 0; i < kNoiseFrameSize; ++i) input[i] = specials[i % std::size(specials)];
  // Repeating the frame shows that a NaN or infinity leaves nothing behind in the suppressor's
  // state that spoils a later output.
  for (int frame = 0; frame < 20; ++frame) {
    const float p = suppressor->process_frame(output, input);
    EXPECT_GE(p, 0.0f);
    EXPECT_LE(p, 1.0f);
    for (float v : output) {
      ASSERT_TRUE(std::isfinite(v));
      ASSERT_GE(v, -32768.0f);
      ASSERT_LE(v, 32767.0f);
    }
  }
}

TEST(WebRtcNoiseSuppressor, ProcessingAFrameNeverAllocates) {
  LocalDenoiser denoiser(make_webrtc_noise_suppressor());
  const auto signal = quorvane::testing::white_noise(0.05, 200 * kNoiseFrameSize);
  std::vector<float> out(kNoiseFrameSize);
  // Created last, so the allocations for the suppressor, the signal and the output buffer do not
  // count.
  quorvane::testing::AllocationCounter counter;
  for (size_t at = 0; at < signal.size(); at += kNoiseFrameSize)
    denoiser.process(std::span<const float>(signal).subspan(at, kNoiseFrameSize), out);
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace quorvane::platform

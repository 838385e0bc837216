// Real speech from espeak-ng (resampled to 48 kHz by sox) over steady noise
// through the WebRTC-backed local denoiser.
#include <gtest/gtest.h>

#include <vector>

#include "engine/audio/local_denoiser.hpp"
#include "platform/dsp/webrtc_noise_suppressor.hpp"
#include "signals.hpp"
#include "spoken_fixtures.hpp"

namespace quorvane::platform {
namespace {

TEST(WebRtcNoiseSuppressorSpeech, SpeechOverNoiseKeepsItsLevelWhileNoiseDrops) {
  // The scratch folder lives only inside the lambda: the samples are returned by value, and the
  // files are gone before the denoising starts.
  const auto speech = [] {
    quorvane::testing::ScratchDir dir("speech");
    return quorvane::testing::speak(
        dir.path(), "speech", "en",
        "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore.");
  }();
  // speak() returns an empty vector when a tool fails, so this stops the test before it measures
  // noise alone; it also demands more than one second of speech.
  ASSERT_GT(speech.size(), 48000u) << "espeak-ng and sox must be installed";

  constexpr size_t kLead = 2 * 48000;  // noise alone first
  // Rounded down to whole blocks, so the loop below needs no partial block; the end of the speech
  // may lose a few samples.
  const size_t total = (kLead + speech.size()) / kNoiseFrameSize * kNoiseFrameSize;
  auto mixed = quorvane::testing::white_noise(0.01, total);
  std::vector<float> clean(total, 0.0f);
  // The speech is kept apart from the mixture, so that blocks can later be sorted by the speech
  // alone.
  for (size_t i = 0; kLead + i < total; ++i) clean[kLead + i] = speech[i] * 0.5f;
  for (size_t i = 0; i < total; ++i) mixed[i] += clean[i];

  engine::LocalDenoiser denoiser(make_webrtc_noise_suppressor());
  std::vector<float> out(total);
  double noise_in = 0, noise_out = 0, speech_in = 0, speech_out = 0;
  size_t speech_blocks = 0;
  for (size_t at = 0; at < total; at += kNoiseFrameSize) {
    const auto in_block = std::span<const float>(mixed).subspan(at, kNoiseFrameSize);
    const auto out_block = std::span<float>(out).subspan(at, kNoiseFrameSize);
    denoiser.process(in_block, out_block);
    // Squared RMS is mean energy, and the blocks are equally long, so the sums compare as
    // energies.
    const double in_e = quorvane::testing::rms(in_block), out_e = quorvane::testing::rms(out_block);
    // The first second is left for learning the noise, and only the second one is measured.
    if (at >= 48000 && at + kNoiseFrameSize <= kLead) {
      noise_in += in_e * in_e;
      noise_out += out_e * out_e;
    } else if (at >= kLead &&
               quorvane::testing::rms(std::span<const float>(clean).subspan(at, kNoiseFrameSize)) > 0.03) {
      // Only blocks where the clean speech exceeds 0.03 RMS count, since pauses hold mere noise,
      // whose removal would look like lost speech.
      speech_in += in_e * in_e;
      speech_out += out_e * out_e;
      ++speech_blocks;
    }
  }
  ASSERT_GT(speech_blocks, 50u);
  EXPECT_LT(10.0 * std::log10(noise_out / noise_in), -6.0);
  EXPECT_NEAR(10.0 * std::log10(speech_out / speech_in), 0.0, 3.0);
}

}  // namespace
}  // namespace quorvane::platform

#include "platform/dsp/webrtc_noise_suppressor.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <span>

#include "platform/dsp/voice_probability.hpp"

namespace quorvane::platform {
namespace {

constexpr int kSampleRate = 48000;

// The suppressor's own speech probability is a running average,
// p += 0.1 * (frame indicator - p) from 0.5, of a per-frame indicator built
// from its likelihood ratio, spectral flatness and spectral difference
// against the learnt noise: on its own it lags speech by about 100 ms and
// stays low through quiet words. Undoing the average gives the frame's
// indicator, which stays below about 0.2 on steady noise and jumps on speech.
// The library's voice detector runs on the denoised frame. VoiceProbability
// turns both, with the frame's levels, into the voice probability.
constexpr float kPriorUpdate = 0.1f;   // the suppressor's averaging factor
constexpr float kInitialPrior = 0.5f;  // its starting value
constexpr auto kDetectorLikelihood = webrtc::VoiceDetection::kModerateLikelihood;

// The level above about 2 kHz, where a word's opening fricative stands out of
// voiced chatter: a second-order Butterworth high-pass (bilinear transform,
// 2 kHz at 48 kHz).
class HighBand {
 public:
  HighBand() {
    const double k = std::tan(M_PI * 2000.0 / kSampleRate);
    const double norm = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    b0_ = static_cast<float>(norm);
    a1_ = static_cast<float>(2.0 * (k * k - 1.0) * norm);
    a2_ = static_cast<float>((1.0 - std::sqrt(2.0) * k + k * k) * norm);
  }
  // Mean square of the filtered frame; the filter state carries on.
  float mean_square(std::span<const int16_t> frame) {
    float sum = 0.0f;
    for (int16_t sample : frame) {
      const float x = sample;
      const float y = b0_ * (x - 2.0f * x1_ + x2_) - a1_ * y1_ - a2_ * y2_;
      x2_ = x1_, x1_ = x, y2_ = y1_, y1_ = y;
      sum += y * y;
    }
    return sum / static_cast<float>(frame.size());
  }

 private:
  float b0_, a1_, a2_;
  float x1_ = 0.0f, x2_ = 0.0f, y1_ = 0.0f, y2_ = 0.0f;
};

float mean_square(std::span<const int16_t> frame) {
  float sum = 0.0f;
  for (int16_t sample : frame) sum += static_cast<float>(sample) * static_cast<float>(sample);
  return sum / static_cast<float>(frame.size());
}

// Digital silence reads as -30 dB rather than minus infinity.
float to_db(float mean_square) { return 10.0f * std::log10(mean_square + 1e-3f); }

// WebRTC takes 16-bit integers. A full-scale sample (1.0 gives 32768) or a
// non-finite one must not reach a float-to-integer conversion out of range.
int16_t to_pcm16(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<int16_t>(std::lrint(std::clamp(v, -32768.0f, 32767.0f)));
}

class WebRtcNoiseSuppressor final : public NoiseSuppressor {
 public:
  WebRtcNoiseSuppressor() : apm_(webrtc::AudioProcessing::Create()) {
    if (apm_ == nullptr) throw std::bad_alloc();
    apm_->Initialize(kSampleRate, kSampleRate, kSampleRate, webrtc::AudioProcessing::kMono,
                     webrtc::AudioProcessing::kMono, webrtc::AudioProcessing::kMono);
    apm_->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    apm_->noise_suppression()->Enable(true);
    // Runs after the suppression on the same frame and only reads it.
    apm_->voice_detection()->set_likelihood(kDetectorLikelihood);
    apm_->voice_detection()->Enable(true);
    frame_.sample_rate_hz_ = kSampleRate;
    frame_.num_channels_ = 1;
    frame_.samples_per_channel_ = kNoiseFrameSize;
  }

  // Real-time safe: the processing module allocated its state when the
  // suppression and the detector were enabled.
  float process_frame(std::span<float, kNoiseFrameSize> output,
                      std::span<const float, kNoiseFrameSize> input) override {
    for (size_t i = 0; i < kNoiseFrameSize; ++i) frame_.data_[i] = to_pcm16(input[i]);
    frame_.sample_rate_hz_ = kSampleRate;
    frame_.num_channels_ = 1;
    frame_.samples_per_channel_ = kNoiseFrameSize;
    // The levels of the frame as captured (the suppression rewrites it).
    const std::span<const int16_t> captured(frame_.data_, kNoiseFrameSize);
    VoiceFrame facts;
    facts.level_db = to_db(mean_square(captured));
    facts.high_level_db = to_db(high_band_.mean_square(captured));
    if (apm_->ProcessStream(&frame_) != webrtc::AudioProcessing::kNoError) {
      // Nothing to suppress with: pass the frame on as it came.
      std::copy(input.begin(), input.end(), output.begin());
      return 1.0f;
    }
    for (size_t i = 0; i < kNoiseFrameSize; ++i) output[i] = static_cast<float>(frame_.data_[i]);
    float prior = apm_->noise_suppression()->speech_probability();
    if (!std::isfinite(prior)) prior = last_prior_;
    facts.indicator = (prior - (1.0f - kPriorUpdate) * last_prior_) / kPriorUpdate;
    last_prior_ = prior;
    facts.detected = apm_->voice_detection()->stream_has_voice();
    return voice_.update(facts);
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  webrtc::AudioFrame frame_;
  HighBand high_band_;
  float last_prior_ = kInitialPrior;
  VoiceProbability voice_;
};

}  // namespace

std::unique_ptr<NoiseSuppressor> make_webrtc_noise_suppressor() { return std::make_unique<WebRtcNoiseSuppressor>(); }

}  // namespace quorvane::platform

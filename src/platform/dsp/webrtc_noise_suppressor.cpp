#include "platform/dsp/webrtc_noise_suppressor.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "platform/dsp/voice_hangover.hpp"

namespace quorvane::platform {
namespace {

constexpr int kSampleRate = 48000;

// The voice probability. The suppressor's own speech probability is a
// running average, p += 0.1 * (frame indicator - p) from 0.5, of a per-frame
// indicator built from its likelihood ratio, spectral flatness and spectral
// difference against the learnt noise: on its own it lags speech by about
// 100 ms and stays low through quiet words. Undoing the average gives the
// frame's indicator, which stays below about 0.2 on steady noise and jumps
// on speech: that starts voice. The library's voice detector, run on the
// denoised frame, keeps voice going through quiet stretches but also fires
// now and then on noise, so it never starts voice by itself. Then a
// hang-over past the detector's own.
constexpr float kPriorUpdate = 0.1f;          // the suppressor's averaging factor
constexpr float kInitialPrior = 0.5f;         // its starting value
constexpr float kOnsetThreshold = 0.25f;
constexpr int kHangFrames = 6;                // 60 ms
constexpr auto kDetectorLikelihood = webrtc::VoiceDetection::kModerateLikelihood;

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
  float process_frame(std::span<float, kNoiseFrameSize> output, std::span<const float, kNoiseFrameSize> input) override {
    for (size_t i = 0; i < kNoiseFrameSize; ++i) frame_.data_[i] = to_pcm16(input[i]);
    frame_.sample_rate_hz_ = kSampleRate;
    frame_.num_channels_ = 1;
    frame_.samples_per_channel_ = kNoiseFrameSize;
    if (apm_->ProcessStream(&frame_) != webrtc::AudioProcessing::kNoError) {
      // Nothing to suppress with: pass the frame on as it came.
      std::copy(input.begin(), input.end(), output.begin());
      return 1.0f;
    }
    for (size_t i = 0; i < kNoiseFrameSize; ++i) output[i] = static_cast<float>(frame_.data_[i]);
    float prior = apm_->noise_suppression()->speech_probability();
    if (!std::isfinite(prior)) prior = last_prior_;
    const float indicator = (prior - (1.0f - kPriorUpdate) * last_prior_) / kPriorUpdate;
    last_prior_ = prior;
    return voice_.update(indicator, apm_->voice_detection()->stream_has_voice());
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  webrtc::AudioFrame frame_;
  float last_prior_ = kInitialPrior;
  VoiceHangover voice_{kOnsetThreshold, kHangFrames};
};

}  // namespace

std::unique_ptr<NoiseSuppressor> make_webrtc_noise_suppressor() { return std::make_unique<WebRtcNoiseSuppressor>(); }

}  // namespace quorvane::platform

#include "platform/dsp/webrtc_noise_suppressor.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace quorvane::platform {
namespace {

constexpr int kSampleRate = 48000;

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
    frame_.sample_rate_hz_ = kSampleRate;
    frame_.num_channels_ = 1;
    frame_.samples_per_channel_ = kNoiseFrameSize;
  }

  // Real-time safe: the processing module allocated its state when the
  // suppression was enabled.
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
    const float p = apm_->noise_suppression()->speech_probability();
    return std::isfinite(p) ? std::clamp(p, 0.0f, 1.0f) : 1.0f;
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  webrtc::AudioFrame frame_;
};

}  // namespace

std::unique_ptr<NoiseSuppressor> make_webrtc_noise_suppressor() { return std::make_unique<WebRtcNoiseSuppressor>(); }

}  // namespace quorvane::platform

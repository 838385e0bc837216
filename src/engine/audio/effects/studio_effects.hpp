#pragma once
// Gated, corrected, compressed microphone voices: clean studio mic and
// podcast voice. Transform thread: process() is real-time safe.
#include <array>

#include "engine/audio/effects/biquad.hpp"
#include "engine/audio/effects/dynamics.hpp"
#include "engine/audio/transform.hpp"

namespace quorvane::engine::effects {

// Expander gate, then compressor with makeup; both follow their own envelope.
struct GateAndCompressor {
  float expander_threshold, expander_factor;
  EnvelopeFollower expander_envelope;
  float expander_floor;
  float compressor_threshold, k;
  EnvelopeFollower compressor_envelope;
  float makeup;

  float gate(float v) {
    return v * expander_gain(expander_envelope.follow(v), expander_threshold, expander_factor, expander_floor);
  }
  float compress(float v) {
    return v * compressor_gain(compressor_envelope.follow(v), compressor_threshold, k) * makeup;
  }
};

// A gentle gate, corrective EQ, compression and air.
class CleanStudioMicEffect final : public Transform {
 public:
  CleanStudioMicEffect();
  void process(std::span<const float> input, std::span<float> output) override;

 private:
  float tick(float x);

  GateAndCompressor dynamics_;
  std::array<Biquad, 6> chain_;  // HPF 80, PEAK 250, 500, 7000, then 3500, 10000
};

// A broadcast voice: gate, warmth, firmer compression, soft saturation.
class PodcastVoiceEffect final : public Transform {
 public:
  PodcastVoiceEffect();
  void process(std::span<const float> input, std::span<float> output) override;

 private:
  float tick(float x);

  GateAndCompressor dynamics_;
  std::array<Biquad, 5> chain_;  // HPF 70, PEAK 500, then 180, 4000, 8000
};

}  // namespace quorvane::engine::effects

#pragma once
// Band-limited, compressed voices: pilot radio, telephone and megaphone.
// Transform thread: process() is real-time safe (no allocation, no lock).
#include <cstdint>

#include "engine/audio/effects/biquad.hpp"
#include "engine/audio/effects/dynamics.hpp"
#include "engine/audio/transform.hpp"

namespace quorvane::engine::effects {

// A narrow, compressed, slightly crushed radio voice with a deterministic hiss.
class PilotRadioEffect final : public Transform {
 public:
  static constexpr uint32_t kNoiseSeed = 0xDEADBEEF;
  PilotRadioEffect();
  void process(std::span<const float> input, std::span<float> output) override;

 private:
  float tick(float x);

  float threshold_, k_;
  EnvelopeFollower envelope_;
  float makeup_;
  uint32_t noise_ = kNoiseSeed;
  float hiss_;
  Biquad hpf_, lpf_, peak_;
};

// Band-limited to the telephone band, compressed and lightly crushed.
class TelephoneEffect final : public Transform {
 public:
  TelephoneEffect();
  void process(std::span<const float> input, std::span<float> output) override;

 private:
  float tick(float x);

  float threshold_, k_;
  EnvelopeFollower envelope_;
  float makeup_;
  Biquad hpf_, peak_, lpf_;
};

// A hard-compressed horn with a strong presence peak.
class MegaphoneEffect final : public Transform {
 public:
  MegaphoneEffect();
  void process(std::span<const float> input, std::span<float> output) override;

 private:
  float tick(float x);

  float threshold_, k_;
  EnvelopeFollower envelope_;
  float makeup_;
  Biquad hpf_, lpf_, peak_;
};

}  // namespace quorvane::engine::effects

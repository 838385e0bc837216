/*
 * Multiplies the input by a sine whose phase carries over from block to block, so no jump occurs
 * at block edges.
 */
#pragma once
// A 110 Hz ring modulator. Transform thread: process() is real-time safe.
#include <algorithm>
#include <cmath>

#include "engine/audio/transform.hpp"

namespace quorvane::engine::effects {

class RobotEffect final : public Transform {
 public:
  static constexpr float kPhaseStep = 0.014398967f;  // 2 pi 110 / 48000
  static constexpr float kTwoPi = 6.2831855f;

  void process(std::span<const float> input, std::span<float> output) override {
    const size_t n = std::min(input.size(), output.size());
    for (size_t i = 0; i < n; ++i) {
      output[i] = std::sin(phase_) * input[i];
      phase_ += kPhaseStep;
      // One subtraction is enough, as a step is far below a turn (about 436 steps each); wrapping
      // keeps float precision from fading.
      if (phase_ >= kTwoPi) phase_ -= kTwoPi;
    }
  }

 private:
  float phase_ = 0.0f;
};

}  // namespace quorvane::engine::effects

#pragma once
// A room: a high-passed, pre-delayed copy of the input feeds five early
// reflections and a late part of eight damped feedback combs in parallel and
// four allpass diffusers in series; the wet signal is mixed with the dry.
// Construction allocates all delay memory; process() is real-time safe.
#include <array>
#include <cstddef>
#include <vector>

#include "engine/audio/effects/biquad.hpp"
#include "engine/audio/transform.hpp"

namespace quorvane::engine::effects {

// A circular buffer of L samples: reading at the position and then writing
// there delays by exactly L samples.
struct DelayLine {
  explicit DelayLine(size_t length) : buffer(length, 0.0f) {}
  float read() const { return buffer[position]; }
  void write_and_advance(float v) {
    buffer[position] = v;
    if (++position == buffer.size()) position = 0;
  }
  std::vector<float> buffer;
  size_t position = 0;
};

class ReverbEffect final : public Transform {
 public:
  static constexpr size_t kPreDelay = 1152;  // 24 ms
  static constexpr size_t kEarlyLength = 1777;

  ReverbEffect();
  void process(std::span<const float> input, std::span<float> output) override;

 private:
  struct EarlyTap {
    size_t delay;
    float gain;
  };
  struct Comb {
    DelayLine line;
    float feedback = 0.84f;
    float damping = 0.5f;
    float store = 0.0f;
  };
  struct Allpass {
    DelayLine line;
    float g = 0.5f;
  };

  float tick(float x);

  DelayLine pre_delay_{kPreDelay};
  DelayLine early_{kEarlyLength};
  std::array<EarlyTap, 5> taps_{{{528, 0.35f}, {816, 0.28f}, {1104, 0.22f}, {1392, 0.16f}, {1776, 0.11f}}};
  std::array<Comb, 8> combs_{{{DelayLine(1214)},
                              {DelayLine(1293)},
                              {DelayLine(1390)},
                              {DelayLine(1476)},
                              {DelayLine(1548)},
                              {DelayLine(1623)},
                              {DelayLine(1695)},
                              {DelayLine(1761)}}};
  std::array<Allpass, 4> allpasses_{{{DelayLine(605)}, {DelayLine(480)}, {DelayLine(371)}, {DelayLine(245)}}};
  Biquad input_filter_;
};

}  // namespace quorvane::engine::effects

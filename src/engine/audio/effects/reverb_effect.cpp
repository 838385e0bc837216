/*
 * Adds a room to the voice by passing each sample through delay lines that persist between blocks.
 * Early and late parts both start from the pre-delayed sample, so the first reflection comes 1152
 * + 528 = 1680 samples after its input.
 */
#include "engine/audio/effects/reverb_effect.hpp"

#include <algorithm>

#include "engine/audio/effects/dynamics.hpp"

namespace quorvane::engine::effects {

ReverbEffect::ReverbEffect() : input_filter_(high_pass(80.0f, 0.707f)) {}

float ReverbEffect::tick(float x) {
  const float h = input_filter_.tick(x);

  const float p = pre_delay_.read();
  pre_delay_.write_and_advance(h);

  // Taken before the write advances it, so n is the slot of the newest sample. With n = 100, the
  // 528 tap wraps to 100 + 1777 - 528 = 1349. A tap's delay must stay below kEarlyLength.
  const size_t n = early_.position;
  early_.write_and_advance(p);
  float e = 0.0f;
  for (const EarlyTap& tap : taps_) {
    const size_t at = n >= tap.delay ? n - tap.delay : n + kEarlyLength - tap.delay;
    e += tap.gain * early_.buffer[at];
  }

  float comb_sum = 0.0f;
  for (Comb& comb : combs_) {
    const float out = comb.line.read();
    // The low-passed store is what feeds back, so highs die away faster at each pass.
    comb.store = (1.0f - comb.damping) * out + comb.damping * comb.store;
    comb.line.write_and_advance(p + comb.feedback * comb.store);
    comb_sum += out;
  }
  float late = comb_sum * 0.125f;

  for (Allpass& allpass : allpasses_) {
    const float d = allpass.line.read();
    const float w = late + allpass.g * d;
    allpass.line.write_and_advance(w);
    late = d - allpass.g * w;
  }

  const float wet = 0.65f * late + 0.55f * e;
  return output_clamp(0.4f * wet + 0.6f * x);
}

void ReverbEffect::process(std::span<const float> input, std::span<float> output) {
  const size_t n = std::min(input.size(), output.size());
  for (size_t i = 0; i < n; ++i) output[i] = tick(input[i]);
}

}  // namespace quorvane::engine::effects

/*
 * Turns a voice into a pilot radio, telephone or megaphone one, a sample at a time. Each process()
 * runs its block through tick(), which filters, works out a compressor gain from the filtered
 * signal, applies it with makeup and saturates; what differs is where the peak, low-pass and crush
 * stages sit. Filters, envelope and noise keep their state between blocks, so samples must arrive
 * in stream order.
 */
#include "engine/audio/effects/radio_effects.hpp"

#include <algorithm>
#include <cmath>

namespace quorvane::engine::effects {

PilotRadioEffect::PilotRadioEffect()
    : threshold_(db_to_linear(-18.0f)),
      k_(0.75f),
      envelope_{one_pole(0.005f), one_pole(0.080f)},
      makeup_(db_to_linear(8.0f)),
      hiss_(0.0031622776f),
      hpf_(high_pass(800.0f, 0.707f)),
      lpf_(low_pass(2900.0f, 0.707f)),
      peak_(peaking(3500.0f, 1.0f, 6.0f)) {}

float PilotRadioEffect::tick(float x) {
  float v = lpf_.tick(hpf_.tick(x));
  v = crush_blend(v, 16.0f, 0.5f);
  const float g = compressor_gain(envelope_.follow(v), threshold_, k_);
  v = saturate_tanh(v * g * makeup_ * 4.0f) * 0.5f;
  v = peak_.tick(v);
  // The three shifts map only zero to zero, so the seed must be nonzero: a state of zero would
  // stay there and turn the hiss into a constant offset.
  noise_ ^= noise_ << 13;
  noise_ ^= noise_ >> 17;
  noise_ ^= noise_ << 5;
  // Dividing by 2^31 and subtracting 1 maps the 32-bit state to -1..1; hiss_ scales that to about
  // -50 dB. Added last, the hiss is neither filtered nor compressed.
  return v + (static_cast<float>(noise_) / 2147483648.0f - 1.0f) * hiss_;
}

void PilotRadioEffect::process(std::span<const float> input, std::span<float> output) {
  const size_t n = std::min(input.size(), output.size());
  for (size_t i = 0; i < n; ++i) output[i] = tick(input[i]);
}

TelephoneEffect::TelephoneEffect()
    : threshold_(db_to_linear(-22.0f)),
      k_(0.6666666f),
      envelope_{one_pole(0.005f), one_pole(0.060f)},
      makeup_(db_to_linear(6.0f)),
      hpf_(high_pass(300.0f, 1.0f)),
      peak_(peaking(1700.0f, 1.0f, 8.0f)),
      lpf_(low_pass(3400.0f, 1.0f)) {}

float TelephoneEffect::tick(float x) {
  float v = peak_.tick(hpf_.tick(x));
  const float g = compressor_gain(envelope_.follow(v), threshold_, k_);
  v = saturate_tanh(g * v * makeup_ * 4.0f) * 0.5f;
  // Low-passed after the saturation, so that harmonics it adds above 3400 Hz are reduced too.
  v = lpf_.tick(v);
  v = crush_blend(v, 512.0f, 0.2f);
  return output_clamp(v);
}

void TelephoneEffect::process(std::span<const float> input, std::span<float> output) {
  const size_t n = std::min(input.size(), output.size());
  for (size_t i = 0; i < n; ++i) output[i] = tick(input[i]);
}

MegaphoneEffect::MegaphoneEffect()
    : threshold_(db_to_linear(-24.0f)),
      k_(0.9f),
      envelope_{one_pole(0.002f), one_pole(0.100f)},
      makeup_(db_to_linear(12.0f)),
      hpf_(high_pass(500.0f, 0.707f)),
      lpf_(low_pass(3500.0f, 0.707f)),
      peak_(peaking(2200.0f, 1.5f, 15.0f)) {}

float MegaphoneEffect::tick(float x) {
  float v = lpf_.tick(hpf_.tick(x));
  const float g = compressor_gain(envelope_.follow(v), threshold_, k_);
  v = v * g * makeup_;
  // The peak comes after the gain, so its 15 dB boost drives the saturation without making the
  // compressor react.
  v = peak_.tick(v);
  v = saturate_tanh(8.0f * v) / 2.828427f;
  return output_clamp(v);
}

void MegaphoneEffect::process(std::span<const float> input, std::span<float> output) {
  const size_t n = std::min(input.size(), output.size());
  for (size_t i = 0; i < n; ++i) output[i] = tick(input[i]);
}

}  // namespace quorvane::engine::effects

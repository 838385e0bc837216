/*
 * Cleans up and levels a microphone voice in two flavours that share one gate and compressor
 * design. In both, a high-pass runs first, then the gate, cutting filters, the compressor and
 * boosting filters, and the result is clamped. Filters and envelopes carry state from sample to
 * sample, so each stage must run once per sample, in stream order.
 */
#include "engine/audio/effects/studio_effects.hpp"

#include <algorithm>
#include <cmath>

namespace quorvane::engine::effects {

// tick() picks filters by index, so the order in chain_ is part of the contract: a filter moved
// here changes its place around the gate and compressor.
CleanStudioMicEffect::CleanStudioMicEffect()
    : dynamics_{.expander_threshold = db_to_linear(-40.0f),
                .expander_factor = 3.0f,
                .expander_envelope = {one_pole(0.005f), one_pole(0.100f)},
                .expander_floor = 0.01f,
                .compressor_threshold = db_to_linear(-28.0f),
                .k = 0.6666666f,
                .compressor_envelope = {one_pole(0.008f), one_pole(0.150f)},
                .makeup = db_to_linear(6.0f)},
      chain_{high_pass(80.0f, 0.707f),      peaking(250.0f, 1.0f, -4.0f), peaking(500.0f, 1.2f, -3.0f),
             peaking(7000.0f, 4.0f, -3.0f), peaking(3500.0f, 1.2f, 4.0f), peaking(10000.0f, 0.7f, 3.0f)} {}

float CleanStudioMicEffect::tick(float x) {
  float v = chain_[0].tick(x);
  // Gated after the high-pass, so that low rumble does little to hold the gate open.
  v = dynamics_.gate(v);
  v = chain_[3].tick(chain_[2].tick(chain_[1].tick(v)));
  v = dynamics_.compress(v);
  // The boosts at 3500 and 10000 Hz come after the compressor, which therefore does not pull them
  // back down.
  v = chain_[5].tick(chain_[4].tick(v));
  return output_clamp(v);
}

void CleanStudioMicEffect::process(std::span<const float> input, std::span<float> output) {
  const size_t n = std::min(input.size(), output.size());
  for (size_t i = 0; i < n; ++i) output[i] = tick(input[i]);
}

PodcastVoiceEffect::PodcastVoiceEffect()
    : dynamics_{.expander_threshold = db_to_linear(-38.0f),
                .expander_factor = 2.0f,
                .expander_envelope = {one_pole(0.005f), one_pole(0.150f)},
                .expander_floor = 0.015848933f,
                .compressor_threshold = db_to_linear(-28.0f),
                .k = 0.75f,
                .compressor_envelope = {one_pole(0.015f), one_pole(0.080f)},
                .makeup = db_to_linear(8.0f)},
      chain_{high_pass(70.0f, 0.707f), peaking(500.0f, 1.0f, -3.0f), peaking(180.0f, 0.8f, 5.0f),
             peaking(4000.0f, 1.5f, 3.0f), peaking(8000.0f, 0.7f, 2.0f)} {}

float PodcastVoiceEffect::tick(float x) {
  float v = chain_[0].tick(x);
  v = dynamics_.gate(v);
  v = chain_[1].tick(v);
  v = dynamics_.compress(v);
  v = chain_[4].tick(chain_[3].tick(chain_[2].tick(v)));
  // The divisor is the square root of the 1.8 drive, which takes back part of the level the drive
  // adds.
  v = saturate_tanh(1.8f * v) / 1.3416407f;
  return output_clamp(v);
}

void PodcastVoiceEffect::process(std::span<const float> input, std::span<float> output) {
  const size_t n = std::min(input.size(), output.size());
  for (size_t i = 0; i < n; ++i) output[i] = tick(input[i]);
}

}  // namespace quorvane::engine::effects

#include "engine/audio/effects/pitch_effects.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/audio/effects/dynamics.hpp"

namespace quorvane::engine::effects {

DemonEffect::DemonEffect() : shifter_(kRatio), lpf_(low_pass(1200.0f, 0.707f)) {}

void DemonEffect::process(std::span<const float> input, std::span<float> output) {
  const size_t n = std::min(input.size(), output.size());
  for (size_t i = 0; i < n; ++i) {
    float v = shifter_.tick(input[i]);
    v = lpf_.tick(v);
    output[i] = output_clamp(saturate_tanh(4.0f * v) * 0.5f * 2.0f);
  }
}

AutotuneEffect::AutotuneEffect()
    : analysis_ring_(kAnalysisRing, 0.0f),
      difference_(kMaxLag + 1, 0.0f),
      normalised_difference_(kMaxLag + 1, 0.0f),
      head_(kWindow, 0.0f),
      head_spectrum_(kWindow / 2 + 1),
      window_spectrum_(kWindow / 2 + 1),
      correlation_(kWindow, 0.0f) {}

void AutotuneEffect::process(std::span<const float> input, std::span<float> output) {
  // One block at most: a longer input must not run past the block copy.
  const size_t n = std::min(input.size(), block_copy_.size());
  std::copy_n(input.begin(), n, block_copy_.begin());

  for (size_t i = 0; i < n; ++i) {
    analysis_ring_[fill_position_++] = block_copy_[i];
    if (fill_position_ == kAnalysisRing) {
      std::copy(analysis_ring_.begin() + kWindow, analysis_ring_.end(), analysis_ring_.begin());
      fill_position_ = kWindow;
    }
  }

  bool voiced = true;
  ++block_counter_;
  if (block_counter_ >= 2 && fill_position_ >= kWindow) {
    block_counter_ = 0;
    voiced = analyse();
  }
  if (voiced) retarget();

  const size_t written = std::min(n, output.size());
  for (size_t i = 0; i < n; ++i) {
    const float y = shifter_.tick(block_copy_[i]);
    if (i < written) output[i] = y;
  }
}

bool AutotuneEffect::analyse() {
  difference_function(analysis_ring_.data() + (fill_position_ - kWindow));

  auto& nd = normalised_difference_;
  nd[0] = 1.0f;
  float running = 0.0f;
  for (size_t lag = 1; lag <= kMaxLag; ++lag) {
    running += difference_[lag];
    nd[lag] = running <= 0.0f ? 1.0f : difference_[lag] * static_cast<float>(lag) / running;
  }

  size_t tau = 0;
  for (size_t lag = kMinLag; lag < kMaxLag; ++lag) {
    if (nd[lag] < kThreshold) {
      tau = lag;
      break;
    }
  }
  float f0 = 0.0f;
  if (tau != 0) {
    while (tau < kMaxLag - 1 && nd[tau + 1] < nd[tau]) ++tau;
    const float l = nd[tau - 1];
    const float m = nd[tau + 1];
    const float o = l - 2.0f * nd[tau] + m;
    const float offset = std::fabs(o) > 1e-9f ? (l - m) / (2.0f * o) : 0.0f;
    f0 = 48000.0f / (static_cast<float>(tau) + offset);
  }
  // A non-finite estimate (from non-finite input) counts as unvoiced too.
  if (tau == 0 || !std::isfinite(f0)) {
    detected_frequency_ = 0.0f;
    shifter_.set_target_ratio(1.0f);
    return false;
  }
  detected_frequency_ = f0;
  return true;
}

// d[tau] = sum over i = 0..1023 of (x[i] - x[i + tau])^2, expanded into
// sum x[i]^2 + sum x[i + tau]^2 - 2 sum x[i] x[i + tau]: the energies as running
// sums in double, the cross term for every lag at once as the correlation of
// the first 1024 samples with all 2048 (no lag up to 1024 wraps around).
// The same values as the direct sums within float rounding, at a small
// fraction of their 975 x 1024 products.
void AutotuneEffect::difference_function(const float* x) {
  constexpr size_t kHalf = kWindow / 2;
  std::copy_n(x, kHalf, head_.begin());  // the rest of head_ stays zero
  correlation_fft_.forward(head_, head_spectrum_);
  correlation_fft_.forward(std::span<const float>(x, kWindow), window_spectrum_);
  for (size_t k = 0; k < head_spectrum_.size(); ++k)
    head_spectrum_[k] = std::conj(head_spectrum_[k]) * window_spectrum_[k];
  correlation_fft_.inverse(head_spectrum_, correlation_);

  double head_energy = 0.0;
  for (size_t i = 0; i < kHalf; ++i) head_energy += static_cast<double>(x[i]) * x[i];
  double lag_energy = 0.0;  // sum of x[tau .. tau + 1023]^2
  for (size_t i = kMinLag; i < kMinLag + kHalf; ++i) lag_energy += static_cast<double>(x[i]) * x[i];
  const double scale = 2.0 / static_cast<double>(kWindow);  // 2 for the cross term, 1/N for the inverse FFT
  for (size_t lag = kMinLag; lag <= kMaxLag; ++lag) {
    if (lag > kMinLag) {
      lag_energy +=
          static_cast<double>(x[lag + kHalf - 1]) * x[lag + kHalf - 1] - static_cast<double>(x[lag - 1]) * x[lag - 1];
    }
    const double d = head_energy + lag_energy - scale * correlation_[lag];
    difference_[lag] = static_cast<float>(std::max(0.0, d));  // a sum of squares is never negative
  }
}

void AutotuneEffect::retarget() {
  const float f0 = detected_frequency_;
  if (!(f0 > 0.0f)) {
    shifter_.set_target_ratio(1.0f);
    return;
  }
  // The note in floating point, clamped before it becomes an integer.
  const float exact = std::round(12.0f * std::log2(f0 / 440.0f) + 69.0f);
  const float clamped = std::clamp(exact, static_cast<float>(std::numeric_limits<int32_t>::min()), 2147483520.0f);
  const auto note = static_cast<int32_t>(clamped);
  if (note_held_ == 0 || note != held_note_) {
    shifter_.reset_synthesis_phases();
    ++phase_resets_;
  }
  const float ratio = 440.0f * std::exp2((clamped - 69.0f) / 12.0f) / f0;
  shifter_.set_target_ratio(std::fmin(4.0f, std::fmax(0.25f, ratio)));
  note_held_ = 1;
  held_note_ = note;
}

}  // namespace quorvane::engine::effects

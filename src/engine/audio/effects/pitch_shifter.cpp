/*
 * Shifts pitch with a phase vocoder, one sample in and one sample out. Samples collect in an input
 * ring, and once per hop the newest frame is windowed, transformed, moved to new bins and
 * overlap-added into an output ring that tick() drains. Bin phases carry over from frame to frame,
 * so frames must be processed in order. Optionally the spectral envelope of the input is put back
 * after the shift, which keeps the formants in place.
 */
#include "engine/audio/effects/pitch_shifter.hpp"

#include <algorithm>
#include <cmath>

namespace quorvane::engine::effects {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;       // expected phase advance per bin over one hop: k pi / 2
// The inverse FFT is unnormalised, hence 1/1024. The window is applied twice, and four overlapping
// squared Hann windows add up to 1.5.
constexpr float kSynthesisScale = 0.0006510417f;  // 1 / (1024 * 1.5): inverse FFT and window overlap
// The range is symmetric, since 1024 - 60 = 964. Clearing both halves alike keeps the cepstrum
// even and its transform real.
constexpr size_t kLifterStart = 60;          // quefrencies 60..964 are cleared
constexpr size_t kLifterEnd = 964;

}  // namespace

PitchShifter::PitchShifter(float ratio)
    : window_(kFrameSize),
      frame_(kFrameSize, 0.0f),
      spectrum_(kBins),
      cepstrum_(kFrameSize, 0.0f),
      envelope_bins_(kBins),
      input_ring_(kRingSize, 0.0f),
      output_ring_(kRingSize, 0.0f),
      last_phase_(kBins, 0.0f),
      synthesis_phase_(kBins, 0.0f),
      magnitude_(kBins, 0.0f),
      true_frequency_(kBins, 0.0f),
      shifted_magnitude_(kBins, 0.0f),
      shifted_frequency_(kBins, 0.0f),
      shifted_phase_(kBins, 0.0f),
      input_envelope_(kBins, 1.0f),
      shifted_envelope_(kBins, 1.0f),
      ratio_(ratio),
      target_ratio_(ratio) {
  // Dividing by the frame size, not by one less, makes the window periodic, so that its overlaps
  // sum to a constant.
  for (size_t n = 0; n < kFrameSize; ++n)
    window_[n] = 0.5f - 0.5f * std::cos(static_cast<float>(n) * kTwoPi / static_cast<float>(kFrameSize));
}

float PitchShifter::tick(float x) {
  input_ring_[input_position_] = x;
  input_position_ = (input_position_ + 1) % kRingSize;
  if (++hop_counter_ > kHop - 1) {
    hop_counter_ = 0;
    // A new target ratio takes effect only here, so one frame never mixes two ratios.
    ratio_ = target_ratio_;
    run_frame();
  }
  const float y = output_ring_[read_position_];
  // Frames are added into this ring, so a slot must be emptied once read or old audio would return
  // after the ring wraps.
  output_ring_[read_position_] = 0.0f;
  read_position_ = (read_position_ + 1) % kRingSize;
  return y;
}

void PitchShifter::run_frame() {
  // The last 1024 samples, ending with the newest.
  const size_t start = (input_position_ + kRingSize - kFrameSize) % kRingSize;
  for (size_t i = 0; i < kFrameSize; ++i) frame_[i] = input_ring_[(start + i) % kRingSize] * window_[i];
  fft_.forward(frame_, spectrum_);

  for (size_t k = 0; k < kBins; ++k) {
    const float expected = static_cast<float>(k) * kHalfPi;
    magnitude_[k] = std::abs(spectrum_[k]);
    const float phase = std::atan2(spectrum_[k].imag(), spectrum_[k].real());
    float delta = phase - last_phase_[k] - expected;
    // Wraps the deviation into -pi to pi. For k = 4 the expected advance is 6.283; a measured
    // difference of 0.3 gives -5.983, which wraps to 0.3, so the true advance is 6.583 radians per
    // hop.
    delta = delta - std::floor(delta / kTwoPi + 0.5f) * kTwoPi;
    true_frequency_[k] = delta + expected;
    last_phase_[k] = phase;
  }

  if (keep_formants_) spectral_envelope(magnitude_, input_envelope_);

  // Magnitudes accumulate below, and an upward shift leaves bins without a source, which must stay
  // silent.
  std::fill(shifted_magnitude_.begin(), shifted_magnitude_.end(), 0.0f);
  std::fill(shifted_frequency_.begin(), shifted_frequency_.end(), 0.0f);
  for (size_t j = 0; j < kBins; ++j) {
    const float target = std::round(static_cast<float>(j) * ratio_);
    // Drops bins shifted past the top. Written as a negation so that a NaN also fails and never
    // reaches the integer conversion.
    if (!(target >= 0.0f && target <= static_cast<float>(kBins - 1))) continue;
    const auto t = static_cast<size_t>(target);
    // When shifting down, several bins can share a target: at ratio 0.5, bins 3 and 4 both land on
    // 2. Their magnitudes add, while frequency and phase come from the last one.
    shifted_magnitude_[t] += magnitude_[j];
    shifted_frequency_[t] = true_frequency_[j] * ratio_;
    shifted_phase_[t] = last_phase_[j];
  }

  // Divides out the envelope that moved with the pitch and applies the input's own; the 1e-6 floor
  // prevents division by zero.
  if (keep_formants_) {
    spectral_envelope(shifted_magnitude_, shifted_envelope_);
    for (size_t k = 0; k < kBins; ++k)
      shifted_magnitude_[k] = input_envelope_[k] / std::max(shifted_envelope_[k], 1e-6f) * shifted_magnitude_[k];
  }

  for (size_t k = 0; k < kBins; ++k) {
    // Normally each bin's phase advances from the previous frame, which keeps the tone continuous.
    // A pending reset restarts it from the analysed phases for this one frame.
    float phase = phase_reset_pending_ ? shifted_phase_[k] : synthesis_phase_[k] + shifted_frequency_[k];
    phase = phase - std::floor(phase / kTwoPi) * kTwoPi;
    synthesis_phase_[k] = phase;
    spectrum_[k] = {shifted_magnitude_[k] * std::cos(phase), shifted_magnitude_[k] * std::sin(phase)};
  }
  phase_reset_pending_ = false;
  fft_.inverse(spectrum_, frame_);

  for (size_t m = 0; m < kFrameSize; ++m)
    output_ring_[(write_position_ + m) % kRingSize] += frame_[m] * window_[m] * kSynthesisScale;
  // Reading and writing both advance one hop per frame, so their distance stays constant.
  write_position_ = (write_position_ + kHop) % kRingSize;
}

void PitchShifter::spectral_envelope(std::span<const float> magnitudes, std::span<float> envelope) {
  for (size_t k = 0; k < kBins; ++k) envelope_bins_[k] = {std::log(magnitudes[k] + 1e-6f), 0.0f};
  fft_.inverse(envelope_bins_, cepstrum_);  // the real cepstrum, unnormalised
  std::fill(cepstrum_.begin() + kLifterStart, cepstrum_.begin() + kLifterEnd + 1, 0.0f);
  fft_.forward(cepstrum_, envelope_bins_);
  // The inverse and forward transforms together scale by the frame size, which is divided out
  // before the logarithm is undone.
  for (size_t k = 0; k < kBins; ++k) envelope[k] = std::exp(envelope_bins_[k].real() / static_cast<float>(kFrameSize));
}

}  // namespace quorvane::engine::effects

#pragma once
// The two voices on the pitch shifter: Demon (seven semitones down, darkened
// and saturated) and Autotune (each analysed stretch shifted to the nearest
// equal-tempered semitone, A4 = 440 Hz). Construction allocates;
// process() is real-time safe (transform thread).
#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/audio/effects/biquad.hpp"
#include "engine/audio/effects/pitch_shifter.hpp"
#include "engine/audio/transform.hpp"
#include "platform/dsp/fft.hpp"

namespace quorvane::engine::effects {

class DemonEffect final : public Transform {
 public:
  static constexpr float kRatio = 0.6674199f;  // 2^(-7/12)
  DemonEffect();
  void process(std::span<const float> input, std::span<float> output) override;

 private:
  PitchShifter shifter_;
  Biquad lpf_;
};

class AutotuneEffect final : public Transform {
 public:
  static constexpr size_t kAnalysisRing = 4096;
  static constexpr size_t kWindow = 2048;      // newest samples analysed
  static constexpr size_t kMinLag = 50;
  static constexpr size_t kMaxLag = 1024;
  static constexpr float kThreshold = 0.15f;

  AutotuneEffect();
  // Takes at most one block (480 samples); writes min(that, output) samples.
  void process(std::span<const float> input, std::span<float> output) override;

  // For tests and diagnostics: what the last analysis found.
  float detected_frequency() const { return detected_frequency_; }
  float target_ratio() const { return shifter_.target_ratio(); }
  bool note_held() const { return note_held_ != 0; }
  int32_t held_note() const { return held_note_; }
  uint64_t synthesis_phase_resets() const { return phase_resets_; }
  // d'[0..1024] of the last analysis.
  std::span<const float> normalised_difference() const { return normalised_difference_; }

 private:
  // Returns false when the stretch is unvoiced.
  bool analyse();
  // d[tau] for tau = 50..1024 over the newest 2048 samples `x`.
  void difference_function(const float* x);
  void retarget();

  PitchShifter shifter_;
  uint32_t note_held_ = 0;
  int32_t held_note_ = 0;
  std::vector<float> analysis_ring_;
  std::vector<float> difference_;             // d, 1025
  std::vector<float> normalised_difference_;  // d', 1025
  // The difference function's cross term through one FFT of 2048 points.
  platform::RealFft correlation_fft_{kWindow};
  std::vector<float> head_;                            // x[0..1023], zero-padded to 2048
  std::vector<std::complex<float>> head_spectrum_, window_spectrum_;
  std::vector<float> correlation_;
  size_t fill_position_ = 0;
  uint32_t block_counter_ = 0;
  float detected_frequency_ = 0.0f;
  std::array<float, kBlockSize> block_copy_{};
  uint64_t phase_resets_ = 0;
};

}  // namespace quorvane::engine::effects

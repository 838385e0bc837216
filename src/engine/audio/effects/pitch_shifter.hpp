#pragma once
// A phase-vocoder pitch shifter that keeps the spectral envelope (the
// formants) in place: frames of 1024 samples, hops of 256 (75 % overlap),
// fixed latency of 1792 samples; the first 1024 outputs of a run are 0.
// Construction plans the FFTs and allocates every buffer; tick() and the
// setters are real-time safe (transform thread).
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "platform/dsp/fft.hpp"

namespace quorvane::engine::effects {

class PitchShifter {
 public:
  static constexpr size_t kFrameSize = 1024;
  static constexpr size_t kHop = 256;
  static constexpr size_t kBins = kFrameSize / 2 + 1;
  static constexpr size_t kRingSize = 4096;
  static constexpr size_t kLatency = 1792;

  // Ratio and target ratio both start at `ratio` (1.0: no shift).
  explicit PitchShifter(float ratio = 1.0f);

  // One sample in, one sample out.
  float tick(float x);

  // Takes effect at the next hop.
  void set_target_ratio(float ratio) { target_ratio_ = ratio; }
  float target_ratio() const { return target_ratio_; }
  float ratio() const { return ratio_; }
  void set_keep_formants(bool keep) { keep_formants_ = keep; }
  // The next frame starts its synthesis phases afresh from the analysis
  // phases of the bins that land on each, so the bins of one partial stay in
  // step with each other. Phases started from zero would cancel most of a
  // steady note in the overlap-add.
  void reset_synthesis_phases() { phase_reset_pending_ = true; }

 private:
  void run_frame();
  // Cepstral smoothing of 513 magnitudes into `envelope`.
  void spectral_envelope(std::span<const float> magnitudes, std::span<float> envelope);

  platform::RealFft fft_{kFrameSize};
  std::vector<float> window_;
  std::vector<float> frame_;                     // time domain, 1024
  std::vector<std::complex<float>> spectrum_;    // bins 0..512
  std::vector<float> cepstrum_;                  // 1024
  std::vector<std::complex<float>> envelope_bins_;
  std::vector<float> input_ring_;
  std::vector<float> output_ring_;  // overlap-add accumulator
  std::vector<float> last_phase_, synthesis_phase_, magnitude_, true_frequency_, shifted_magnitude_, shifted_frequency_,
      shifted_phase_, input_envelope_, shifted_envelope_;
  size_t input_position_ = 0;
  size_t hop_counter_ = 0;
  size_t read_position_ = 0;
  size_t write_position_ = kFrameSize;
  float ratio_ = 1.0f;
  float target_ratio_ = 1.0f;
  bool keep_formants_ = true;
  bool phase_reset_pending_ = false;
};

}  // namespace quorvane::engine::effects

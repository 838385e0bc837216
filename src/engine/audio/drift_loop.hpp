#pragma once
// The delay-locked loop that keeps the processed ring at its target fill
// when the input and output devices run on clocks of slightly different
// rates. Once per block it takes the fill's distance from the target and
// answers the correction to the resampling ratio (the resampler runs at
// 1 - correction, output samples per input sample): a proportional-integral
// loop on the smoothed distance, whose integral holds the clocks' rate
// difference, so that in steady state nothing has to be dropped.
//
// It stays out of the way (correction 0, the resampler bypassed) until it
// sees a reason to steer: the fill drifting (the slope of a straight line
// through the last few seconds of distances), the fill settling half a block
// above or a quarter block below its target (running dry is worse than a
// little more delay), or the output running dry. Devices on one clock that
// keep their fill never pay for resampling. The rate difference itself is
// measured, not only integrated: a straight line through the last seconds
// of the fill, less what the loop's own corrections added, has the clocks'
// rate difference as its slope; the integral starts from it and is pulled
// halfway to it every ten seconds, so the loop locks on at once and keeps up
// with a drift that changes.
//
// Only distances within two blocks are drift: a larger one is a stall or a
// missing reader, for the trim and the re-prime to deal with, and the loop
// does not learn from it.
//
// Real-time safe: plain arithmetic, no allocation.
#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorvane::engine {

class DriftLoop {
 public:
  // How fast the loop pulls the fill back to its target (0.02 Hz: it follows
  // clock drift, never a voice), its damping, and the largest correction
  // (0.5 %, under 9 cents).
  static constexpr double kNaturalHz = 0.02;
  static constexpr double kDamping = 0.9;
  static constexpr double kMaxCorrection = 0.005;
  // The smoothing of the measured fill: 1/50 per block, about half a second.
  static constexpr double kSmoothing = 0.02;
  // Blocks in one straight-line fit of the fill: three seconds while looking
  // for drift, ten while following it (a device's callbacks jitter by a
  // millisecond or two, which a short fit takes for drift); the fewest whose
  // slope is trusted; the slope (samples per block) from which the fill
  // counts as drifting: 100 ppm of a block.
  static constexpr size_t kDetectBlocks = 300;
  static constexpr size_t kFollowBlocks = 1000;
  static constexpr size_t kSlopeMinBlocks = 100;
  static constexpr double kDriftingSlope = 0.048;

  // `block` samples arrive every `block_seconds`.
  explicit DriftLoop(size_t block, double block_seconds = 0.01) : block_(static_cast<double>(block)) {
    const double w = 2.0 * 3.141592653589793 * kNaturalHz * block_seconds;  // radians per block
    integral_gain_ = w * w / block_;
    proportional_gain_ = 2.0 * kDamping * w / block_;
  }

  // One block: `error` is the fill after the push minus the target, and
  // `extra` how many samples more than a block the previous push added
  // (negative when it added fewer). Returns the correction c; the resampler
  // then runs at 1 - c.
  double update(double error, double extra = 0.0) {
    // The fill as it would be had every push added exactly a block: its
    // slope is the clocks' rate difference alone, whatever the loop does.
    added_ += extra;
    const double uncorrected = error - added_;
    if (std::fabs(error) > 2 * block_) return output();
    if (hold_ > 0) {
      // The fill just jumped (a trim, a re-prime): follow it without learning.
      --hold_;
      filtered_ = error;
      fit_ = {};
      return output();
    }
    filtered_ += kSmoothing * (error - filtered_);
    fit_.add(uncorrected);
    // The fill moves by -block * (correction + drift) per block, so the
    // correction that holds it still is the uncorrected fill's slope / block.
    const double holding = fit_.count >= kSlopeMinBlocks ? fit_.slope() / block_ : 0.0;
    const bool fit_done = fit_.count >= (engaged_ ? kFollowBlocks : kDetectBlocks);
    if (fit_done) {
      if (engaged_) {
        integral_ = 0.5 * integral_ + 0.5 * holding;
      } else if (std::fabs(fit_.slope()) >= kDriftingSlope) {
        engage_requested_ = true;
      }
    }
    if (!engaged_) {
      if (!engage_requested_ && filtered_ < block_ / 2 && filtered_ > -block_ / 4) {
        if (fit_done) fit_ = {};
        return 0.0;
      }
      engaged_ = true;
      integral_ = holding;
    }
    if (fit_done) fit_ = {};
    integral_ = std::clamp(integral_ + integral_gain_ * filtered_, -kMaxCorrection, kMaxCorrection);
    return output();
  }
  // Ignores the next `blocks` measurements.
  void hold(size_t blocks) { hold_ = std::max(hold_, blocks); }
  // Starts steering at the next measurement, whatever the distance.
  void engage() { engage_requested_ = true; }
  bool engaged() const { return engaged_; }
  // The rate difference learnt so far.
  double drift() const { return integral_; }

 private:
  // A least-squares straight line through (0, y0), (1, y1), ...
  struct Fit {
    size_t count = 0;
    double sum_y = 0.0, sum_xy = 0.0;
    void add(double y) {
      sum_y += y;
      sum_xy += static_cast<double>(count) * y;
      ++count;
    }
    double slope() const {
      const double n = static_cast<double>(count);
      const double sum_x = n * (n - 1) / 2, sum_xx = (n - 1) * n * (2 * n - 1) / 6;
      const double d = n * sum_xx - sum_x * sum_x;
      return d == 0.0 ? 0.0 : (n * sum_xy - sum_x * sum_y) / d;
    }
  };

  double output() const {
    if (!engaged_) return 0.0;
    return std::clamp(proportional_gain_ * filtered_ + integral_, -kMaxCorrection, kMaxCorrection);
  }

  double block_;
  double integral_gain_ = 0.0;
  double proportional_gain_ = 0.0;
  double filtered_ = 0.0;
  double integral_ = 0.0;
  double added_ = 0.0;
  Fit fit_;
  size_t hold_ = 0;
  bool engaged_ = false;
  bool engage_requested_ = false;
};

}  // namespace quorvane::engine

/*
 * Builds a repeatable train of noise bursts and finds each one again in a recording by normalised
 * cross-correlation, giving its start as a steady-clock time. The stamps of a TimedSignal link
 * sample indexes and times in both directions: the caller's time limits become indexes, the search
 * picks the best lag between them, and that lag is turned back into a time. A signal therefore
 * needs its stamps before it is searched, and one without them yields no result.
 */
#include "click_timeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include <kiss_fftr.h>

namespace quorvane::bench {

// The steady clock has an arbitrary zero but is not moved by wall-clock changes, so only
// differences between these values mean anything.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values: {1, 2, 3,
// 4} gives 3.
double median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// With 10 s, a lead-in of 0.5, a period of 0.1 and a tail of 1.5, the bursts are 960 samples long,
// start at 24000 and repeat every 4800 up to 504000. That makes 100 bursts in 576000 samples. The
// period must be longer than a burst, since samples are assigned, not added.
ClickTrain make_click_train(double seconds, double lead_in, double period, double tail, uint32_t seed) {
  ClickTrain train;
  train.click_length = static_cast<size_t>(0.020 * kRate);  // long against the ring modulator's period
  const size_t every = static_cast<size_t>(period * kRate);
  const size_t first = static_cast<size_t>(lead_in * kRate);
  const size_t last = first + static_cast<size_t>(seconds * kRate);
  train.samples.assign(last + static_cast<size_t>(tail * kRate), 0.0f);
  // One generator runs through all the bursts, so they differ from each other while the same seed
  // repeats the train.
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  // A burst that would not end by `last` is left out, which keeps the tail silent.
  for (size_t at = first; at + train.click_length <= last; at += every) {
    train.starts.push_back(at);
    for (size_t i = 0; i < train.click_length; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                               static_cast<double>(train.click_length));
      train.samples[at + i] = std::clamp(static_cast<float>(hann) * noise(random), -0.9f, 0.9f);
    }
  }
  return train;
}

namespace {

// The earliest stamp over about a second of the signal around `index`.
std::optional<double> anchor_near(const std::vector<double>& anchors, double index) {
  if (anchors.empty()) return std::nullopt;
  // 50 stamps of 480 samples are 24000 samples, or half a second each way.
  constexpr long kSpan = 50;  // stamps either side
  const long last = static_cast<long>(anchors.size()) - 1;
  // An index before the start or past the end uses the stamps at that end. Index 48000 falls on
  // stamp 100 and looks at 50 to 150.
  const long at = std::clamp(static_cast<long>(index / static_cast<double>(kChunk)), 0L, last);
  const long from = std::max(0L, at - kSpan), to = std::min(last, at + kSpan);
  // Taking the minimum also passes over the infinite stamps a writer leaves while its buffer
  // fills, as long as a finite one is in reach.
  return *std::min_element(anchors.begin() + from, anchors.begin() + to + 1);
}

// The (fractional, possibly outside) index of the sample that passed at `time`.
std::optional<double> position_at(const TimedSignal& signal, double time) {
  // The index depends on the anchor and the anchor on the index, so the first guess uses the
  // middle of the signal and the passes below look up the anchor again near each result.
  auto anchor = anchor_near(signal.anchors, static_cast<double>(signal.samples.size()) / 2.0);
  if (!anchor) return std::nullopt;
  double index = (time - *anchor) * kRate;
  for (int pass = 0; pass < 2; ++pass) {
    anchor = anchor_near(signal.anchors, index);
    if (!anchor) return std::nullopt;
    index = (time - *anchor) * kRate;
  }
  return index;
}

// Owns both kiss_fftr plans and frees them, hence no copying. kiss_fftr takes even lengths only.
struct Fft {
  explicit Fft(size_t n)
      : n(n),
        forward(kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr)),
        inverse(kiss_fftr_alloc(static_cast<int>(n), 1, nullptr, nullptr)) {}
  ~Fft() {
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
  }
  Fft(const Fft&) = delete;
  Fft& operator=(const Fft&) = delete;

  // x must not be longer than n, or the copy would run past the padded buffer. A real signal's
  // spectrum mirrors itself, so n / 2 + 1 bins hold all of it.
  std::vector<kiss_fft_cpx> spectrum(std::span<const float> x) const {
    std::vector<float> padded(n, 0.0f);
    std::copy(x.begin(), x.end(), padded.begin());
    std::vector<kiss_fft_cpx> out(n / 2 + 1);
    kiss_fftr(forward, padded.data(), out.data());
    return out;
  }
  // sum_i x[lag + i] * t[i] for every lag, from the two spectra.
  std::vector<float> correlation(const std::vector<kiss_fft_cpx>& x, const std::vector<kiss_fft_cpx>& t) const {
    std::vector<kiss_fft_cpx> product(x.size());
    for (size_t k = 0; k < x.size(); ++k) {
      // The conjugate makes this a correlation; without it the product would be a convolution.
      const std::complex<float> z =
          std::complex<float>(x[k].r, x[k].i) * std::conj(std::complex<float>(t[k].r, t[k].i));
      // kiss_fftri does not scale its output, so the division by n is done here.
      product[k] = {z.real() / static_cast<float>(n), z.imag() / static_cast<float>(n)};
    }
    std::vector<float> out(n);
    kiss_fftri(inverse, product.data(), out.data());
    return out;
  }

  size_t n;
  kiss_fftr_cfg forward;
  kiss_fftr_cfg inverse;
};

double energy(std::span<const float> x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return sum;
}

}  // namespace

std::optional<double> TimedSignal::time_of(size_t index) const {
  auto anchor = anchor_near(anchors, static_cast<double>(index));
  if (!anchor) return std::nullopt;
  return *anchor + static_cast<double>(index) / kRate;
}

std::optional<size_t> TimedSignal::index_at(double time) const {
  auto index = position_at(*this, time);
  if (!index || *index < 0.0 || *index >= static_cast<double>(samples.size())) return std::nullopt;
  return static_cast<size_t>(std::lround(*index));
}

// The limits bound where the click begins, not where it ends.
std::optional<double> find_click(const TimedSignal& signal, std::span<const float> click, double from, double to,
                                 ClickMatch match, double min_score) {
  const auto first = position_at(signal, from), last = position_at(signal, to);
  if (!first || !last || click.empty()) return std::nullopt;
  const long n = static_cast<long>(click.size());
  const long size = static_cast<long>(signal.samples.size());
  // Both limits are held to starts that leave room for a whole click, so a range outside the
  // recording shrinks to its nearest end. The inner max keeps the clamp bounds in order when the
  // recording is shorter than the click, which is turned away just below, before the window is
  // formed.
  const long lo = std::clamp(static_cast<long>(std::floor(*first)), 0L, std::max(0L, size - n));
  const long hi = std::clamp(static_cast<long>(std::ceil(*last)), lo, std::max(lo, size - n));
  if (size < n) return std::nullopt;
  const std::span<const float> window(signal.samples.data() + lo, static_cast<size_t>(hi - lo + n));

  // Lags up to hi - lo read only inside the window, so a transform at least that long keeps the
  // circular correlation from wrapping into them. A window of 30240 samples takes 32768.
  size_t fft_size = 1;
  while (fft_size < window.size()) fft_size <<= 1;
  Fft fft(fft_size);
  const auto window_spectrum = fft.spectrum(window);

  // One template for a plain copy; for a ring-modulated one the click times
  // a sine and a cosine, whose correlations add up to a score that does not
  // depend on the modulator's phase.
  std::vector<std::vector<float>> templates;
  if (match.ring_step == 0.0) {
    templates.emplace_back(click.begin(), click.end());
  } else {
    std::vector<float> with_sine(click.size()), with_cosine(click.size());
    for (size_t i = 0; i < click.size(); ++i) {
      with_sine[i] = click[i] * static_cast<float>(std::sin(match.ring_step * static_cast<double>(i)));
      with_cosine[i] = click[i] * static_cast<float>(std::cos(match.ring_step * static_cast<double>(i)));
    }
    templates = {std::move(with_sine), std::move(with_cosine)};
  }
  std::vector<std::vector<float>> correlations;
  double template_energy = 0.0;
  for (const auto& t : templates) {
    correlations.push_back(fft.correlation(window_spectrum, fft.spectrum(t)));
    // The mean, not the sum: the sine and cosine templates each carry about half the click's
    // energy, and so does a ring-modulated copy.
    template_energy += energy(t) / static_cast<double>(templates.size());
  }

  // Running sums of squares give the energy of the n samples at a lag as one subtraction.
  std::vector<double> prefix(window.size() + 1, 0.0);
  for (size_t i = 0; i < window.size(); ++i) prefix[i + 1] = prefix[i] + static_cast<double>(window[i]) * window[i];
  double best_score = 0.0;
  long best_lag = -1;
  for (long lag = 0; lag <= hi - lo; ++lag) {
    const double heard = prefix[static_cast<size_t>(lag + n)] - prefix[static_cast<size_t>(lag)];
    // Near silence would divide by almost nothing and turn rounding noise into a high score.
    if (heard <= 1e-9 * template_energy) continue;
    double sum = 0.0;
    for (const auto& c : correlations)
      sum += static_cast<double>(c[static_cast<size_t>(lag)]) * c[static_cast<size_t>(lag)];
    // Dividing by the heard energy removes the volume: a copy at half amplitude has a quarter of
    // both sum and heard, and still scores 1. Squaring lets an inverted copy match too.
    const double score = std::sqrt(sum / (template_energy * heard));
    if (score > best_score) {
      best_score = score;
      best_lag = lag;
    }
  }
  if (best_lag < 0 || best_score < min_score) return std::nullopt;
  // The lag counts from the window's start, so lo is added to get an index in the whole signal.
  return signal.time_of(static_cast<size_t>(lo + best_lag));
}

}  // namespace quorvane::bench

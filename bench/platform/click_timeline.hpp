#pragma once
// Clicks on one time line: a train of short, distinct noise bursts, the
// streams that play and record it with the steady-clock time each sample
// passed its device, and the search that finds each burst again in a
// recording and turns where it lies into a time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvane::bench {

inline constexpr double kRate = 48000.0;
inline constexpr size_t kChunk = 480;  // samples per stamped read or write

// Silence with a Hann-windowed burst of white noise every `period` seconds
// from `lead_in` on, each burst different, and `tail` seconds of silence
// after the last one.
struct ClickTrain {
  std::vector<float> samples;
  std::vector<size_t> starts;  // where each click begins
  size_t click_length = 0;
  std::span<const float> click(size_t k) const { return {samples.data() + starts[k], click_length}; }
};
ClickTrain make_click_train(double seconds, double lead_in, double period, double tail, uint32_t seed = 7);

// Samples with their stream's time line, one stamp per kChunk samples: the
// steady-clock time of a read or write minus the samples moved until then,
// i.e. when sample 0 would have passed if every sample moved at that pace.
// A late wake-up only makes a stamp later, so the earliest stamps near a
// sample place it; a stream that drops out moves its time line, so only
// stamps near it count. Two streams set up alike (two readers of monitors)
// share what the stamps leave out, so their times compare directly.
struct TimedSignal {
  std::vector<float> samples;
  std::vector<double> anchors;

  // Stamps the chunk just moved, at `now`.
  void stamp(double now) { anchors.push_back(now - static_cast<double>(samples.size()) / kRate); }
  // When sample `index` passed the stream (steady clock, seconds).
  std::optional<double> time_of(size_t index) const;
  // The sample that passed the device at `time`, if the signal holds it.
  std::optional<size_t> index_at(double time) const;
};

// How the signal under test relates to the clicks: played as they are, or
// multiplied by a sine (a ring modulator) of `ring_step` radians per sample
// and unknown phase.
struct ClickMatch {
  double ring_step = 0.0;  // 0: as they are
};

// Where `click` begins in `signal` between the times `from` and `to`: the
// time of the best match, when it scores at least `min_score` (a normalised
// correlation, 1 for a perfect copy).
std::optional<double> find_click(const TimedSignal& signal, std::span<const float> click, double from, double to,
                                 ClickMatch match, double min_score = 0.5);

double now_seconds();
double median(std::vector<double> values);

}  // namespace quorvane::bench

#pragma once
// Chunk-size auto-adjust: watches the running engine's load (the sidecar's
// drop statistics and the transform's block timing) and raises the sidecar's
// chunk size one tier at a time (480, 800, 1024, 1500 ms) when it sees
// trouble, then steps it back towards the user's size once the load has been
// calm. A change is written to the chunk-size setting, posted to the live
// control record and left as a pending event for the page.
//
// Runs on the transform thread once per block. Fixed storage: evaluating
// never allocates, locks or formats; a change posts its diagnostic line as a
// record for a control thread to write.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/clock.hpp"
#include "engine/audio/live_control.hpp"
#include "engine/audio/sidecar/sidecar_stats.hpp"
#include "engine/audio/timing_history.hpp"
#include "engine/settings/engine_settings.hpp"

namespace quorvane::engine {

// (time, amount) entries of the last 15 s, oldest first; one entry per
// evaluation at most, in storage fixed at construction. Should it ever fill,
// the newest entry absorbs the amount (counted a little longer, never lost).
class DropWindow {
 public:
  static constexpr size_t kCapacity = 4096;  // > 15 s of 10 ms blocks
  using TimePoint = std::chrono::steady_clock::time_point;

  void add(TimePoint at, uint32_t amount);
  // Drops every entry whose age in whole seconds is `max_age_s` or more.
  void expire(TimePoint now, int64_t max_age_s);
  void clear();
  uint64_t total() const { return total_; }

 private:
  struct Entry {
    TimePoint at;
    uint32_t amount;
  };
  std::array<Entry, kCapacity> entries_{};
  size_t start_ = 0;
  size_t size_ = 0;
  uint64_t total_ = 0;
};

class ChunkAutoAdjust {
 public:
  static constexpr uint32_t kDefaultChunkMs = 480;
  static constexpr int64_t kUserPickPauseMs = 90'000;
  static constexpr int64_t kWarmUpS = 5;
  static constexpr int64_t kSettleS = 10;
  static constexpr int64_t kWindowS = 15;
  static constexpr int64_t kCalmS = 30;
  static constexpr int64_t kFirstCalmS = 35;

  // Reads the baseline and the seen change time now (thread start). `live`
  // may be null: the setting and the event are still written.
  ChunkAutoAdjust(size_t block_size, const Clock& clock, EngineSettings& settings, SidecarStats& stats,
                  LiveAudioControl* live);

  // One evaluation; `timing` is the transform thread's history, emptied here
  // on a user pick and on every change.
  void evaluate(TimingHistory& timing);

  uint32_t baseline_ms() const { return baseline_; }
  double budget_ms() const { return budget_ms_; }

 private:
  uint32_t current_chunk() const;
  int64_t seconds_since(std::chrono::steady_clock::time_point then, std::chrono::steady_clock::time_point now) const;
  size_t slow_calls(const TimingHistory& timing) const;
  void change_to(uint32_t target, uint8_t direction, std::chrono::steady_clock::time_point now);
  void step_up(TimingHistory& timing, std::chrono::steady_clock::time_point now, uint32_t excess, uint64_t events,
               uint64_t dropped_ms, uint32_t largest_drop, size_t slow);
  void step_down(TimingHistory& timing, std::chrono::steady_clock::time_point now, size_t slow);

  const Clock& clock_;
  EngineSettings& settings_;
  SidecarStats& stats_;
  LiveAudioControl* live_;
  double budget_ms_;
  std::chrono::steady_clock::time_point start_;
  uint32_t baseline_;
  uint64_t seen_change_ms_;
  DropWindow drop_events_;
  DropWindow dropped_ms_;
  std::optional<std::chrono::steady_clock::time_point> last_trouble_;
  std::optional<std::chrono::steady_clock::time_point> last_adjustment_;
};

}  // namespace quorvane::engine

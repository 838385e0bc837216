/*
 * Once per block, evaluate() weighs the sidecar's drop counters and recent block times, raising
 * the chunk size on trouble and lowering it towards the user's baseline after a calm stretch. A
 * user pick is handled first, then the pause, warm-up and settle checks; only past them are the
 * counters drained into two sliding windows. step_up() or step_down() picks a target and
 * change_to() publishes it. last_trouble_ and last_adjustment_ carry over between evaluations and
 * space the changes out.
 */
#include "engine/audio/chunk_auto_adjust.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "common/diag.hpp"

namespace quorvane::engine {
namespace {

constexpr size_t kTimingCalls = TimingHistory::kCapacity;  // 60
constexpr uint32_t kTier800 = 800;
constexpr uint32_t kTier1024 = 1024;
constexpr uint32_t kTier1500 = 1500;
constexpr uint32_t kSkipDropMs = 250;
constexpr uint8_t kUp = 1;
constexpr uint8_t kDown = 2;

// The lines of a change, as records the transform thread posts and a control
// thread writes (diag::post_realtime).

struct Reason {
  enum class Kind : uint8_t { Backlog, DropEvents, DroppedMs, SlowBlocks };
  Kind kind = Kind::Backlog;
  uint64_t count = 0;  // samples held high, drop events, dropped ms or slow blocks
  double budget_ms = 0.0;
};

std::string reason_text(const Reason& r) {
  switch (r.kind) {
    case Reason::Kind::Backlog:
      return fmt::format("sidecar input backlog held high for {} consecutive samples — preempting glitch", r.count);
    case Reason::Kind::DropEvents:
      return fmt::format("sidecar reported {} input-backlog drop event(s) in last {} s", r.count,
                         ChunkAutoAdjust::kWindowS);
    case Reason::Kind::DroppedMs:
      return fmt::format("sidecar dropped {} ms of voiced audio in last {} s", r.count, ChunkAutoAdjust::kWindowS);
    case Reason::Kind::SlowBlocks:
      return fmt::format("{}/{} blocks over {:.1f} ms budget", r.count, kTimingCalls, r.budget_ms);
  }
  return {};
}

struct UserPick {
  uint32_t baseline = 0;
  uint32_t previous = 0;
};
std::string user_pick_line(const UserPick& p) {
  return fmt::format(
      "[quorvane] auto-adjust: user picked chunk_ms {} — new baseline (was {}); pausing auto-adjust "
      "for {} s",
      p.baseline, p.previous, ChunkAutoAdjust::kUserPickPauseMs / 1000);
}

struct AtSafestTier {
  Reason reason;
  uint32_t chunk = 0;
};
std::string safest_tier_line(const AtSafestTier& t) {
  return fmt::format("[quorvane] auto-adjust: {} but already at safest tier ({} ms); leaving the user in control",
                     reason_text(t.reason), t.chunk);
}

struct Bump {
  Reason reason;
  uint32_t from = 0;
  uint32_t to = 0;
  bool skipped_tier = false;
  uint32_t largest_drop_ms = 0;
};
std::string bump_line(const Bump& b) {
  if (b.skipped_tier) {
    return fmt::format("[quorvane] auto-adjust: {} — bumping chunk_ms {} → {} (skipping a tier — single drop {} ms)",
                       reason_text(b.reason), b.from, b.to, b.largest_drop_ms);
  }
  return fmt::format("[quorvane] auto-adjust: {} — bumping chunk_ms {} → {}", reason_text(b.reason), b.from, b.to);
}

struct StepDown {
  uint32_t from = 0;
  uint32_t to = 0;
  uint32_t baseline = 0;
};
std::string step_down_line(const StepDown& s) {
  return fmt::format("[quorvane] auto-adjust: load calm for {}+ s — stepping chunk_ms {} → {} (baseline {})",
                     ChunkAutoAdjust::kCalmS, s.from, s.to, s.baseline);
}

}  // namespace

// total_ is a running sum, so it must change together with the entries here and in expire(). When
// the buffer is full, the newest slot takes the amount and keeps its own time stamp.
void DropWindow::add(TimePoint at, uint32_t amount) {
  total_ += amount;
  if (size_ == kCapacity) {
    entries_[(start_ + size_ - 1) % kCapacity].amount += amount;
    return;
  }
  entries_[(start_ + size_) % kCapacity] = Entry{at, amount};
  ++size_;
}

void DropWindow::expire(TimePoint now, int64_t max_age_s) {
  while (size_ > 0) {
    const Entry& oldest = entries_[start_];
    // Entries are in time order, so the first one still young enough ends the scan. With a limit
    // of 15, an entry 14.9 s old counts as 14 and stays.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - oldest.at).count() < max_age_s) break;
    total_ -= oldest.amount;
    start_ = (start_ + 1) % kCapacity;
    --size_;
  }
}

void DropWindow::clear() {
  start_ = 0;
  size_ = 0;
  total_ = 0;
}

// The budget is three block durations at 48 samples per millisecond: 480 samples last 10 ms and
// may take 30 ms. current_chunk() reads settings_, so settings_ must stay declared before
// baseline_.
ChunkAutoAdjust::ChunkAutoAdjust(size_t block_size, const Clock& clock, EngineSettings& settings, SidecarStats& stats,
                                 LiveAudioControl* live)
    : clock_(clock),
      settings_(settings),
      stats_(stats),
      live_(live),
      budget_ms_(static_cast<double>(block_size) / 48.0 * 3.0),
      start_(clock.steady_now()),
      baseline_(current_chunk()),
      seen_change_ms_(settings.chunk_size_changed_at_ms.load()) {}

uint32_t ChunkAutoAdjust::current_chunk() const {
  const uint32_t chunk = settings_.chunk_size_override_ms.load();
  return chunk == 0 ? kDefaultChunkMs : chunk;
}

int64_t ChunkAutoAdjust::seconds_since(std::chrono::steady_clock::time_point then,
                                       std::chrono::steady_clock::time_point now) const {
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

size_t ChunkAutoAdjust::slow_calls(const TimingHistory& timing) const {
  size_t slow = 0;
  for (size_t i = 0; i < timing.size(); ++i) {
    const auto ns = timing.at(i);
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(ns);
    const double ms = (static_cast<double>(s.count()) + static_cast<double>((ns - s).count()) / 1e9) * 1000.0;
    slow += ms > budget_ms_;
  }
  return slow;
}

// Leaves chunk_size_changed_at_ms alone, because evaluate() takes a newer value there for a user
// pick. Setting last_adjustment_ starts both the settle time and the wait before a step down.
void ChunkAutoAdjust::change_to(uint32_t target, uint8_t direction, std::chrono::steady_clock::time_point now) {
  settings_.chunk_size_override_ms.store(target);
  if (live_) live_->set_chunk_ms(target);
  settings_.pending_adjust_direction.store(direction);  // direction before target: the taker reads the target first
  settings_.pending_adjust_to_ms.store(target);
  last_adjustment_ = now;
}

void ChunkAutoAdjust::evaluate(TimingHistory& timing) {
  // 1. A chunk size the user chose since the last look is the new baseline.
  const uint64_t changed_at = settings_.chunk_size_changed_at_ms.load();
  // Comes before the gate, so a pick moves the baseline even while auto-adjust is switched off.
  if (changed_at > seen_change_ms_) {
    const uint32_t previous = baseline_;
    baseline_ = current_chunk();
    diag::post_realtime<&user_pick_line>(UserPick{baseline_, previous});
    drop_events_.clear();
    dropped_ms_.clear();
    timing.clear();
    stats_.consecutive_excess.store(0);
    seen_change_ms_ = changed_at;
  }

  // 2. Paused for a while after a user pick; an unreadable clock pauses too.
  const uint64_t wall = clock_.wall_ms();
  // The age is held at 0 when the change time lies ahead of the wall clock; unsigned subtraction
  // would wrap to a huge age and end the pause. A pick 89,999 ms old still pauses, one 90,000 ms
  // old does not.
  const bool paused = wall == 0 || (changed_at != 0 && (wall > changed_at ? wall - changed_at : 0) <
                                                           static_cast<uint64_t>(kUserPickPauseMs));

  // 3. Gate.
  const auto now = clock_.steady_now();
  if (!settings_.auto_adjust_enabled.load() || paused || seconds_since(start_, now) < kWarmUpS) return;
  if (last_adjustment_ && seconds_since(*last_adjustment_, now) < kSettleS) return;

  // 4. Gather: one window entry per evaluation, stamped now.
  const uint32_t events = stats_.drop_events.exchange(0);
  // Reading and zeroing in one step loses no drop that is reported in between.
  const uint32_t dropped_total = stats_.dropped_ms_total.exchange(0);
  const uint32_t largest_drop = stats_.dropped_ms_max.exchange(0);
  // Only read here; step_up() or a user pick zeroes it, otherwise the same run would count again
  // after a change.
  const uint32_t excess = stats_.consecutive_excess.load();
  if (events != 0) drop_events_.add(now, events);
  if (dropped_total != 0) dropped_ms_.add(now, dropped_total);
  drop_events_.expire(now, kWindowS);
  dropped_ms_.expire(now, kWindowS);
  const uint64_t e = drop_events_.total();
  const uint64_t d = dropped_ms_.total();

  // 5. Slow blocks over the last 60 calls.
  const bool full = timing.size() == kTimingCalls;
  const size_t slow = full ? slow_calls(timing) : 0;
  // Needs all 60 timings, so a freshly cleared history cannot trigger it; 15 slow blocks are
  // enough, 14 are not.
  const bool heavy = full && slow * 100 >= kTimingCalls * 25;

  // 6. Trouble, or a chance to step down.
  if (excess > 2 || e > 2 || d > 299 || heavy) {
    step_up(timing, now, excess, e, d, largest_drop, slow);
  } else {
    step_down(timing, now, slow);
  }
}

void ChunkAutoAdjust::step_up(TimingHistory& timing, std::chrono::steady_clock::time_point now, uint32_t excess,
                              uint64_t events, uint64_t dropped_ms, uint32_t largest_drop, size_t slow) {
  // Set even when the tier cannot rise, so continuing trouble keeps postponing a step down.
  last_trouble_ = now;
  const uint32_t c = current_chunk();

  Reason reason;
  // largest_drop covers what this evaluation drained, not the whole window: drops of 260 ms and
  // then 50 ms in separate evaluations pass 299 ms together, but the second sees 50 and moves one
  // tier.
  bool skip = largest_drop >= kSkipDropMs;
  if (excess > 2) {
    reason = Reason{Reason::Kind::Backlog, excess};
    skip = false;  // the backlog reason never skips a tier
  } else if (events > 2) {
    reason = Reason{Reason::Kind::DropEvents, events};
  } else if (dropped_ms > 299) {
    reason = Reason{Reason::Kind::DroppedMs, dropped_ms};
  } else {
    reason = Reason{Reason::Kind::SlowBlocks, slow, budget_ms_};
  }

  auto reset_signals = [&] {
    timing.clear();
    drop_events_.clear();
    dropped_ms_.clear();
    stats_.consecutive_excess.store(0);
  };
  uint32_t target;
  // Sizes between tiers move to a tier above: 600 goes to 800, or to 1024 with a skip; 800 goes to
  // 1024 or 1500.
  if (c < kTier800) {
    target = skip ? kTier1024 : kTier800;
  } else if (c < kTier1024) {
    target = skip ? kTier1500 : kTier1024;
  } else if (c < kTier1500) {
    target = kTier1500;
  } else {
    diag::post_realtime<&safest_tier_line>(AtSafestTier{reason, c});
    // Counts as an adjustment although nothing changed, so the settle check holds this line back
    // for the next 10 s.
    last_adjustment_ = now;
    reset_signals();
    return;
  }
  diag::post_realtime<&bump_line>(Bump{reason, c, target, skip, largest_drop});
  change_to(target, kUp, now);
  reset_signals();
}

void ChunkAutoAdjust::step_down(TimingHistory& timing, std::chrono::steady_clock::time_point now, size_t slow) {
  if (last_adjustment_ && seconds_since(*last_adjustment_, now) < kCalmS) return;
  // After trouble, 30 s without it are needed; a run that has had none waits 35 s from its start
  // instead.
  const bool calm =
      last_trouble_ ? seconds_since(*last_trouble_, now) >= kCalmS : seconds_since(start_, now) >= kFirstCalmS;
  if (!calm || timing.size() != kTimingCalls) return;
  const uint32_t c = current_chunk();
  const uint32_t b = baseline_;
  // Stepping down needs fewer than 6 slow blocks of 60, while 15 count as trouble; the gap keeps
  // the size from swinging back and forth.
  if (c <= b || slow * 100 >= kTimingCalls * 10) return;
  uint32_t target;
  // One tier per step and never below the baseline: with a baseline of 900, 1500 goes to 1024 and
  // then 900; with 300, 480 goes to 300.
  if (c > kTier1024) {
    target = std::max(b, kTier1024);
  } else if (c > kTier800) {
    target = std::max(b, kTier800);
  } else if (c > kDefaultChunkMs) {
    target = std::max(b, kDefaultChunkMs);
  } else {
    target = b;
  }
  if (target >= c) return;
  diag::post_realtime<&step_down_line>(StepDown{c, target, b});
  change_to(target, kDown, now);
  timing.clear();  // the drop windows stay
}

}  // namespace quorvane::engine

#pragma once
// Diagnostic lines: one line each on the standard error stream, with the
// area's bracketed prefix already in the text ("[quorvane] ...").
//
// Logging never waits for the stream: lines go through a bounded queue to one
// writer thread (see LineWriter), so a stream nobody drains stops only that
// thread; lines that do not fit are counted, dropped and reported once the
// stream moves again. Control code only: never call from a device callback or
// the transform thread (it formats and allocates) -- except post_realtime.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/realtime_lines.hpp"

namespace quorvane::diag {

// Longest line written, in Unicode scalar values; the rest is cut.
inline constexpr size_t kLineLimit = 16 * 1024;

// Queues `text` and a line feed for standard error, written in one write.
// Control characters in `text` are escaped (see safe_quote), so it stays one
// line.
void line(std::string_view text);

template <typename... Args>
void linef(fmt::format_string<Args...> format, Args&&... args) {
  line(fmt::format(format, std::forward<Args>(args)...));
}

// The process's queue of records from real-time threads (constant-initialised).
inline constexpr size_t kRealtimeRecords = 256;
RealtimeLineQueue<kRealtimeRecords>& realtime_queue() noexcept;

// Real-time threads: posts `payload` for a control thread to turn into a line
// with `Format`, a function std::string(const Payload&). Never allocates,
// locks or waits; a full queue drops the record (counted and reported).
template <auto Format, typename Payload>
void post_realtime(const Payload& payload) noexcept {
  (void)realtime_queue().post<Format>(payload);
}

// Control threads: logs the lines of every record posted so far. The
// supervisor does this at each of its polls; flush() does it first.
void drain_realtime();

// Waits until every line logged before the call (and every real-time record
// posted before it) is written, at most `limit`: before the process ends.
// True when everything got out.
inline constexpr std::chrono::milliseconds kExitFlush{500};
bool flush(std::chrono::milliseconds limit = kExitFlush);

// Logs `text`, flushes as above and aborts the process: for a thread the
// process cannot go on without and that could not start.
[[noreturn]] void abort_with(std::string_view text);

// Tests: every line also goes to the observer as it is logged (called under a
// lock, in order, dropped or not).
// Pass nullptr to remove it.
using Observer = std::function<void(std::string_view)>;
void set_observer(Observer observer);

}  // namespace quorvane::diag

#include "common/diag.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "common/line_writer.hpp"
#include "common/text.hpp"

namespace quorvane::diag {
namespace {

// Never destroyed, like the writer below: detached threads may log until the
// very end.
std::mutex& observer_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
Observer& observer() {
  static auto* o = new Observer;
  return *o;
}

// The process's one writer to standard error, started by the first line.
// Never destroyed: a writer stuck on an undrained stream must not hold the
// exit up.
LineWriter& stderr_writer() {
  static LineWriter* writer = [] {
    LineWriterOptions options;
    options.fd = STDERR_FILENO;
    options.dropped_line = [](uint64_t dropped) {
      return fmt::format("[quorvane] diagnostics: {} lines dropped while standard error was not drained", dropped);
    };
    auto* created = new LineWriter(std::move(options));
    std::atexit([] { (void)flush(); });
    return created;
  }();
  return *writer;
}

constinit RealtimeLineQueue<kRealtimeRecords> g_realtime_queue;

}  // namespace

RealtimeLineQueue<kRealtimeRecords>& realtime_queue() noexcept { return g_realtime_queue; }

void drain_realtime() {
  g_realtime_queue.drain([](std::string text) { line(text); });
  if (const uint64_t dropped = g_realtime_queue.take_dropped(); dropped != 0) {
    linef("[quorvane] diagnostics: {} lines from the audio threads dropped (their queue was full)", dropped);
  }
}

void line(std::string_view text) {
  // A value from outside that reached the text unescaped still cannot split
  // the line or make it endless.
  std::string out = safe_quote(text, kLineLimit);
  {
    std::lock_guard lock(observer_mutex());
    if (observer()) observer()(out);
  }
  (void)stderr_writer().post(std::move(out));
}

bool flush(std::chrono::milliseconds limit) {
  drain_realtime();
  return stderr_writer().flush(limit);
}

void abort_with(std::string_view text) {
  line(text);
  (void)flush();
  std::abort();
}

void set_observer(Observer o) {
  std::lock_guard lock(observer_mutex());
  observer() = std::move(o);
}

}  // namespace quorvane::diag

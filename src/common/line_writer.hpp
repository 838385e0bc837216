#pragma once
// A bounded queue of text lines that one writer thread writes to a file
// descriptor, one write per line. Posting never waits for the descriptor: a
// reader that stops draining it (a terminal on hold, a pipe nobody reads)
// blocks only the writer thread. What does not fit in the queue is counted and
// dropped; once the writer can write again it says how many lines were lost,
// in one line of its own, where they would have been.
//
// Thread safety: every member may be called from any control thread. Not for
// device callbacks or the transform thread (posting takes a short lock and
// may allocate).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorvane {

struct LineWriterOptions {
  int fd = 2;
  size_t max_lines = 4096;            // queued, not yet written
  size_t max_bytes = 1024 * 1024;     // queued, not yet written
  // The line that reports lost lines, from their count.
  std::function<std::string(uint64_t dropped)> dropped_line;
};

class LineWriter {
 public:
  explicit LineWriter(LineWriterOptions options);
  // Flushes for at most a second, then leaves a writer still stuck in a write
  // behind (detached) rather than waiting on a reader that may never come.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Queues `line` (without its line feed). False when it was dropped.
  bool post(std::string line);
  // Counts `count` lines lost elsewhere (for example before they could be
  // queued) into the next report.
  void count_dropped(uint64_t count);
  // Waits until every line posted before the call is written (or given up on
  // after a write error), at most `limit`. True when it got there.
  bool flush(std::chrono::milliseconds limit);

  // Lines dropped since the writer started.
  uint64_t dropped_total() const;

 private:
  struct Shared;
  static void run(Shared& shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace quorvane

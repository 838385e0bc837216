#include "common/line_writer.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include "common/thread.hpp"

namespace quorvane {
namespace {

constexpr std::chrono::milliseconds kCloseFlush{1000};

// Writes all of `text`; false on an error other than an interruption. A
// descriptor left non-blocking by someone else is waited on, not spun on.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      (void)::poll(&pfd, 1, -1);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

struct LineWriter::Shared {
  explicit Shared(LineWriterOptions o) : options(std::move(o)) {}

  const LineWriterOptions options;
  std::mutex mutex;
  std::condition_variable wake;     // lines queued, or closing
  std::condition_variable written;  // written_seq moved
  std::deque<std::string> queue;
  size_t queued_bytes = 0;
  uint64_t posted_seq = 0;   // lines accepted so far
  uint64_t written_seq = 0;  // of those, lines written (or given up on)
  uint64_t dropped_pending = 0;
  uint64_t dropped_total = 0;
  bool closing = false;
};

LineWriter::LineWriter(LineWriterOptions options) : shared_(std::make_shared<Shared>(std::move(options))) {
  auto thread = spawn_named_thread("quorvane-diag-writer", [shared = shared_] { run(*shared); });
  // Without a thread of its own the writer writes on the caller's thread, as
  // a plain write would.
  if (thread) thread_ = std::move(*thread);
}

LineWriter::~LineWriter() {
  const bool flushed = flush(kCloseFlush);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closing = true;
  }
  shared_->wake.notify_all();
  if (!thread_.joinable()) return;
  // A writer stuck in a write holds its own reference to the shared state.
  if (flushed) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool LineWriter::post(std::string line) {
  Shared& s = *shared_;
  line.push_back('\n');
  if (!thread_.joinable()) return write_all(s.options.fd, line);
  {
    std::lock_guard lock(s.mutex);
    if (s.queue.size() >= s.options.max_lines || s.queued_bytes + line.size() > s.options.max_bytes) {
      ++s.dropped_pending;
      ++s.dropped_total;
      return false;
    }
    s.queued_bytes += line.size();
    s.queue.push_back(std::move(line));
    ++s.posted_seq;
  }
  s.wake.notify_one();
  return true;
}

void LineWriter::count_dropped(uint64_t count) {
  if (count == 0) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->dropped_pending += count;
    shared_->dropped_total += count;
  }
  shared_->wake.notify_one();
}

bool LineWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  const uint64_t target = shared_->posted_seq;
  return shared_->written.wait_for(lock, limit, [&] { return shared_->written_seq >= target; });
}

uint64_t LineWriter::dropped_total() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->dropped_total;
}

void LineWriter::run(Shared& s) {
  std::deque<std::string> batch;
  for (;;) {
    uint64_t dropped = 0;
    uint64_t last_seq = 0;
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait(lock, [&] { return !s.queue.empty() || s.dropped_pending != 0 || s.closing; });
      if (s.queue.empty() && s.dropped_pending == 0) return;  // closing
      batch.swap(s.queue);
      s.queued_bytes = 0;
      dropped = std::exchange(s.dropped_pending, 0);
      last_seq = s.posted_seq;
    }
    // No lock is held while writing: posting goes on while a write waits.
    for (const std::string& line : batch) (void)write_all(s.options.fd, line);
    batch.clear();
    // The lost lines came after those just written, and before any queued since.
    if (dropped != 0 && s.options.dropped_line) (void)write_all(s.options.fd, s.options.dropped_line(dropped) + "\n");
    {
      std::lock_guard lock(s.mutex);
      s.written_seq = last_seq;
    }
    s.written.notify_all();
  }
}

}  // namespace quorvane

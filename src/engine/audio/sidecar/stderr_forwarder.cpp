/*
 * Runs a thread that polls a sidecar's error stream, splits it into lines and passes each to the
 * log, the statistics and the capture. The thread and its StderrForwarder share a small record:
 * `done` and `ended` report the end, `stop` asks for it. The thread holds its own references to
 * that record, the descriptor and the capture, so it can still finish after being detached.
 */
#include "engine/audio/sidecar/stderr_forwarder.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "common/diag.hpp"
#include "common/text.hpp"
#include "common/thread.hpp"
#include "engine/audio/sidecar/sidecar_stats.hpp"

namespace quorvane::engine {

void forward_stderr_line(std::string_view raw, StderrCapture& capture) {
  std::string line = sanitize_utf8(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  diag::line(line);
  apply_stat_line(line);
  capture.append_line(line);
}

namespace {

void forward_until_closed(int fd, StderrCapture& capture, const std::atomic<bool>& stop) {
  StderrLineSplitter splitter;
  auto on_line = [&](std::string_view raw) { forward_stderr_line(raw, capture); };
  char buffer[8192];
  while (!stop.load()) {
    pollfd pfd{fd, POLLIN, 0};
    // The 100 ms limit bounds how long a raised `stop` goes unseen while the stream is silent.
    int rc = ::poll(&pfd, 1, 100);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of stream or read error: end silently
    splitter.feed(std::string_view(buffer, static_cast<size_t>(n)), on_line);
  }
  splitter.finish(on_line);
}

}  // namespace

std::expected<StderrForwarder, std::string> StderrForwarder::spawn(platform::UniqueFd stderr_fd,
                                                                   std::shared_ptr<StderrCapture> capture) {
  auto shared = std::make_shared<Shared>();
  auto fd = std::make_shared<platform::UniqueFd>(std::move(stderr_fd));
  auto thread = spawn_named_thread("quorvane-sidecar-stderr", [shared, fd, capture = std::move(capture)]() mutable {
    forward_until_closed(fd->get(), *capture, shared->stop);
    // Closed before `done` is set, so a caller that joins in time finds the descriptor closed and
    // the last lines captured.
    fd->reset();
    capture.reset();
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->ended.notify_all();
  });
  if (!thread) return std::unexpected("spawn stderr forwarder thread: " + thread.error());
  return StderrForwarder(std::move(*thread), std::move(shared));
}

StderrForwarder& StderrForwarder::operator=(StderrForwarder&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread would call std::terminate, so the old thread is joined
    // or detached first.
    join_for();
    thread_ = std::move(other.thread_);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

StderrForwarder::~StderrForwarder() { join_for(); }

bool StderrForwarder::join_for(std::chrono::milliseconds limit) {
  // True for a moved-from object and after an earlier call, so the destructor may follow an
  // explicit join.
  if (!thread_.joinable() || !shared_) return true;
  bool done;
  {
    std::unique_lock lock(shared_->mutex);
    done = shared_->ended.wait_for(lock, limit, [&] { return shared_->done; });
  }
  if (done) {
    thread_.join();
  } else {
    shared_->stop.store(true);
    thread_.detach();
  }
  shared_.reset();
  return done;
}

}  // namespace quorvane::engine

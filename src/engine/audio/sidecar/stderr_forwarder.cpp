#include "engine/audio/sidecar/stderr_forwarder.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "common/diag.hpp"
#include "common/text.hpp"
#include "common/thread.hpp"
#include "engine/audio/sidecar/sidecar_stats.hpp"

namespace quorvane::engine {

void StderrLineSplitter::feed(std::string_view bytes, const OnLine& on_line) {
  while (!bytes.empty()) {
    size_t room = max_line_ - pending_.size();
    auto lf = bytes.substr(0, room).find('\n');
    if (lf != std::string_view::npos) {
      pending_.append(bytes.substr(0, lf + 1));
      bytes.remove_prefix(lf + 1);
      on_line(pending_);
      pending_.clear();
      continue;
    }
    size_t take = std::min(room, bytes.size());
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (pending_.size() < max_line_) continue;
    // A full line without LF: hand it over, keeping an incomplete trailing
    // character for the next line when one can be found.
    size_t cut = pending_.size();
    auto is_continuation = [&](size_t i) { return (static_cast<unsigned char>(pending_[i]) & 0xC0) == 0x80; };
    size_t lead = cut;
    while (lead > 0 && cut - lead < 3 && is_continuation(lead - 1)) --lead;
    if (lead > 1) {
      auto b = static_cast<unsigned char>(pending_[lead - 1]);
      size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (need > cut - (lead - 1)) cut = lead - 1;
    }
    on_line(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
  }
}

void StderrLineSplitter::finish(const OnLine& on_line) {
  if (!pending_.empty()) on_line(pending_);
  pending_.clear();
}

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
    join_for();
    thread_ = std::move(other.thread_);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

StderrForwarder::~StderrForwarder() { join_for(); }

bool StderrForwarder::join_for(std::chrono::milliseconds limit) {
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

#pragma once
// The thread "quorvane-sidecar-stderr": reads a sidecar's error stream line by
// line, echoes each line to our error stream, feeds the statistics counters
// and keeps the recent text in the sidecar's StderrCapture. A line is capped
// at 8 KiB (the rest is read as further lines), so a child cannot make us
// allocate without bound. Control code.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "engine/audio/sidecar/stderr_capture.hpp"
#include "engine/audio/sidecar/stderr_line_splitter.hpp"
#include "platform/process/child_process.hpp"

namespace quorvane::engine {

// One error-stream line as the forwarder handles it: decoded (invalid UTF-8
// replaced), trailing CR and LF stripped, echoed, counted, captured.
void forward_stderr_line(std::string_view raw, StderrCapture& capture);

class StderrForwarder {
 public:
  static constexpr std::chrono::milliseconds kJoinDeadline{500};

  // Starts the thread; fails with "spawn stderr forwarder thread: {}".
  static std::expected<StderrForwarder, std::string> spawn(platform::UniqueFd stderr_fd,
                                                           std::shared_ptr<StderrCapture> capture);

  StderrForwarder(StderrForwarder&&) noexcept = default;
  StderrForwarder& operator=(StderrForwarder&& other) noexcept;
  StderrForwarder(const StderrForwarder&) = delete;
  StderrForwarder& operator=(const StderrForwarder&) = delete;
  ~StderrForwarder();

  // Waits at most `limit` for the thread to end (it ends when the stream
  // closes). Past the limit the thread is told to stop and detached: it ends
  // by itself within about 100 ms, so a grandchild that keeps the stream open
  // cannot hold us. True when it ended in time.
  bool join_for(std::chrono::milliseconds limit = kJoinDeadline);

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::atomic<bool> stop{false};
  };
  StderrForwarder(std::thread thread, std::shared_ptr<Shared> shared)
      : thread_(std::move(thread)), shared_(std::move(shared)) {}

  std::thread thread_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane::engine

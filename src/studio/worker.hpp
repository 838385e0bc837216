#pragma once
// The clip worker process: the voice-conversion program started with
// "--clip-worker", its ready signal, the reader thread that decodes its
// output into events, and the slot that holds the one running worker.
// Control code only; every call here may block.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/process/child_process.hpp"
#include "studio/errors.hpp"
#include "studio/event_queue.hpp"
#include "studio/protocol.hpp"

namespace quorvane::studio {

inline constexpr const char* kWorkerBaseName = "velmorra_rvc_sidecar";
inline constexpr const char* kWorkerArgument = "--clip-worker";
// How long a fresh worker may take to signal ready.
inline constexpr std::chrono::milliseconds kReadyTimeout = std::chrono::seconds(60);
// How long a job waits without any frame from the worker before giving up on it.
inline constexpr std::chrono::milliseconds kJobSilenceTimeout = std::chrono::seconds(300);
// Decoded events waiting for the job; the reader waits while this many are queued.
inline constexpr size_t kWorkerEventQueueCapacity = 4;

struct WorkerTimeouts {
  std::chrono::milliseconds ready = kReadyTimeout;
  std::chrono::milliseconds silence = kJobSilenceTimeout;
};

using WorkerEventQueue = BoundedQueue<WorkerEvent>;

class ClipWorker {
 public:
  // Starts `program --clip-worker`, waits for "CRDY" and starts the reader.
  static std::expected<std::unique_ptr<ClipWorker>, ClipWorkerError> spawn(const std::filesystem::path& program,
                                                                           std::chrono::milliseconds ready_timeout);
  ClipWorker(const ClipWorker&) = delete;
  ClipWorker& operator=(const ClipWorker&) = delete;
  // Kills the process (and its group), stops and joins the reader, reaps.
  ~ClipWorker();

  // Writes one "CREQ" frame.
  std::expected<void, FrameProtocolError> send_request(const ClipRequest& request);
  WorkerEventQueue& events() { return *events_; }
  // True once the reader has stopped: no event will come any more.
  bool reader_ended() const { return events_->sender_closed(); }
  // Non-blocking exit test.
  std::expected<bool, platform::ProcessError> has_exited();
  pid_t pid() const { return child_.pid(); }

 private:
  ClipWorker(platform::ChildProcess child, platform::UniqueFd stdin_fd, std::shared_ptr<WorkerEventQueue> events);

  platform::ChildProcess child_;
  platform::UniqueFd stdin_;
  std::shared_ptr<WorkerEventQueue> events_;
  std::thread reader_;
};

// The one worker of the studio. Lock `mutex` to use or replace `worker`.
struct WorkerSlot {
  std::mutex mutex;
  std::unique_ptr<ClipWorker> worker;
};

// `velmorra_rvc_sidecar` beside our own executable; the file is not tested.
std::expected<std::filesystem::path, ClipWorkerError> locate_sidecar();

// Makes sure the slot holds a usable worker: one whose process runs and whose
// reader still runs. A worker that exited, whose exit test failed, or whose
// reader ended is killed, reaped and replaced. `program` empty: locate_sidecar.
std::expected<void, ClipWorkerError> ensure_clip_worker(WorkerSlot& slot, const std::filesystem::path& program,
                                                        std::chrono::milliseconds ready_timeout);

}  // namespace quorvane::studio

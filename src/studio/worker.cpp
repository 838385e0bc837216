/*
 * Runs the clip worker as a child process and talks to it over pipes. Starting it means waiting
 * for a four-byte ready tag, after which a reader thread decodes its output into a queue of
 * limited capacity that the job side drains. Requests go the other way, written to the child's
 * standard input by the calling thread. ensure_clip_worker keeps a usable worker in the slot,
 * replacing one that has exited or whose output has ended, and destroying a worker stops both
 * process and thread.
 */
#include "studio/worker.hpp"

#include <system_error>

#include "common/diag.hpp"
#include "common/thread.hpp"
#include "platform/process/pipe_reader.hpp"

namespace quorvane::studio {
namespace fs = std::filesystem;
using platform::ProcessError;

namespace {

// The end of the stream is kept distinct because run_reader treats it as an ordinary stop; other
// failures carry their text.
IoError to_io_error(const ProcessError& error) {
  if (error.kind == ProcessError::Kind::UnexpectedEof) return IoError::early_eof();
  return IoError{error.text, false};
}

// Frames come from the worker's standard output through a buffered reader.
class PipeByteSource final : public ByteSource {
 public:
  // Holds a reference only, so the reader must outlive this object; the reader thread's lambda
  // sees to that with its shared pointer.
  explicit PipeByteSource(platform::PipeReader& reader) : reader_(reader) {}
  std::expected<void, IoError> read_exact(std::span<uint8_t> out) override {
    auto read = reader_.read_exact(std::as_writable_bytes(out));
    if (!read) return std::unexpected(to_io_error(read.error()));
    return {};
  }

 private:
  platform::PipeReader& reader_;
};

// Decodes frames until the output ends, a frame is bad or the job side is gone.
void run_reader(platform::PipeReader& reader, WorkerEventQueue& events) {
  PipeByteSource source(reader);
  for (;;) {
    auto event = read_worker_event(source);
    if (!event) {
      const auto& error = event.error();
      // The stream ending is what a worker's exit looks like from here, so it is not logged;
      // anything else is.
      bool quiet = error.kind == FrameProtocolError::Kind::Io && error.unexpected_eof;
      if (!quiet) diag::linef("[clip_worker] reader: protocol error: {}", error.display());
      return;
    }
    if (!events.push(std::move(*event))) return;
  }
}

void kill_and_reap(platform::ChildProcess& child) {
  // Waits only if the kill succeeded: waiting for a process that is still running could block
  // without end.
  if (child.kill()) (void)child.wait();
}

}  // namespace

ClipWorker::ClipWorker(platform::ChildProcess child, platform::UniqueFd stdin_fd,
                       std::shared_ptr<WorkerEventQueue> events)
    : child_(std::move(child)), stdin_(std::move(stdin_fd)), events_(std::move(events)) {}

// The order matters. The reader may be blocked reading output, which the kill ends, or waiting for
// room in the queue, which closing the receiver ends; joining before both could hang. The final
// wait collects the exit status of the child.
ClipWorker::~ClipWorker() {
  (void)child_.kill();
  events_->close_receiver();  // a reader waiting for room gives up
  stdin_.reset();
  if (reader_.joinable()) reader_.join();  // the killed group closed its output
  (void)child_.wait();
}

// Blocks until the worker is ready, fails or runs out of time. Until a ClipWorker owns the child,
// each failure path has to stop it by hand.
std::expected<std::unique_ptr<ClipWorker>, ClipWorkerError> ClipWorker::spawn(const fs::path& program,
                                                                              std::chrono::milliseconds ready_timeout) {
  std::error_code status_error;
  (void)fs::status(program, status_error);
  if (status_error) return std::unexpected(ClipWorkerError::locate(program.string()));

  platform::SpawnOptions options;
  options.program = program;
  options.args = {kWorkerArgument};
  options.stdin_mode = platform::Stdio::Piped;
  options.stdout_mode = platform::Stdio::Piped;
  options.stderr_mode = platform::Stdio::Inherit;
  // Lets the kill reach processes the worker started itself. One of them still holding the output
  // pipe would keep the reader, and so the destructor's join, waiting.
  options.own_process_group = true;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return std::unexpected(ClipWorkerError::spawn("spawn " + program.string() + ": " + child.error().text));

  auto stdin_fd = child->take_stdin();
  if (!stdin_fd) {
    kill_and_reap(*child);
    return std::unexpected(ClipWorkerError::spawn("stdin not captured"));
  }
  auto stdout_fd = child->take_stdout();
  if (!stdout_fd) {
    kill_and_reap(*child);
    return std::unexpected(ClipWorkerError::spawn("stdout not captured"));
  }

  // Bytes the worker sends right after the ready signal stay buffered for the reader.
  auto reader = std::make_shared<platform::PipeReader>(std::move(stdout_fd));
  std::array<uint8_t, 4> magic{};
  // A fixed point in time for all four bytes together, so a tag that trickles in does not extend
  // the wait.
  auto deadline = std::chrono::steady_clock::now() + ready_timeout;
  if (auto read = reader->read_exact(std::as_writable_bytes(std::span(magic)), deadline); !read) {
    kill_and_reap(*child);
    if (read.error().kind == ProcessError::Kind::TimedOut) {
      // The limit is shown in seconds with its fraction: 1500 ms reads as 1.5 s.
      return std::unexpected(
          ClipWorkerError::handshake(IoError{fmt::format("no ready signal within {} s; the worker was stopped",
                                                         static_cast<double>(ready_timeout.count()) / 1000.0),
                                             false}));
    }
    return std::unexpected(ClipWorkerError::handshake(to_io_error(read.error())));
  }
  // Any other four bytes, such as text printed to standard output, mean the stream cannot be read
  // as frames.
  if (magic != kTagReady) {
    kill_and_reap(*child);
    return std::unexpected(ClipWorkerError::not_ready(magic));
  }

  auto events = std::make_shared<WorkerEventQueue>(kWorkerEventQueueCapacity);
  // From here on the worker object owns the child, so an early return stops the process through
  // the destructor.
  std::unique_ptr<ClipWorker> worker(new ClipWorker(std::move(*child), std::move(stdin_fd), events));
  // The thread shares ownership of the reader and the queue, so both last as long as it runs.
  // Closing the sender afterwards lets a waiting job see the queue as closed instead of sitting
  // out the silence bound.
  auto thread = spawn_named_thread("quorvane-clip-worker-reader", [reader, events] {
    run_reader(*reader, *events);
    events->close_sender();
  });
  if (!thread) {
    events->close_sender();
    return std::unexpected(ClipWorkerError::spawn("reader thread: " + thread.error()));
  }
  worker->reader_ = std::move(*thread);
  return worker;
}

// The frame is encoded in full before the first byte is written, so a request that cannot be
// encoded leaves the pipe untouched.
std::expected<void, FrameProtocolError> ClipWorker::send_request(const ClipRequest& request) {
  auto frame = encode_request_frame(request);
  if (!frame) return std::unexpected(frame.error());
  if (auto written = platform::write_all(stdin_.get(), std::as_bytes(std::span(*frame))); !written) {
    return std::unexpected(FrameProtocolError::io(IoError{written.error().text, false}));
  }
  return {};
}

// Does not wait: true once an exit status is available, false while the process runs.
std::expected<bool, ProcessError> ClipWorker::has_exited() {
  auto status = child_.try_wait();
  if (!status) return std::unexpected(status.error());
  return status->has_value();
}

// Builds the path next to the running executable but does not check that it exists;
// ClipWorker::spawn does that.
std::expected<fs::path, ClipWorkerError> locate_sidecar() {
  auto exe = platform::current_exe();
  if (!exe) return std::unexpected(ClipWorkerError::locate("current_exe: " + exe.error().text));
  if (!exe->has_parent_path()) return std::unexpected(ClipWorkerError::locate("current_exe has no parent directory"));
  auto program = exe->parent_path() / kWorkerBaseName;
#ifdef _WIN32
  program += ".exe";
#endif
  return program;
}

std::expected<void, ClipWorkerError> ensure_clip_worker(WorkerSlot& slot, const fs::path& program,
                                                        std::chrono::milliseconds ready_timeout) {
  // Held through a worker start as well, so callers cannot start two workers for one slot.
  std::lock_guard lock(slot.mutex);
  if (slot.worker) {
    auto exited = slot.worker->has_exited();
    // If the state cannot be determined, the worker is treated as lost and replaced.
    if (!exited) {
      diag::linef("[studio] worker try_wait failed: {}; respawning", exited.error().text);
      slot.worker.reset();
    } else if (*exited) {
      slot.worker.reset();
    } else if (slot.worker->reader_ended()) {
      // Its output can no longer be read: every job would fail. Replace it.
      slot.worker.reset();
    } else {
      return {};
    }
  }
  fs::path path = program;
  // An empty program path selects the worker beside the executable.
  if (path.empty()) {
    auto located = locate_sidecar();
    if (!located) return std::unexpected(located.error());
    path = std::move(*located);
  }
  auto worker = ClipWorker::spawn(path, ready_timeout);
  // The slot stays empty after a failed start, so the next call tries again.
  if (!worker) return std::unexpected(worker.error());
  slot.worker = std::move(*worker);
  return {};
}

}  // namespace quorvane::studio

#pragma once
// The studio's shared state: the clip store, the one clip worker and the job
// in progress. Built once at start-up by init_studio_state and shared by the
// studio commands. Lock order: current job before worker slot; a job holds
// the worker slot while it works and releases it before it clears the job.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/clock.hpp"
#include "common/event_sink.hpp"
#include "studio/storage.hpp"
#include "studio/worker.hpp"

namespace quorvane::studio {

struct StudioOptions {
  std::shared_ptr<EventSink> events;         // where the studio events go (none: dropped)
  const Clock* clock = nullptr;              // createdAt of new clips (none: the system clock)
  std::filesystem::path worker_program;      // empty: the worker beside our executable
  WorkerTimeouts timeouts;
};

class StudioState {
 public:
  StudioState(std::filesystem::path clips_dir, StudioOptions options);
  StudioState(const StudioState&) = delete;
  StudioState& operator=(const StudioState&) = delete;
  // Ends a running job at once (it reports the worker as gone), waits for it,
  // then stops the worker.
  ~StudioState();

  const std::filesystem::path& clips_dir() const { return store_.dir(); }
  ClipStore& store() { return store_; }
  WorkerSlot& worker_slot() { return worker_; }
  const StudioOptions& options() const { return options_; }
  const Clock& clock() const { return options_.clock ? *options_.clock : system_clock(); }
  void emit(const std::string& event, const nlohmann::ordered_json& payload) const;

  // The job in progress. Take current_job_mutex() before the worker slot's mutex.
  std::mutex& current_job_mutex() { return current_job_mutex_; }
  std::optional<std::string>& current_job() { return current_job_; }
  std::optional<std::string> current_job_id();

  // Runs `body` on the job thread; the previous job's thread, which has
  // already cleared the current job, is joined first.
  std::expected<void, std::string> start_job_thread(std::function<void()> body);
  // Waits until the last started job thread has ended.
  void join_job_thread();
  // True once the state is being torn down: a job stops waiting for the worker.
  bool closing() const { return closing_.load(std::memory_order_acquire); }

 private:
  StudioOptions options_;
  ClipStore store_;
  WorkerSlot worker_;
  std::mutex current_job_mutex_;
  std::optional<std::string> current_job_;
  std::mutex job_thread_mutex_;
  std::thread job_thread_;
  std::atomic<bool> closing_{false};
};

// Resolves the clips folder in the application data folder, creates it,
// writes an empty index when none exists and builds the state. On failure
// logs "[quorvane] failed to init Vodizi Zaduv state: ..." and gives nothing.
std::shared_ptr<StudioState> init_studio_state(StudioOptions options);

}  // namespace quorvane::studio

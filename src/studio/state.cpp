#include "studio/state.hpp"

#include <system_error>

#include "common/diag.hpp"
#include "common/thread.hpp"
#include "platform/files/durable_file.hpp"
#include "platform/paths/app_paths.hpp"

namespace quorvane::studio {
namespace fs = std::filesystem;

StudioState::StudioState(fs::path clips_dir, StudioOptions options)
    : options_(std::move(options)), store_(std::move(clips_dir)) {}

StudioState::~StudioState() {
  closing_.store(true, std::memory_order_release);
  join_job_thread();
  std::lock_guard lock(worker_.mutex);
  worker_.worker.reset();
}

void StudioState::emit(const std::string& event, const nlohmann::ordered_json& payload) const {
  if (!options_.events) return;
  try {
    options_.events->emit(event, payload);
  } catch (...) {
    // A page that cannot be told does not stop the job or the store.
  }
}

std::optional<std::string> StudioState::current_job_id() {
  std::lock_guard lock(current_job_mutex_);
  return current_job_;
}

std::expected<void, std::string> StudioState::start_job_thread(std::function<void()> body) {
  std::lock_guard lock(job_thread_mutex_);
  if (job_thread_.joinable()) job_thread_.join();
  auto thread = spawn_named_thread("quorvane-clip-job", std::move(body));
  if (!thread) return std::unexpected(thread.error());
  job_thread_ = std::move(*thread);
  return {};
}

void StudioState::join_job_thread() {
  std::lock_guard lock(job_thread_mutex_);
  if (job_thread_.joinable()) job_thread_.join();
}

namespace {

std::string error_code_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return platform::os_error_text(ec.value());
  return ec.message();
}

std::expected<fs::path, StorageError> prepare_clips_dir() {
  auto data_dir = platform::app_local_data_dir();
  if (!data_dir) return std::unexpected(StorageError::io("app_local_data_dir: " + data_dir.error().text));
  auto clips_dir = *data_dir / "clips";
  std::error_code ec;
  fs::create_directories(clips_dir, ec);
  if (ec) return std::unexpected(StorageError::io(error_code_text(ec)));
  remove_interrupted_saves(clips_dir);
  // Before an empty index may be written below: with no index, every clip's
  // audio would look unlisted.
  if (const size_t removed = remove_unlisted_audio(clips_dir); removed > 0) {
    diag::linef("[studio] removed {} clip audio files that no clip names (left by interrupted saves)", removed);
  }
  // An empty index only where there is none: any other trouble reading the
  // file's metadata leaves the file alone, and later loads report it.
  (void)fs::symlink_status(index_path(clips_dir), ec);
  if (ec == std::errc::no_such_file_or_directory) {
    if (auto saved = save_index(clips_dir, {}); !saved) return std::unexpected(saved.error());
  }
  return clips_dir;
}

}  // namespace

std::shared_ptr<StudioState> init_studio_state(StudioOptions options) {
  auto clips_dir = prepare_clips_dir();
  if (!clips_dir) {
    diag::linef("[quorvane] failed to init Vodizi Zaduv state: {}. Vodizi Zaduv tab will be unavailable this session.",
                StudioError(clips_dir.error()).display());
    return nullptr;
  }
  return std::make_shared<StudioState>(std::move(*clips_dir), std::move(options));
}

}  // namespace quorvane::studio

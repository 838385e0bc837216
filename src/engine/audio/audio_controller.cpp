/*
 * Drives the audio thread through a request channel: a blocking operation sends a request that
 * carries its own reply channel, then waits for the answer. Status, levels and latency take
 * another way, through shared records that the controller and the thread both hold. A failed send
 * and a missing reply are both handled as a lost thread. Controllers come from spawn_audio_thread,
 * and destroying one sends Shutdown without waiting for the thread to end.
 */
#include "engine/audio/audio_controller.hpp"

#include "common/diag.hpp"
#include "common/thread.hpp"
#include "engine/audio/audio_thread.hpp"

namespace quorvane::engine {

AudioController spawn_audio_thread(AudioThreadConfig config) {
  AudioController controller;
  auto channel = make_channel<AudioRequest>();
  // A copy, because the original sender moves into the thread's own record below as self.
  controller.requests_ = channel.sender;
  controller.status_ = std::make_shared<PoisonMutex<EngineRuntimeState>>();
  controller.input_level_ = std::make_shared<AtomicF32>(0.0f);
  controller.output_level_ = std::make_shared<AtomicF32>(0.0f);
  controller.latency_ms_ = std::make_shared<AtomicF32>(0.0f);
  controller.live_ = std::make_shared<LiveAudioControl>();
  controller.health_ = std::make_shared<EngineHealth>();
  controller.counters_ = std::make_shared<AudioPathCounters>();

  auto shared = std::make_shared<AudioThreadShared>(AudioThreadShared{
      .config = std::move(config),
      .self = std::move(channel.sender),
      .status = controller.status_,
      .input_level = controller.input_level_,
      .output_level = controller.output_level_,
      .latency_ms = controller.latency_ms_,
      .live = controller.live_,
      .health = controller.health_,
      .counters = controller.counters_,
  });
  // std::function needs a callable that can be copied; the shared_ptr gives that whether or not
  // Receiver can be copied itself.
  auto receiver = std::make_shared<Receiver<AudioRequest>>(std::move(channel.receiver));
  // Copied out first, because the new thread moves *shared, config included, possibly while the
  // starter is still running.
  const ThreadStarter start = shared->config.start_thread;
  auto spawned = start("quorvane-audio", [shared = std::move(shared), receiver]() mutable {
    run_audio_thread(std::move(*receiver), std::move(*shared));
  });
  if (!spawned) {
    diag::abort_with(fmt::format("failed to spawn quorvane-audio thread: {}", spawned.error()));
  }
  // Nobody joins the thread. Shared ownership of the records lets either side go first.
  spawned->detach();
  return controller;
}

AudioController& AudioController::operator=(AudioController&& other) noexcept {
  if (this != &other) {
    // The thread being replaced must hear Shutdown before its sender is overwritten. The
    // self-assignment check above keeps a controller from shutting down its own thread.
    if (requests_) (void)requests_.send(request::Shutdown{});
    requests_ = std::move(other.requests_);
    status_ = std::move(other.status_);
    input_level_ = std::move(other.input_level_);
    output_level_ = std::move(other.output_level_);
    latency_ms_ = std::move(other.latency_ms_);
    live_ = std::move(other.live_);
    health_ = std::move(other.health_);
    counters_ = std::move(other.counters_);
  }
  return *this;
}

AudioController::~AudioController() {
  if (requests_) (void)requests_.send(request::Shutdown{});
}

std::expected<void, AudioError> AudioController::start(std::string input_id, std::string output_id,
                                                       std::optional<std::string> monitoring_id, TransformKind kind) {
  auto reply = make_channel<StartReply>();
  // The reply sender moves into the request, so no copy stays here to keep recv waiting if the
  // thread drops the request unanswered.
  const bool sent = requests_.send(request::Start{std::move(reply.sender), std::move(input_id), std::move(output_id),
                                                  std::move(monitoring_id), std::move(kind)});
  if (!sent) return std::unexpected(AudioError::controller_unavailable());
  auto answer = reply.receiver.recv();
  if (!answer) return std::unexpected(AudioError::controller_unavailable());
  // Two layers: an empty answer means that no reply came, while the value inside is the thread's
  // own success or error.
  return std::move(*answer);
}

void AudioController::stop() {
  auto reply = make_channel<StopDone>();
  // With the thread gone there is no one to wait for, so stop returns without reporting anything.
  if (!requests_.send(request::Stop{std::move(reply.sender)})) return;
  (void)reply.receiver.recv();
}

std::expected<void, AudioError> AudioController::set_monitoring_device(std::optional<std::string> id) {
  auto reply = make_channel<StartReply>();
  if (!requests_.send(request::SetMonitoringDevice{std::move(reply.sender), std::move(id)})) {
    // A lost thread is reported here as a StreamBuild error, with one text for a failed send and
    // another for a missing reply, unlike ControllerUnavailable in start.
    return std::unexpected(AudioError::stream_build("audio control thread is gone"));
  }
  auto answer = reply.receiver.recv();
  if (!answer) return std::unexpected(AudioError::stream_build("audio control thread dropped reply"));
  return std::move(*answer);
}

MoveReply AudioController::move_devices(std::string input_id, std::string output_id,
                                        std::optional<std::string> monitoring_id, TransformKind kind) {
  auto reply = make_channel<MoveReply>();
  const bool sent = requests_.send(request::Move{std::move(reply.sender), std::move(input_id), std::move(output_id),
                                                 std::move(monitoring_id), std::move(kind)});
  // The false says that the engine was not restored to its earlier devices.
  if (!sent) return std::unexpected(MoveFailure{AudioError::controller_unavailable(), false});
  auto answer = reply.receiver.recv();
  if (!answer) return std::unexpected(MoveFailure{AudioError::controller_unavailable(), false});
  return std::move(*answer);
}

std::optional<float> AudioController::latency_ms() const {
  const float ms = latency_ms_->load();
  // The record starts at 0, which stands for not known. The status test hides a number left from
  // an earlier run, and testing the number first spares the status lock when there is nothing to
  // report.
  if (ms <= 0.0f || status().kind != EngineRuntimeState::Running) return std::nullopt;
  return ms;
}

EngineRuntimeState AudioController::status() const {
  auto guard = status_->lock();
  if (!guard) return EngineRuntimeState::stopped();
  // The copy is made while guard still holds the lock.
  return **guard;
}

}  // namespace quorvane::engine

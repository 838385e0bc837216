/*
 * Builds and tears down the engine service and answers its simple queries. Construction turns the
 * config into a device enumerator, a backend and an audio thread, then starts the supervisor and
 * lastly the device follower, whose events call back into the service; destruction ends these two
 * watchers in reverse order. The queries hold one lock just long enough to read or copy, except
 * lock_state, which passes the held lock to its caller.
 */
#include "engine/service/engine_service.hpp"

#include "common/diag.hpp"
#include "engine/audio/sidecar/prewarm_slot.hpp"
#include "engine/devices/enumerate.hpp"

namespace quorvane::engine {
namespace {

DeviceEnumerator make_enumerator(const EngineServiceConfig& config) {
  if (config.enumerate_devices) return config.enumerate_devices;
  // The lambda holds its own reference, so the host lives at least as long as the enumerator.
  std::shared_ptr<platform::AudioHost> host = config.host;
  return [host]() -> std::expected<DeviceList, EngineError> { return enumerate_audio_devices(*host); };
}

// An injected backend wins and the environment is then not read; with no lookup function,
// choose_backend gets no value.
BackendChoice make_backend(EngineServiceConfig& config) {
  if (config.backend) return BackendChoice{std::move(config.backend), config.backend_label};
  const std::optional<std::string> value = config.env ? config.env("QUORVANE_ENGINE_BACKEND") : std::nullopt;
  return choose_backend(value, config.sidecar_starter ? config.sidecar_starter : sidecar_backend_starter());
}

// A failed enumeration gives an empty cache instead of failing construction; refresh_devices can
// fill it later.
DeviceList initial_devices(const DeviceEnumerator& enumerate) {
  auto devices = enumerate();
  if (!devices) {
    diag::linef("[quorvane] device enumeration failed at startup: {}", devices.error().display());
    return {};
  }
  return std::move(*devices);
}

}  // namespace

EngineService::EngineService(EngineServiceConfig config)
    : host_(config.host),
      clock_(config.clock ? config.clock : &system_clock()),
      enumerate_devices_(make_enumerator(config)),
      rearm_prewarm_(config.rearm_prewarm ? std::move(config.rearm_prewarm) : std::function<void()>(arm_prewarm)),
      backend_(make_backend(config)),
      devices_(initial_devices(enumerate_devices_)),
      audio_(spawn_audio_thread(AudioThreadConfig{config.host, config.make_noise_suppressor})) {
  auto recovery = make_channel<RecoveryCause>();
  if (auto slot = recovery_receiver_.lock()) **slot = std::move(recovery.receiver);
  supervisor_config_ = read_supervisor_config(config.env);
  supervisor_ = spawn_supervisor(supervisor_config_, audio_.health(), std::move(recovery.sender), clock_);
  events_ = std::move(config.events);
  // Comes after events_ and the supervisor are set, because the callback can run on another thread
  // as soon as the follower exists.
  if (host_) follower_ = std::make_unique<DeviceFollower>(*host_, [this] { follow_devices(); });
}

EngineService::~EngineService() {
  follower_.reset();            // no device event reaches the service any more
  supervisor_.control.reset();  // closes the control channel: the supervisor ends
  if (supervisor_.thread.joinable()) supervisor_.thread.join();
}

bool EngineService::is_running() {
  auto state = state_.lock();
  return state && (*state)->running;
}

// The state lock stays held until the caller drops the guard, so drop it before calling start or
// stop, which take the lifecycle lock first.
std::expected<PoisonMutex<EngineState>::Guard, EngineError> EngineService::lock_state() {
  auto state = state_.lock();
  if (!state) return std::unexpected(EngineError::state_poisoned());
  return std::move(*state);
}

// Nothing can mean passthrough or a poisoned lock; the caller cannot tell which.
std::optional<std::string> EngineService::current_voice_mod() {
  auto state = state_.lock();
  if (!state) return std::nullopt;
  return (*state)->voice_mod_id;
}

bool EngineService::is_imported_voice_mod(const std::string& voice_mod_id) {
  auto state = state_.lock();
  return state && (*state)->imported.contains(voice_mod_id);
}

std::optional<Receiver<RecoveryCause>> EngineService::take_recovery_receiver() {
  auto slot = recovery_receiver_.lock();
  if (!slot) return std::nullopt;
  // Moving from an optional leaves it engaged with a moved-from receiver, so the reset below is
  // what makes a second call answer nothing.
  std::optional<Receiver<RecoveryCause>> taken = std::move(**slot);
  (*slot)->reset();
  return taken;
}

std::expected<DeviceList, EngineError> EngineService::device_snapshot() {
  auto devices = devices_.lock();
  if (!devices) return std::unexpected(EngineError::state_poisoned());
  return **devices;
}

std::expected<DeviceList, EngineError> EngineService::refresh_devices() {
  auto fresh = enumerate_devices_();  // no lock held while the host is asked
  // A failed enumeration returns before the cache is touched, so the previous list stays.
  if (!fresh) return std::unexpected(fresh.error());
  auto devices = devices_.lock();
  if (!devices) return std::unexpected(EngineError::state_poisoned());
  **devices = *fresh;
  return std::move(*fresh);
}

}  // namespace quorvane::engine

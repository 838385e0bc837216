/*
 * Stands in for a real audio host by answering each query from scripted data held under one host
 * mutex. A device object holds only the host and an endpoint, so it looks its spec and faults up
 * again on each call. Building a stream waits out a hold, checks faults and spec, copies what the
 * stream needs, then records the stream in the host and returns a handle to the caller. The host
 * and the handle share that stream: the test pumps it through the host's list, and destroying the
 * handle closes it. Each stream has its own mutex, held while its callbacks run. Device changes
 * are announced after the host mutex is released.
 */
#include "platform/audio_fake/fake_audio_host.hpp"

#include <algorithm>

namespace quorvane::platform {

StreamConfig f32_48k(uint16_t channels) {
  return StreamConfig{SampleFormat::F32, channels, 48000, BufferSizeRange{true, 64, 4096}};
}

// Equal rates give a range of exactly one rate: f32_range(2, 48000, 48000) admits 48000 only,
// which matches the default from f32_48k(2).
ConfigRange f32_range(uint16_t channels, uint32_t min_rate, uint32_t max_rate) {
  return ConfigRange{SampleFormat::F32, channels, min_rate, max_rate, BufferSizeRange{true, 64, 4096}};
}

namespace {

FakeDeviceSpec named_device(std::string endpoint, std::string name) {
  FakeDeviceSpec spec;
  spec.endpoint = std::move(endpoint);
  // Copied here and moved on the next line. The move must come last, or the friendly name would be
  // taken from a moved-from string.
  spec.friendly_name = name;
  spec.description = std::move(name);
  return spec;
}

// Each direction takes 32-bit float at 48 kHz only, which is also its default.
FakeDeviceSpec with_input(FakeDeviceSpec spec, uint16_t channels) {
  // The flag decides only whether devices_of() lists the device. default_config() and stream
  // builds look at default_input instead, so a hand-made spec can be listed and still refuse to
  // build.
  spec.input = true;
  spec.default_input = f32_48k(channels);
  spec.input_ranges = {f32_range(channels, 48000, 48000)};
  return spec;
}

FakeDeviceSpec with_output(FakeDeviceSpec spec, uint16_t channels) {
  spec.output = true;
  spec.default_output = f32_48k(channels);
  spec.output_ranges = {f32_range(channels, 48000, 48000)};
  return spec;
}

}  // namespace

FakeDeviceSpec input_device(std::string endpoint, std::string name, uint16_t channels) {
  return with_input(named_device(std::move(endpoint), std::move(name)), channels);
}

FakeDeviceSpec output_device(std::string endpoint, std::string name, uint16_t channels) {
  return with_output(named_device(std::move(endpoint), std::move(name)), channels);
}

// The two steps fill separate fields, so their order does not matter. Both directions get the same
// channel count.
FakeDeviceSpec duplex_device(std::string endpoint, std::string name, uint16_t channels) {
  return with_output(with_input(named_device(std::move(endpoint), std::move(name)), channels), channels);
}

// ---------------------------------------------------------------- FakeStream

bool FakeStream::pump_input(std::span<const float> samples) {
  // Held for the whole callback, so a close on another thread waits for it to return, and no
  // callback starts once the close is done. The mutex is not recursive: the callback must not pump
  // this stream or destroy its handle on the same thread.
  std::lock_guard lock(mutex_);
  if (closed_.load() || !playing_.load() || !on_input_) return false;
  on_input_(samples, timing_);
  return true;
}

bool FakeStream::pump_output(std::span<float> samples) {
  std::lock_guard lock(mutex_);
  // On false the buffer is left as the caller passed it. An input stream also ends here, since its
  // output callback was never set.
  if (closed_.load() || !playing_.load() || !on_output_) return false;
  on_output_(samples, timing_);
  return true;
}

bool FakeStream::raise_error(const std::string& text) {
  std::lock_guard lock(mutex_);
  // Unlike pumping, this does not need the stream to be playing, so an error can be raised between
  // build and play.
  if (closed_.load() || !on_error_) return false;
  on_error_(text);
  return true;
}

void FakeStream::close() {
  // Declared outside the locked block so that they outlive the lock. Destroying what a callback
  // captured can run other code, which must not find this mutex held.
  InputCallback input;
  OutputCallback output;
  StreamErrorCallback error;
  {
    // One counter for all streams, atomic because each stream closes under its own mutex. If A
    // closes and then B, and nothing closed before, A gets 1 and B gets 2.
    static std::atomic<uint64_t> closes{0};
    std::lock_guard lock(mutex_);
    // A repeated close keeps the first number and does not advance the counter.
    if (!closed_.load()) close_order_.store(++closes);
    closed_.store(true);
    playing_.store(false);
    input = std::move(on_input_);
    output = std::move(on_output_);
    error = std::move(on_error_);
    // A move need not leave its source empty. Setting null does, and the pump and error methods
    // test for that.
    on_input_ = nullptr;
    on_output_ = nullptr;
    on_error_ = nullptr;
  }
  // The callbacks (and what they hold) are released here, outside the lock.
}

// What the engine holds: closing it closes the test's stream.
class FakeStreamHandle final : public AudioStream {
 public:
  explicit FakeStreamHandle(std::shared_ptr<FakeStream> stream) : stream_(std::move(stream)) {}
  // The host's list still owns the stream after this, so a test can go on reading closed() and
  // close_order().
  ~FakeStreamHandle() override { stream_->close(); }
  std::expected<void, HostError> play() override {
    std::lock_guard lock(stream_->mutex_);
    // Checked before the playing flag is set, so a failed play leaves the stream stopped and
    // delivers nothing.
    if (const auto error = stream_->play_error_) return std::unexpected(HostError{*error});
    stream_->playing_.store(true);
    // The first buffer arrives on the calling thread, under the stream's mutex and before play()
    // returns. The input callback must therefore be ready for data before play() is called. Each
    // further play() delivers it again.
    if (!stream_->delivered_on_play_.empty() && stream_->on_input_) {
      stream_->on_input_(stream_->delivered_on_play_, stream_->timing_);
    }
    return {};
  }
  StreamBuffering buffering() const override { return stream_->buffering_; }

 private:
  std::shared_ptr<FakeStream> stream_;
};

// ---------------------------------------------------------------- FakeDevice

class FakeDevice final : public AudioDevice {
 public:
  // Nothing of the spec is kept here, so a device object obtained earlier sees a removal at once:
  // its queries and builds then fail, while id() still answers.
  FakeDevice(std::shared_ptr<FakeAudioHost> host, std::string endpoint)
      : host_(std::move(host)), endpoint_(std::move(endpoint)) {}

  std::expected<std::string, HostError> id() const override { return "wasapi:" + endpoint_; }

  std::expected<std::string, HostError> friendly_name() const override {
    auto spec = host_->spec_of(endpoint_);
    // A removed device and an unreadable name give the same error.
    if (!spec || !spec->friendly_name)
      return std::unexpected(HostError{"property PKEY_Device_FriendlyName unreadable"});
    return *spec->friendly_name;
  }

  std::expected<std::string, HostError> description() const override {
    auto spec = host_->spec_of(endpoint_);
    if (!spec || !spec->description) return std::unexpected(HostError{"property PKEY_Device_DeviceDesc unreadable"});
    return *spec->description;
  }

  std::expected<StreamConfig, HostError> default_config(Direction direction) const override {
    // A scripted fault wins over the other outcomes, even for a device that has been removed.
    if (auto fault = host_->faults_of(endpoint_, direction).default_config) return std::unexpected(HostError{*fault});
    auto spec = host_->spec_of(endpoint_);
    if (!spec) return std::unexpected(HostError{"The requested device is no longer available."});
    const auto& config = direction == Direction::Input ? spec->default_input : spec->default_output;
    if (!config) return std::unexpected(HostError{"The requested stream type is not supported by the device."});
    return *config;
  }

  std::expected<std::vector<ConfigRange>, HostError> supported_configs(Direction direction) const override {
    if (auto fault = host_->faults_of(endpoint_, direction).supported_configs)
      return std::unexpected(HostError{*fault});
    auto spec = host_->spec_of(endpoint_);
    if (!spec) return std::unexpected(HostError{"The requested device is no longer available."});
    // A device that lacks this direction yields an empty list, not an error, whereas
    // default_config() fails for it.
    return direction == Direction::Input ? spec->input_ranges : spec->output_ranges;
  }

  std::expected<std::unique_ptr<AudioStream>, HostError> build_input_stream(const StreamSettings& settings,
                                                                            InputCallback on_data,
                                                                            StreamErrorCallback on_error) override {
    auto stream = prepare(Direction::Input, settings);
    if (!stream) return std::unexpected(stream.error());
    (*stream)->on_input_ = std::move(on_data);
    (*stream)->on_error_ = std::move(on_error);
    return finish(std::move(*stream));
  }

  std::expected<std::unique_ptr<AudioStream>, HostError> build_output_stream(const StreamSettings& settings,
                                                                             OutputCallback on_data,
                                                                             StreamErrorCallback on_error) override {
    auto stream = prepare(Direction::Output, settings);
    if (!stream) return std::unexpected(stream.error());
    (*stream)->on_output_ = std::move(on_data);
    (*stream)->on_error_ = std::move(on_error);
    return finish(std::move(*stream));
  }

 private:
  // Makes a stream without callbacks. The caller sets them before finish() publishes the stream,
  // so they need no lock. The requested settings are stored for the test to read and are not
  // checked against the supported ranges.
  std::expected<std::shared_ptr<FakeStream>, HostError> prepare(Direction direction, const StreamSettings& settings) {
    // Comes before faults and spec are read, so whatever the test scripts during the hold applies
    // to this build. A device removed meanwhile makes the build fail once it is released.
    host_->wait_while_held(endpoint_, direction);
    const auto faults = host_->faults_of(endpoint_, direction);
    if (faults.build) return std::unexpected(HostError{*faults.build});
    auto spec = host_->spec_of(endpoint_);
    if (!spec) return std::unexpected(HostError{"The requested device is no longer available."});
    if (!(direction == Direction::Input ? spec->default_input : spec->default_output)) {
      return std::unexpected(HostError{"The requested stream type is not supported by the device."});
    }
    auto stream = std::make_shared<FakeStream>();
    stream->device_id_ = "wasapi:" + endpoint_;
    stream->direction_ = direction;
    stream->settings_ = settings;
    // Copied at build time: a later fail_play() affects only streams built after it.
    stream->play_error_ = faults.play;
    stream->buffering_ = spec->buffering;
    stream->timing_ = spec->timing;
    if (direction == Direction::Input) stream->delivered_on_play_ = spec->delivered_on_play;
    return stream;
  }

  std::unique_ptr<AudioStream> finish(std::shared_ptr<FakeStream> stream) {
    // Recorded only after a build has succeeded, so failed builds never show up in streams().
    host_->record_stream(stream);
    return std::make_unique<FakeStreamHandle>(std::move(stream));
  }

  std::shared_ptr<FakeAudioHost> host_;
  std::string endpoint_;
};

// ---------------------------------------------------------------- FakeAudioHost

void FakeAudioHost::add_device(FakeDeviceSpec spec) {
  {
    std::lock_guard lock(mutex_);
    specs_.push_back(std::move(spec));
  }
  // Called after mutex_ is released, because a watch callback may query the host, which locks it
  // again.
  notify_device_change();
}

// Removes each spec with this endpoint and notifies even when none matched. Streams already built
// stay open, and scripted faults and the default choice are kept.
void FakeAudioHost::remove_device(const std::string& endpoint) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(specs_, [&](const FakeDeviceSpec& s) { return s.endpoint == endpoint; });
  }
  notify_device_change();
}

// An empty endpoint clears the default. The endpoint need not exist yet; default_device() checks
// that when asked.
void FakeAudioHost::set_default_device(Direction direction, std::optional<std::string> endpoint) {
  {
    std::lock_guard lock(mutex_);
    (direction == Direction::Input ? default_input_ : default_output_) = std::move(endpoint);
  }
  notify_device_change();
}

void FakeAudioHost::notify_device_change() {
  // The map is ordered by id, so callbacks run in the order of registration. As the lock is held
  // throughout, a callback must not add or drop a watch on this thread.
  std::lock_guard lock(watchers_->mutex);
  for (auto& [id, callback] : watchers_->callbacks) callback();
}

namespace {

// Keeps its callback registered for as long as it lives. Destruction waits for a notification in
// progress, and sharing the registry lets a watch outlive the host. It cannot be copied, since the
// first copy destroyed would unregister the callback for the others.
class FakeDeviceWatch final : public DeviceWatch {
 public:
  FakeDeviceWatch(std::shared_ptr<FakeAudioHost::Watchers> watchers, uint64_t id)
      : watchers_(std::move(watchers)), id_(id) {}
  ~FakeDeviceWatch() override {
    std::lock_guard lock(watchers_->mutex);
    watchers_->callbacks.erase(id_);
  }
  FakeDeviceWatch(const FakeDeviceWatch&) = delete;
  FakeDeviceWatch& operator=(const FakeDeviceWatch&) = delete;

 private:
  std::shared_ptr<FakeAudioHost::Watchers> watchers_;
  uint64_t id_;
};

}  // namespace

std::unique_ptr<DeviceWatch> FakeAudioHost::watch_devices(DeviceChangeCallback on_change) {
  std::lock_guard lock(watchers_->mutex);
  // Ids only rise, so a dropped watch's id is not handed to a later one whose callback it could
  // erase.
  const uint64_t id = watchers_->next++;
  watchers_->callbacks.emplace(id, std::move(on_change));
  return std::make_unique<FakeDeviceWatch>(watchers_, id);
}

void FakeAudioHost::fail_enumeration(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  enumeration_error_ = std::move(text);
}

void FakeAudioHost::fail_default_config(const std::string& endpoint, Direction direction,
                                        std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  // Creates the entry on first use, whether or not the device exists. Empty text clears this one
  // fault and leaves the others for the same endpoint and direction.
  faults_[{endpoint, direction}].default_config = std::move(text);
}

void FakeAudioHost::fail_supported_configs(const std::string& endpoint, Direction direction,
                                           std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  faults_[{endpoint, direction}].supported_configs = std::move(text);
}

void FakeAudioHost::fail_build(const std::string& endpoint, Direction direction, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  faults_[{endpoint, direction}].build = std::move(text);
}

void FakeAudioHost::fail_play(const std::string& endpoint, Direction direction, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  faults_[{endpoint, direction}].play = std::move(text);
}

void FakeAudioHost::fail_pro_audio(std::optional<ProAudioFailure> failure) {
  std::lock_guard lock(mutex_);
  pro_audio_failure_ = std::move(failure);
}

void FakeAudioHost::hold_builds(const std::string& endpoint, Direction direction) {
  std::lock_guard lock(mutex_);
  held_builds_.insert({endpoint, direction});
}

// Lifts the holds on all devices and directions at once, not just one.
void FakeAudioHost::release_builds() {
  {
    std::lock_guard lock(mutex_);
    held_builds_.clear();
  }
  builds_released_.notify_all();
}

size_t FakeAudioHost::waiting_builds() const {
  std::lock_guard lock(mutex_);
  return waiting_builds_;
}

void FakeAudioHost::wait_while_held(const std::string& endpoint, Direction direction) {
  std::unique_lock lock(mutex_);
  // Builds that are not held pass through here too, but the lock is kept from this line to the
  // decrement unless the wait blocks. waiting_builds() therefore counts only those really held.
  ++waiting_builds_;
  // Waiting releases mutex_, which lets the test call waiting_builds() and release_builds(). The
  // condition is checked again on waking, so a hold set anew before then keeps the build waiting.
  builds_released_.wait(lock, [&] { return !held_builds_.contains({endpoint, direction}); });
  --waiting_builds_;
}

std::vector<std::shared_ptr<FakeStream>> FakeAudioHost::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::shared_ptr<FakeStream> FakeAudioHost::latest_stream(const std::string& endpoint, Direction direction) const {
  std::lock_guard lock(mutex_);
  const std::string id = "wasapi:" + endpoint;
  // Streams are appended as they are built, so searching from the back finds the newest first. A
  // closed stream matches as well.
  for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
    if ((*it)->device_id() == id && (*it)->direction() == direction) return *it;
  }
  return nullptr;
}

// Reads an atomic flag rather than locking each stream. A data callback runs under its stream's
// mutex and may call the host, so taking stream locks under mutex_ could deadlock.
size_t FakeAudioHost::open_stream_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(
      std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return !s->closed(); }));
}

// Lists specs that have neither direction flag as well, and does not add to the listing counters.
std::expected<std::vector<DevicePtr>, HostError> FakeAudioHost::devices() {
  std::vector<std::string> endpoints;
  {
    std::lock_guard lock(mutex_);
    if (enumeration_error_) return std::unexpected(HostError{*enumeration_error_});
    for (const auto& spec : specs_) endpoints.push_back(spec.endpoint);
  }
  std::vector<DevicePtr> result;
  result.reserve(endpoints.size());
  for (auto& endpoint : endpoints) result.push_back(make_device(endpoint));
  return result;
}

std::expected<std::vector<DevicePtr>, HostError> FakeAudioHost::devices_of(Direction direction) {
  (direction == Direction::Input ? input_listings_ : output_listings_).fetch_add(1);
  std::vector<std::string> endpoints;
  {
    std::lock_guard lock(mutex_);
    if (enumeration_error_) return std::unexpected(HostError{*enumeration_error_});
    for (const auto& spec : specs_) {
      if (direction == Direction::Input ? spec.input : spec.output) endpoints.push_back(spec.endpoint);
    }
  }
  std::vector<DevicePtr> result;
  result.reserve(endpoints.size());
  for (auto& endpoint : endpoints) result.push_back(make_device(endpoint));
  return result;
}

// Null when no default is set or its device is gone. With default "mic", removing "mic" gives
// null, and adding it again restores it as default. Scripted enumeration errors do not apply here.
DevicePtr FakeAudioHost::default_device(Direction direction) {
  std::optional<std::string> endpoint;
  {
    std::lock_guard lock(mutex_);
    endpoint = direction == Direction::Input ? default_input_ : default_output_;
    if (!endpoint) return nullptr;
    const bool exists =
        std::any_of(specs_.begin(), specs_.end(), [&](const auto& s) { return s.endpoint == *endpoint; });
    if (!exists) return nullptr;
  }
  return make_device(*endpoint);
}

std::expected<void, ProAudioFailure> FakeAudioHost::join_pro_audio_class() {
  // Counted before the failure check, so refused calls count too.
  pro_audio_calls_.fetch_add(1);
  std::lock_guard lock(mutex_);
  if (pro_audio_failure_) return std::unexpected(*pro_audio_failure_);
  return {};
}

FakeAudioHost::Faults FakeAudioHost::faults_of(const std::string& endpoint, Direction direction) const {
  std::lock_guard lock(mutex_);
  // Uses find because indexing would insert an entry, which a const method cannot do. No entry
  // means no faults.
  auto it = faults_.find({endpoint, direction});
  return it == faults_.end() ? Faults{} : it->second;
}

// Returns a copy, so callers can use it without the lock while specs are added or removed. If two
// specs share an endpoint, the first one added answers for both.
std::optional<FakeDeviceSpec> FakeAudioHost::spec_of(const std::string& endpoint) const {
  std::lock_guard lock(mutex_);
  for (const auto& spec : specs_) {
    if (spec.endpoint == endpoint) return spec;
  }
  return std::nullopt;
}

DevicePtr FakeAudioHost::make_device(const std::string& endpoint) {
  // The host must be owned by a shared_ptr, otherwise shared_from_this() throws. Each device then
  // keeps the host alive.
  return std::make_shared<FakeDevice>(shared_from_this(), endpoint);
}

void FakeAudioHost::record_stream(std::shared_ptr<FakeStream> stream) {
  std::lock_guard lock(mutex_);
  streams_.push_back(std::move(stream));
}

}  // namespace quorvane::platform

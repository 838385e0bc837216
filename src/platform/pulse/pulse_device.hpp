#pragma once
// One sink (output) or non-monitor source (input) of the PulseAudio server,
// as it was when the host listed it. Its id is "pulse:<name>"; its names are
// the server's description; its default configuration is the device's own
// sample spec, and it also offers 32-bit float at any rate the server can
// convert to, 48 kHz included. On PipeWire its streams are PipeWire's own
// where they open (PipeWireStream), else its PulseAudio server's. Control
// code only.
#include "platform/audio/audio_host.hpp"
#include "platform/pulse/pipewire_stream.hpp"
#include "platform/pulse/pulse_query.hpp"
#include "platform/pulse/pulse_stream.hpp"

namespace quorvane::platform::pulse {

SampleFormat sample_format_of(pa_sample_format_t format);

// The server a device was listed on.
struct ServerIdentity {
  bool pipewire = false;
  uint32_t cookie = 0;
};

class PulseDevice final : public AudioDevice {
 public:
  PulseDevice(std::shared_ptr<const PulseConnectionConfig> config, NodeInfo node, Direction direction,
              ServerIdentity server = {});

  std::expected<std::string, HostError> id() const override;
  std::expected<std::string, HostError> friendly_name() const override;
  std::expected<std::string, HostError> description() const override;
  std::expected<StreamConfig, HostError> default_config(Direction direction) const override;
  std::expected<std::vector<ConfigRange>, HostError> supported_configs(Direction direction) const override;
  std::expected<std::unique_ptr<AudioStream>, HostError> build_input_stream(const StreamSettings& settings,
                                                                            InputCallback on_data,
                                                                            StreamErrorCallback on_error) override;
  std::expected<std::unique_ptr<AudioStream>, HostError> build_output_stream(const StreamSettings& settings,
                                                                             OutputCallback on_data,
                                                                             StreamErrorCallback on_error) override;

  const NodeInfo& node() const { return node_; }
  Direction direction() const { return direction_; }

 private:
  std::expected<void, HostError> check_direction(Direction wanted) const;
  StreamTarget target() const;
  bool wants_pipewire_stream() const { return server_.pipewire && config_->native_pipewire_streams; }

  std::shared_ptr<const PulseConnectionConfig> config_;
  NodeInfo node_;
  Direction direction_;
  ServerIdentity server_;
};

}  // namespace quorvane::platform::pulse

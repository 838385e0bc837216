/*
 * Answers questions about one listed device from the node snapshot taken at construction, and
 * opens streams on it. The name, format and configuration queries read that snapshot without
 * asking the server again, so they don't follow later changes to the device. Configuration queries
 * and both stream builders first check the requested direction. A builder then tries a native
 * PipeWire stream where the server and configuration allow it, and otherwise, or when that fails,
 * opens a PulseAudio stream.
 */
#include "platform/pulse/pulse_device.hpp"

#include <fmt/format.h>

#include "common/diag.hpp"

namespace quorvane::platform::pulse {

// Keeps the kind and width of a sample but drops byte order and packing: S24LE and S24_32BE both
// give I24. A format not listed becomes I16, so that result alone does not prove the format was
// known.
SampleFormat sample_format_of(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
    case PA_SAMPLE_ALAW:  // companded 8-bit, decoded to 16-bit by the server
    case PA_SAMPLE_ULAW: return SampleFormat::I16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I24;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return SampleFormat::I32;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    default: return SampleFormat::I16;
  }
}

namespace {

// A PipeWire stream that does not open leaves the device to PipeWire's
// PulseAudio server, which works as well, only later.
void note_pulse_fallback(const HostError& error) {
  diag::linef("[quorvane] PipeWire stream did not open ({}); using PipeWire's PulseAudio server", error.text);
}

}  // namespace

PulseDevice::PulseDevice(std::shared_ptr<const PulseConnectionConfig> config, NodeInfo node, Direction direction,
                         ServerIdentity server)
    : config_(std::move(config)), node_(std::move(node)), direction_(direction), server_(server) {}

std::expected<std::string, HostError> PulseDevice::id() const {
  // Without this check every nameless device would share the bare id "pulse:".
  if (node_.name.empty()) return std::unexpected(HostError{"the device has no name"});
  return "pulse:" + node_.name;
}

std::expected<std::string, HostError> PulseDevice::friendly_name() const {
  if (node_.description.empty()) return std::unexpected(HostError{"the device has no description"});
  return node_.description;
}

std::expected<std::string, HostError> PulseDevice::description() const { return friendly_name(); }

// A device serves one direction only, so a mismatch is an error here and not an empty answer.
std::expected<void, HostError> PulseDevice::check_direction(Direction wanted) const {
  if (wanted == direction_) return {};
  return std::unexpected(HostError{wanted == Direction::Input ? "the device is not a capture device (a sink)"
                                                              : "the device is not a playback device (a source)"});
}

std::expected<StreamConfig, HostError> PulseDevice::default_config(Direction direction) const {
  if (auto ok = check_direction(direction); !ok) return std::unexpected(ok.error());
  // Must come before the conversion, which would turn an unknown format into I16 and let an
  // invalid spec pass as a usable default.
  if (!pa_sample_spec_valid(&node_.spec)) return std::unexpected(HostError{"the device reports no valid sample spec"});
  StreamConfig config;
  config.format = sample_format_of(node_.spec.format);
  config.channels = node_.spec.channels;
  config.sample_rate = node_.spec.rate;
  return config;
}

std::expected<std::vector<ConfigRange>, HostError> PulseDevice::supported_configs(Direction direction) const {
  // Also rejects a wrong direction or an invalid spec, so no range is offered for either.
  auto native = default_config(direction);
  if (!native) return std::unexpected(native.error());
  std::vector<ConfigRange> ranges;
  // The device's own spec first, then 32-bit float at any rate: the server
  // converts format and rate for its clients.
  ranges.push_back({native->format, native->channels, native->sample_rate, native->sample_rate, {}});
  // The channel count stays the device's own. A stereo S16LE sink at 44100 Hz gives I16 with 2
  // channels at exactly 44100, then F32 with 2 channels from 1 to PA_RATE_MAX.
  ranges.push_back({SampleFormat::F32, native->channels, 1, PA_RATE_MAX, {}});
  return ranges;
}

StreamTarget PulseDevice::target() const { return StreamTarget{node_.name, node_.channel_map, node_.spec.channels}; }

std::expected<std::unique_ptr<AudioStream>, HostError> PulseDevice::build_input_stream(const StreamSettings& settings,
                                                                                       InputCallback on_data,
                                                                                       StreamErrorCallback on_error) {
  if (auto ok = check_direction(Direction::Input); !ok) return std::unexpected(ok.error());
  if (wants_pipewire_stream()) {
    // The callbacks are not moved here, because the PulseAudio attempt below still needs them if
    // this one fails.
    auto native = PipeWireStream::open_capture(*config_, {node_.name, server_.cookie}, settings, on_data, on_error);
    if (native) return native;
    note_pulse_fallback(native.error());
  }
  // Last attempt, so the callbacks can be moved and its error goes to the caller; a PipeWire error
  // before it is only logged.
  return PulseStream::open_capture(*config_, target(), settings, std::move(on_data), std::move(on_error));
}

std::expected<std::unique_ptr<AudioStream>, HostError> PulseDevice::build_output_stream(const StreamSettings& settings,
                                                                                        OutputCallback on_data,
                                                                                        StreamErrorCallback on_error) {
  if (auto ok = check_direction(Direction::Output); !ok) return std::unexpected(ok.error());
  if (wants_pipewire_stream()) {
    // As for capture, the callbacks must outlast a failed open, so they are moved only in the
    // final call.
    auto native = PipeWireStream::open_playback(*config_, {node_.name, server_.cookie}, settings, on_data, on_error);
    if (native) return native;
    note_pulse_fallback(native.error());
  }
  return PulseStream::open_playback(*config_, target(), settings, std::move(on_data), std::move(on_error));
}

}  // namespace quorvane::platform::pulse

#pragma once
// Capture and playback streams straight on PipeWire, for a device the host
// listed through PipeWire's PulseAudio server. That server answers its
// clients from one thread that does not run real-time and grants them no
// quantum below 256 frames, which costs a voice 10-15 ms on the way to the
// cable. A native stream is a node of the graph: its data callback runs on
// PipeWire's real-time data thread once per graph cycle, and it asks for a
// quantum of kPipeWireQuantumFrames. The graph runs whatever quantum its
// settings and its other clients make it (a raised minimum quantum, a forced
// one, a device that needs long periods: 1024 or 2048 frames are common), and
// may change it while the stream runs: the stream reports the quantum of each
// cycle as its period, from the size of the buffer the cycle hands over or
// asks for.
//
// A stream only opens on the PipeWire whose cookie the PulseAudio server
// reported, linked to the node of the device's name and never moved
// (node.dont-reconnect): a device that vanishes fails the stream and reaches
// the error callback, as with PulseAudio. The host builds a PulseStream when
// this fails to open.
//
// The host's timeout and stats record (PulseConnectionConfig) serve these
// streams as they serve the PulseAudio ones; its server does not: PipeWire is
// reached where the session's clients reach it (PIPEWIRE_REMOTE, else the
// runtime folder). Each stream has its own connection, a control thread (PipeWire's thread
// loop, where the error callback runs) and a data thread. The data callbacks
// are real-time code: they dequeue one buffer, call the user's callback and
// queue it back, without allocating. Construction, play() and destruction
// are control calls; destruction returns only when no callback can run any
// more.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/audio/audio_host.hpp"
#include "platform/pulse/pulse_stream.hpp"

namespace quorvane::platform::pulse {

// 2.7 ms at 48 kHz. PipeWire keeps quanta to powers of two; 128 frames is
// the one closest to the PulseAudio streams' 2.5 ms fragments.
inline constexpr uint32_t kPipeWireQuantumFrames = 128;

struct PipeWireTarget {
  std::string node_name;     // the sink's or source's name, which is its node's name
  uint32_t server_cookie = 0;  // the cookie the PulseAudio server reported
};

class PipeWireStream final : public AudioStream {
 public:
  static std::expected<std::unique_ptr<AudioStream>, HostError> open_capture(const PulseConnectionConfig& config,
                                                                             const PipeWireTarget& target,
                                                                             const StreamSettings& settings,
                                                                             InputCallback on_data,
                                                                             StreamErrorCallback on_error);
  static std::expected<std::unique_ptr<AudioStream>, HostError> open_playback(const PulseConnectionConfig& config,
                                                                              const PipeWireTarget& target,
                                                                              const StreamSettings& settings,
                                                                              OutputCallback on_data,
                                                                              StreamErrorCallback on_error);
  ~PipeWireStream() override;

  std::expected<void, HostError> play() override;
  // The graph's quantum as of the latest cycle, as the period of both
  // directions (the one asked for until a cycle ran); the graph holds
  // nothing for the stream beyond the buffer being played.
  StreamBuffering buffering() const override;

  struct Native;  // PipeWire's objects, kept out of this header

 private:
  PipeWireStream();
  std::expected<void, HostError> connect(const PulseConnectionConfig& config, const PipeWireTarget& target,
                                         const StreamSettings& settings, bool playback);

  std::unique_ptr<Native> native_;
};

}  // namespace quorvane::platform::pulse

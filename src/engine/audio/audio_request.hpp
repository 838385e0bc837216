#pragma once
// The messages of the audio thread's request channel. Requests that need an
// answer carry their own one-shot reply channel.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "common/channel.hpp"
#include "engine/audio/audio_error.hpp"
#include "engine/audio/transform.hpp"
#include "platform/audio/audio_host.hpp"

namespace quorvane::engine {

using StartReply = std::expected<void, AudioError>;
struct StopDone {};

// What a move of the running engine to other devices came to.
enum class MoveOutcome : uint8_t {
  Moved,       // the engine runs on the new devices
  NotRunning,  // nothing ran: the devices are used at the next start
};
struct MoveFailure {
  AudioError error;  // why the new devices could not run
  bool restored = false;  // the engine runs on its previous devices again
};
using MoveReply = std::expected<MoveOutcome, MoveFailure>;

// The device stream a fault came from.
struct StreamSource {
  platform::Direction direction = platform::Direction::Input;
  std::string device_id;
  std::string device_name;
};

namespace request {
struct Start {
  Sender<StartReply> reply;
  std::string input_id;
  std::string output_id;
  std::optional<std::string> monitoring_id;
  TransformKind kind;
};
struct Stop {
  Sender<StopDone> reply;
};
struct SetMonitoringDevice {
  Sender<StartReply> reply;
  std::optional<std::string> id;
};
// Rebuilds the running engine on other devices with `kind`; when they cannot
// run, goes back to the devices it ran on. Nothing starts when nothing runs.
struct Move {
  Sender<MoveReply> reply;
  std::string input_id;
  std::string output_id;
  std::optional<std::string> monitoring_id;
  TransformKind kind;
};
// Sent by the input/output error callbacks (with the stream they came from)
// and the transform thread. `run` is the number of the run that sent it: a
// fault of any other run is ignored.
struct Fault {
  uint64_t run = 0;
  std::string text;
  std::optional<StreamSource> stream = std::nullopt;
};
struct Shutdown {};
}  // namespace request

using AudioRequest = std::variant<request::Start, request::Stop, request::SetMonitoringDevice, request::Move,
                                  request::Fault, request::Shutdown>;

// Where a run's faults go: the request channel, the run's number and, for a
// device stream's errors, that stream. Sending allocates: call it once, on
// the way out of a failing path.
struct FaultReporter {
  Sender<AudioRequest> requests;
  uint64_t run = 0;
  std::optional<StreamSource> stream = std::nullopt;
  void report(std::string text) const { (void)requests.send(request::Fault{run, std::move(text), stream}); }
};

}  // namespace quorvane::engine

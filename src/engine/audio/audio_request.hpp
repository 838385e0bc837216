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

namespace quorvane::engine {

using StartReply = std::expected<void, AudioError>;
struct StopDone {};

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
// Sent by the input/output error callbacks and the transform thread. `run` is
// the number of the run that sent it: a fault of any other run is ignored.
struct Fault {
  uint64_t run = 0;
  std::string text;
};
struct Shutdown {};
}  // namespace request

using AudioRequest =
    std::variant<request::Start, request::Stop, request::SetMonitoringDevice, request::Fault, request::Shutdown>;

// Where a run's faults go: the request channel and the run's number.
// Sending allocates: call it once, on the way out of a failing path.
struct FaultReporter {
  Sender<AudioRequest> requests;
  uint64_t run = 0;
  void report(std::string text) const { (void)requests.send(request::Fault{run, std::move(text)}); }
};

}  // namespace quorvane::engine

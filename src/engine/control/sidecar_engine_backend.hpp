#pragma once
// SidecarEngineBackend: the engine backend whose state lives in a child
// process (engine_double) spoken to over the engine-control protocol. Each
// backend operation is one exchange, a request line and its reply line, run
// under the client lock so that exchanges never interleave.
//
// Every exchange is bounded (write and read together). A child that misses
// the bound, or answers a line longer than the reader takes, is killed and
// the client is dead for good: a late or left-over reply could otherwise be
// read as the answer to a later request. Later operations fail at once.
//
// Control code only: every operation blocks its caller for one exchange.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "common/poison_mutex.hpp"
#include "engine/control/protocol.hpp"
#include "engine/control/reply_line_reader.hpp"
#include "engine/service/engine_backend.hpp"
#include "platform/process/child_process.hpp"

namespace quorvane::engine {

// How long one exchange may take before the child is given up.
inline constexpr std::chrono::milliseconds kSidecarExchangeTimeout{10'000};
// The longest reply line taken, without its line feed.
inline constexpr size_t kMaxReplyLineBytes = 65'536;

struct EngineSidecarClient {
  platform::ChildProcess child;
  platform::UniqueFd stdin_pipe;  // non-blocking, written straight through
  control::ReplyLineReader stdout_reader;
  // Set once the child was given up; the failure text of every later call.
  std::optional<std::string> dead;
};

class SidecarEngineBackend final : public EngineBackend {
 public:
  // Takes the child and its two pipe ends.
  SidecarEngineBackend(platform::ChildProcess child, platform::UniqueFd stdin_pipe, platform::UniqueFd stdout_pipe,
                       std::chrono::milliseconds exchange_timeout = kSidecarExchangeTimeout);
  // Kills the child and waits for it.
  ~SidecarEngineBackend() override;
  SidecarEngineBackend(const SidecarEngineBackend&) = delete;
  SidecarEngineBackend& operator=(const SidecarEngineBackend&) = delete;

  std::expected<void, EngineError> start() override;
  std::expected<void, EngineError> stop() override;
  std::expected<void, EngineError> set_input_device(std::string_view device_id) override;
  std::expected<void, EngineError> set_output_device(std::string_view device_id) override;
  std::expected<void, EngineError> set_voice_mod(std::optional<std::string_view> engine_model_id) override;
  std::expected<std::string, EngineError> import_voice_model(const ImportRequest& request) override;
  std::expected<void, EngineError> delete_voice_model(std::string_view engine_model_id) override;

  // One exchange: the request line out, its reply line back.
  std::expected<control::Response, EngineError> call(const control::Request& request);

  // The child's process id.
  pid_t child_pid() const { return pid_; }

 private:
  std::expected<void, EngineError> expect_ok(const control::Request& request);

  const pid_t pid_;
  const std::chrono::milliseconds exchange_timeout_;
  PoisonMutex<EngineSidecarClient> client_;
};

}  // namespace quorvane::engine

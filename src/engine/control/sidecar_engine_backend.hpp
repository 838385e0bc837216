#pragma once
// SidecarEngineBackend: the engine backend whose state lives in a child
// process (engine_double) spoken to over the engine-control protocol. Each
// backend operation is one exchange, a request line and its reply line, run
// under the client lock so that exchanges never interleave.
//
// Replies are paired with requests by order alone, so a line the child sends
// out of turn would shift every later reply onto the wrong request. A child
// that does so is ended as a protocol fault: a reply of the wrong kind for
// its request, one that cannot be read, one longer than the reader takes,
// more than one line for one request, or bytes waiting before a request. The
// call that finds the fault fails; the next call starts a fresh child (which
// knows nothing of what the ended one held).
//
// Every exchange is bounded (write and read together). A child that misses
// the bound is killed and the client is dead for good; later operations fail
// at once.
//
// Control code only: every operation blocks its caller for one exchange.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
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

// One started engine child and our ends of its pipes.
struct EngineSidecarChild {
  platform::ChildProcess process;
  platform::UniqueFd stdin_pipe;  // non-blocking, written straight through
  control::ReplyLineReader stdout_reader;
};

// Starts one engine child; the error is the text the backend reports.
using EngineSidecarSpawn = std::function<std::expected<EngineSidecarChild, std::string>()>;

struct EngineSidecarClient {
  // None after a protocol fault, until the next call starts a fresh one.
  std::optional<EngineSidecarChild> child;
  // Set once the child was given up for good; the failure text of every
  // later call.
  std::optional<std::string> dead;
};

class SidecarEngineBackend final : public EngineBackend {
 public:
  // Takes the first child; `respawn` starts each fresh one after a protocol
  // fault.
  SidecarEngineBackend(EngineSidecarChild child, EngineSidecarSpawn respawn,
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

  // One exchange: the request line out, its reply line back. A reply of the
  // wrong kind for the request ("imported" to anything but an import, "ok"
  // to an import) is a failure, and ends the child.
  std::expected<control::Response, EngineError> call(const control::Request& request);

  // The process id of the current child (of the last one started).
  pid_t child_pid() const { return pid_.load(std::memory_order_relaxed); }

 private:
  std::expected<void, EngineError> expect_ok(const control::Request& request);
  // The running child, or a fresh one after a protocol fault.
  std::expected<EngineSidecarChild*, EngineError> ensure_child(EngineSidecarClient& client);

  std::atomic<pid_t> pid_;
  const std::chrono::milliseconds exchange_timeout_;
  const EngineSidecarSpawn respawn_;
  PoisonMutex<EngineSidecarClient> client_;
};

}  // namespace quorvane::engine

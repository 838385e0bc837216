#include "engine/control/sidecar_engine_backend.hpp"

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

#include "common/diag.hpp"
#include "common/unicode_text.hpp"

namespace quorvane::engine {
namespace {

using Clock = std::chrono::steady_clock;
using control::ErrReply;
using control::ImportedReply;
using control::OkReply;
using control::Response;

EngineError failure(std::string text) { return EngineError::backend_failure(std::move(text)); }

enum class WriteOutcome { Written, TimedOut };

// Writes all of `bytes` to the non-blocking `fd`, waiting for room in the
// pipe at most until `deadline`.
std::expected<WriteOutcome, platform::ProcessError> write_until(int fd, std::string_view bytes,
                                                                Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(platform::os_error(errno));
    if (n == 0) return std::unexpected(platform::ProcessError{"failed to write whole buffer"});
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return WriteOutcome::TimedOut;
    pollfd pfd{fd, POLLOUT, 0};
    if (::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30))) < 0 && errno != EINTR) {
      return std::unexpected(platform::os_error(errno));
    }
  }
  return WriteOutcome::Written;
}

// How long a call waits for a child that closed its pipes, or was killed, to
// end. The process layer reaps a child as soon as it ends; waiting here only
// lets the call answer once it is gone.
constexpr std::chrono::milliseconds kReapWait{2000};

// The child closed its end of a pipe: it has ended or is ending. Never
// killed here, since the pipes alone decide what a call answers.
void reap_if_ended(EngineSidecarChild& child) { (void)child.process.wait_for(kReapWait); }

void end_child(EngineSidecarClient& client) {
  if (!client.child) return;
  (void)client.child->process.kill();
  (void)client.child->process.wait_for(kReapWait);
  client.child.reset();
}

// Gives the child up for good: killed and reaped, so nothing it still writes
// can be taken for a later reply.
void give_up(EngineSidecarClient& client, std::string reason) {
  end_child(client);
  client.dead = std::move(reason);
}

// The child spoke out of turn or not in the protocol: whatever it sends next
// could be taken for the reply to a later request. It is ended; the next
// call starts a fresh one.
void protocol_fault(EngineSidecarClient& client, std::string_view what) {
  diag::linef("[quorvane] engine sidecar protocol fault: {}; engine_double ended, the next command starts a fresh one",
              what);
  end_child(client);
}

bool is_import(const control::Request& request) { return std::holds_alternative<control::ImportVoiceModel>(request); }

// The failure text when `response` is not a reply `request` can have.
std::optional<std::string> misfit(const control::Request& request, const Response& response) {
  if (std::holds_alternative<ErrReply>(response)) return std::nullopt;
  if (is_import(request)) {
    if (std::holds_alternative<ImportedReply>(response)) return std::nullopt;
    return "missing engine_model_id in import response";
  }
  if (std::holds_alternative<OkReply>(response)) return std::nullopt;
  return "unexpected imported response";  // the stray id is dropped
}

}  // namespace

SidecarEngineBackend::SidecarEngineBackend(EngineSidecarChild child, EngineSidecarSpawn respawn,
                                           std::chrono::milliseconds exchange_timeout)
    : pid_(child.process.pid()),
      exchange_timeout_(exchange_timeout),
      respawn_(std::move(respawn)),
      client_(EngineSidecarClient{std::move(child), std::nullopt}) {}

SidecarEngineBackend::~SidecarEngineBackend() {
  // With a poisoned lock the child is still killed: dropping it hands it to
  // the process layer, which reaps it.
  if (auto client = client_.lock()) {
    if (std::optional<EngineSidecarChild>& child = (*client)->child) {
      (void)child->process.kill();
      (void)child->process.wait();
    }
  }
}

std::expected<EngineSidecarChild*, EngineError> SidecarEngineBackend::ensure_child(EngineSidecarClient& client) {
  if (std::optional<EngineSidecarChild>& running = client.child) return &*running;
  if (!respawn_) return std::unexpected(failure("sidecar unavailable after an earlier protocol fault"));
  auto fresh = respawn_();
  if (!fresh) return std::unexpected(failure(std::move(fresh.error())));
  pid_.store(fresh->process.pid(), std::memory_order_relaxed);
  diag::linef("[quorvane] engine sidecar: started a fresh engine_double (pid {})", fresh->process.pid());
  return &client.child.emplace(std::move(*fresh));
}

std::expected<Response, EngineError> SidecarEngineBackend::call(const control::Request& request) {
  auto client = client_.lock();
  if (!client) return std::unexpected(EngineError::state_poisoned());
  EngineSidecarClient& c = **client;
  if (c.dead) return std::unexpected(failure(*c.dead));

  auto line = control::encode_request(request);
  if (!line) return std::unexpected(failure(fmt::format("serialize request: {}", line.error())));
  line->push_back('\n');

  // The child sends nothing on its own: bytes waiting now would be read as
  // this request's reply.
  if (c.child && c.child->stdout_reader.has_unread_bytes()) protocol_fault(c, "output no request asked for");
  auto running = ensure_child(c);
  if (!running) return std::unexpected(std::move(running.error()));
  EngineSidecarChild& child = **running;

  const auto deadline = Clock::now() + exchange_timeout_;
  const std::string timed_out = fmt::format("no response from sidecar within {} ms", exchange_timeout_.count());
  auto written = write_until(child.stdin_pipe.get(), *line, deadline);
  if (!written) {
    if (written.error().os_error == EPIPE) reap_if_ended(child);
    return std::unexpected(failure(fmt::format("write request: {}", written.error().text)));
  }
  if (*written == WriteOutcome::TimedOut) {
    give_up(c, "sidecar unavailable after an earlier time-out");
    return std::unexpected(failure(timed_out));
  }

  std::string reply;
  if (auto read = child.stdout_reader.read_line(reply, deadline); !read) {
    switch (read.error().kind) {
      case control::LineReadError::Kind::Eof:
        reap_if_ended(child);
        return std::unexpected(failure("sidecar closed stdout before responding"));
      case control::LineReadError::Kind::TimedOut:
        give_up(c, "sidecar unavailable after an earlier time-out");
        return std::unexpected(failure(timed_out));
      case control::LineReadError::Kind::TooLong:
        protocol_fault(c, "over-long reply line");
        return std::unexpected(
            failure(fmt::format("read response: reply line longer than {} bytes", kMaxReplyLineBytes)));
      case control::LineReadError::Kind::Os:
        return std::unexpected(failure(fmt::format("read response: {}", read.error().text)));
    }
  }
  // A second line that came with the reply leaves no way to tell which of
  // the two answers this request.
  if (child.stdout_reader.has_unread_bytes()) {
    protocol_fault(c, "more than one line for one request");
    return std::unexpected(failure("read response: more than one line for one request"));
  }
  if (!is_valid_utf8(reply)) {
    protocol_fault(c, "reply not UTF-8");
    return std::unexpected(failure("read response: stream did not contain valid UTF-8"));
  }
  auto response = control::parse_response(trim_unicode(reply));
  if (!response) {
    protocol_fault(c, "unreadable reply");
    return std::unexpected(failure(fmt::format("parse response: {}", response.error())));
  }
  if (auto wrong = misfit(request, *response)) {
    protocol_fault(c, "reply of the wrong kind");
    return std::unexpected(failure(std::move(*wrong)));
  }
  return std::move(*response);
}

std::expected<void, EngineError> SidecarEngineBackend::expect_ok(const control::Request& request) {
  auto response = call(request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (auto* err = std::get_if<ErrReply>(&*response)) return std::unexpected(failure(std::move(err->message)));
  return {};
}

std::expected<void, EngineError> SidecarEngineBackend::start() { return expect_ok(control::Start{}); }

std::expected<void, EngineError> SidecarEngineBackend::stop() { return expect_ok(control::Stop{}); }

std::expected<void, EngineError> SidecarEngineBackend::set_input_device(std::string_view device_id) {
  return expect_ok(control::SetInputDevice{std::string(device_id)});
}

std::expected<void, EngineError> SidecarEngineBackend::set_output_device(std::string_view device_id) {
  return expect_ok(control::SetOutputDevice{std::string(device_id)});
}

std::expected<void, EngineError> SidecarEngineBackend::set_voice_mod(std::optional<std::string_view> engine_model_id) {
  return expect_ok(control::SetVoiceMod{engine_model_id ? std::optional<std::string>(*engine_model_id) : std::nullopt});
}

std::expected<std::string, EngineError> SidecarEngineBackend::import_voice_model(const ImportRequest& request) {
  auto response = call(control::ImportVoiceModel{std::string(request.name), std::string(request.model_type),
                                                 std::string(request.model_path), std::string(request.index_path)});
  if (!response) return std::unexpected(std::move(response.error()));
  if (auto* err = std::get_if<ErrReply>(&*response)) return std::unexpected(failure(std::move(err->message)));
  return std::move(std::get<ImportedReply>(*response).engine_model_id);
}

std::expected<void, EngineError> SidecarEngineBackend::delete_voice_model(std::string_view engine_model_id) {
  return expect_ok(control::DeleteVoiceModel{std::string(engine_model_id)});
}

}  // namespace quorvane::engine

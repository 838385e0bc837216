#include "engine/control/sidecar_engine_backend.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>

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
// end, so that it is reaped at once rather than left a zombie until the
// application ends.
constexpr std::chrono::milliseconds kReapWait{2000};

// The child closed its end of a pipe: it has ended or is ending. Reaped once
// it has (later calls look again); never killed here, since the pipes alone
// decide what a call answers.
void reap_if_ended(EngineSidecarClient& client) { (void)client.child.wait_for(kReapWait); }

// Gives the child up: killed and reaped, so nothing it still writes can be
// taken for a later reply.
void give_up(EngineSidecarClient& client, std::string reason) {
  (void)client.child.kill();
  (void)client.child.wait_for(kReapWait);
  client.dead = std::move(reason);
}

}  // namespace

SidecarEngineBackend::SidecarEngineBackend(platform::ChildProcess child, platform::UniqueFd stdin_pipe,
                                           platform::UniqueFd stdout_pipe, std::chrono::milliseconds exchange_timeout)
    : pid_(child.pid()),
      exchange_timeout_(exchange_timeout),
      client_(EngineSidecarClient{std::move(child), std::move(stdin_pipe),
                                  control::ReplyLineReader(std::move(stdout_pipe), kMaxReplyLineBytes), std::nullopt}) {
  if (auto client = client_.lock()) {
    // Our end only: the child's end of the pipe is a description of its own.
    const int fd = (*client)->stdin_pipe.get();
    if (fd >= 0) (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

SidecarEngineBackend::~SidecarEngineBackend() {
  // With a poisoned lock the child is still killed: dropping it hands it to
  // the process layer's reaper.
  if (auto client = client_.lock()) {
    (void)(*client)->child.kill();
    (void)(*client)->child.wait();
  }
}

std::expected<Response, EngineError> SidecarEngineBackend::call(const control::Request& request) {
  auto client = client_.lock();
  if (!client) return std::unexpected(EngineError::state_poisoned());
  EngineSidecarClient& c = **client;
  if (c.dead) return std::unexpected(failure(*c.dead));

  auto line = control::encode_request(request);
  if (!line) return std::unexpected(failure(fmt::format("serialize request: {}", line.error())));
  line->push_back('\n');

  const auto deadline = Clock::now() + exchange_timeout_;
  const std::string timed_out = fmt::format("no response from sidecar within {} ms", exchange_timeout_.count());
  auto written = write_until(c.stdin_pipe.get(), *line, deadline);
  if (!written) {
    if (written.error().os_error == EPIPE) reap_if_ended(c);
    return std::unexpected(failure(fmt::format("write request: {}", written.error().text)));
  }
  if (*written == WriteOutcome::TimedOut) {
    give_up(c, "sidecar unavailable after an earlier time-out");
    return std::unexpected(failure(timed_out));
  }

  std::string reply;
  if (auto read = c.stdout_reader.read_line(reply, deadline); !read) {
    switch (read.error().kind) {
      case control::LineReadError::Kind::Eof:
        reap_if_ended(c);
        return std::unexpected(failure("sidecar closed stdout before responding"));
      case control::LineReadError::Kind::TimedOut:
        give_up(c, "sidecar unavailable after an earlier time-out");
        return std::unexpected(failure(timed_out));
      case control::LineReadError::Kind::TooLong:
        give_up(c, "sidecar unavailable after an earlier over-long reply");
        return std::unexpected(
            failure(fmt::format("read response: reply line longer than {} bytes", kMaxReplyLineBytes)));
      case control::LineReadError::Kind::Os:
        return std::unexpected(failure(fmt::format("read response: {}", read.error().text)));
    }
  }
  if (!is_valid_utf8(reply)) return std::unexpected(failure("read response: stream did not contain valid UTF-8"));
  auto response = control::parse_response(trim_unicode(reply));
  if (!response) return std::unexpected(failure(fmt::format("parse response: {}", response.error())));
  return std::move(*response);
}

std::expected<void, EngineError> SidecarEngineBackend::expect_ok(const control::Request& request) {
  auto response = call(request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (std::holds_alternative<OkReply>(*response)) return {};
  if (auto* err = std::get_if<ErrReply>(&*response)) return std::unexpected(failure(std::move(err->message)));
  return std::unexpected(failure("unexpected imported response"));  // the stray id is dropped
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
  if (auto* imported = std::get_if<ImportedReply>(&*response)) return std::move(imported->engine_model_id);
  if (auto* err = std::get_if<ErrReply>(&*response)) return std::unexpected(failure(std::move(err->message)));
  return std::unexpected(failure("missing engine_model_id in import response"));
}

std::expected<void, EngineError> SidecarEngineBackend::delete_voice_model(std::string_view engine_model_id) {
  return expect_ok(control::DeleteVoiceModel{std::string(engine_model_id)});
}

}  // namespace quorvane::engine

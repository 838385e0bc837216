#pragma once
// HTTP GET client on libcurl, as the voice library uses it: one client per
// command call, reused for every request of that call, dropped at its end.
//
// Safety rules that no caller can switch off:
// - only http and https, for the request and for every redirect; any other
//   address fails before a connection is made;
// - server certificates are always checked (peer and host name);
// - a bearer token goes only to https addresses or to a loopback host, is
//   refused when it holds control characters, and never appears in an error
//   text or a log line.
//
// Control code only; a request blocks the calling thread until it ends.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quorvane::platform::net {

struct HttpError {
  enum class Kind {
    Builder,   // the client or the request could not be built (bad URL, bad header)
    Refused,   // refused by our own rules before any connection (scheme, token)
    Send,      // connect, TLS, time-out or protocol failure before the response head
    Status,    // the caller turned a 4xx/5xx status into an error
    Body,      // failure or time-out while the body streamed
    TooLarge,  // body over the caller's cap
  };
  Kind kind;
  std::string text;     // the description the page sees after "network: "
  long status = 0;      // Status only
  bool timed_out = false;

  // "HTTP status client error (404 Not Found)" / "HTTP status server error (...)".
  static HttpError from_status(long status);
};

struct HttpClientConfig {
  std::string user_agent;
  std::chrono::milliseconds total_timeout{0};                 // 0: none
  std::optional<std::chrono::milliseconds> connect_timeout;   // none: bounded by the total only
  // Once connected, a request that receives no byte (of the head or the
  // body) for this long fails with a time-out, however long its total may
  // still run. None: only the total bounds it.
  std::optional<std::chrono::milliseconds> stall_timeout;
  // Trust anchors used in place of the system store (a private CA in tests).
  // Verification itself stays on.
  std::optional<std::string> ca_file;
  // Only https, for the request and every redirect (the updater: its answers
  // decide what is installed).
  bool https_only = false;
};

struct HttpRequest {
  std::string url;
  // Sent as "Authorization: Bearer <token>" when present and not empty.
  std::optional<std::string> bearer_token;
};

enum class Flow { Continue, Stop };

struct HttpHandlers {
  // Called once, for the final response (after redirects), before any body
  // byte. Returning Stop ends the transfer without reading the body.
  std::function<Flow(long status)> on_head;
  // Optional; called just before on_head with the announced body length
  // (none when the response announces none).
  std::function<void(std::optional<uint64_t> content_length)> on_length;
  // Called per received chunk. Returning Stop ends the transfer at once.
  std::function<Flow(std::span<const char> chunk)> on_body;
};

struct HttpOutcome {
  long status = 0;
  bool stopped_by_caller = false;  // a handler returned Stop
};

class HttpClient {
 public:
  static std::expected<HttpClient, HttpError> create(HttpClientConfig config);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // One GET. Fails with Refused/Builder before connecting, Send before the
  // head, Body after it. A handler's Stop is not an error.
  std::expected<HttpOutcome, HttpError> get(const HttpRequest& request, const HttpHandlers& handlers);

  // Whole body as lossy UTF-8 text, at most `max_body` bytes (else TooLarge);
  // a status from 400 to 599 fails with Status before the body is read.
  struct TextResponse {
    long status = 0;
    std::string body;
  };
  std::expected<TextResponse, HttpError> get_text(const HttpRequest& request, uint64_t max_body);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Address checks, applied by get() before a request is built; exposed for tests.
// http/https with a host, else the error.
std::expected<void, HttpError> check_url(const std::string& url);
// A bearer token may go to `url`: https, or a loopback host (127.0.0.0/8, ::1,
// "localhost"); no control characters in the token.
std::expected<void, HttpError> check_bearer(const std::string& url, const std::string& token);

}  // namespace quorvane::platform::net

/*
 * Runs blocking HTTP GETs on one reusable libcurl handle and passes the response to the caller's
 * handlers. Both public request methods go through perform_get, which checks address and token,
 * sets the options afresh, runs the transfer and turns libcurl's result into an outcome or an
 * HttpError. Meanwhile libcurl calls the header, body and progress callbacks, which share one
 * Transfer on perform_get's stack. They hold back interim responses and redirects, so handlers see
 * the final response: length, head, then body. A Stop aborts the transfer from inside a callback,
 * so that flag is read before libcurl's error code.
 */
#include "platform/net/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "common/text.hpp"

namespace quorvane::platform::net {
namespace {

constexpr const char* kAllowedProtocols = "http,https";
constexpr long kMaxRedirects = 10;

// Threads that create their first clients at the same moment wait here until the one global
// initialisation has ended, so none of them reaches curl_easy_init before it.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one parsed URL. The handle is null when libcurl is out of memory; parse_url tests for that,
// so part() is called just after parse_url has succeeded.
struct UrlHandle {
  CURLU* u = curl_url();
  ~UrlHandle() { curl_url_cleanup(u); }
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  // An absent part and a failed lookup both give an empty string. libcurl allocates the text, so
  // it is copied and then released with curl_free, not free.
  std::string part(CURLUPart which) const {
    char* value = nullptr;
    if (curl_url_get(u, which, &value, 0) != CURLUE_OK || value == nullptr) return {};
    std::string out(value);
    curl_free(value);
    return out;
  }
};

HttpError refused(std::string text) { return HttpError{HttpError::Kind::Refused, std::move(text)}; }
HttpError builder(std::string text) { return HttpError{HttpError::Kind::Builder, std::move(text)}; }

// Parses `url` into `handle` and applies the scheme rule.
std::expected<void, HttpError> parse_url(const std::string& url, UrlHandle& handle) {
  if (handle.u == nullptr) return std::unexpected(builder("builder error: out of memory"));
  CURLUcode rc = curl_url_set(handle.u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return std::unexpected(builder(fmt::format("builder error: invalid URL ({})", curl_url_strerror(rc))));
  }
  const std::string scheme = to_lower_ascii(handle.part(CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") {
    return std::unexpected(refused(fmt::format("URL scheme is not allowed: {} (only http and https)", scheme)));
  }
  if (handle.part(CURLUPART_HOST).empty()) return std::unexpected(builder("builder error: URL has no host"));
  return {};
}

bool is_loopback_host(std::string host) {
  host = to_lower_ascii(host);
  if (host == "localhost") return true;
  // libcurl returns an IPv6 host in its brackets ("[::1]"), which inet_pton does not accept.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Drop an IPv6 zone ("%eth0"): never part of a loopback address anyway.
  if (auto pct = host.find('%'); pct != std::string::npos) host.resize(pct);
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // A mapped address keeps its IPv4 part in bytes 12 to 15, so byte 12 is the first number of
    // the dotted form.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

bool has_control_characters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// Needs a handle that parse_url has filled. The token's characters are checked first, for https
// too, because a line break in the token would end the Authorization line and start another
// header.
std::expected<void, HttpError> bearer_allowed(const UrlHandle& handle, const std::string& token) {
  if (has_control_characters(token)) {
    return std::unexpected(builder("builder error: bearer token is not a valid header value (control characters)"));
  }
  if (to_lower_ascii(handle.part(CURLUPART_SCHEME)) == "https") return {};
  if (is_loopback_host(handle.part(CURLUPART_HOST))) return {};
  return std::unexpected(refused("a bearer token is sent only to https addresses"));
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

// Tells a redirect that is passed over from a response that belongs to the caller. A 302 with a
// Location header is passed over; a 302 without one has nowhere to go and is delivered as the
// final response.
bool is_redirect_being_followed(long status, bool location_seen) {
  return status >= 300 && status < 400 && status != 304 && status != 305 && location_seen;
}

// `prefix` must be given in lower case, since only `text` is folded before the comparison.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return to_lower_ascii(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

// Any status below 500 is worded as a client error, so callers pass 4xx and 5xx only. A status
// without a known phrase keeps just its number: 404 gives "client error (404 Not Found)", 418
// gives "client error (418)".
HttpError HttpError::from_status(long status) {
  const char* range = status >= 500 ? "server" : "client";
  const std::string_view reason = reason_phrase(status);
  HttpError error{Kind::Status, reason.empty() ? fmt::format("HTTP status {} error ({})", range, status)
                                               : fmt::format("HTTP status {} error ({} {})", range, status, reason)};
  error.status = status;
  return error;
}

std::expected<void, HttpError> check_url(const std::string& url) {
  UrlHandle handle;
  return parse_url(url, handle);
}

std::expected<void, HttpError> check_bearer(const std::string& url, const std::string& token) {
  UrlHandle handle;
  if (auto parsed = parse_url(url, handle); !parsed) return parsed;
  return bearer_allowed(handle, token);
}

// Holds the settings and the easy handle whose connection cache lets later requests reuse a
// connection. libcurl allows an easy handle in one thread at a time, so one client must not run
// two requests at once.
struct HttpClient::Impl {
  HttpClientConfig config;
  CURL* curl = nullptr;
  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

namespace {

using Steady = std::chrono::steady_clock;

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  const HttpHandlers* handlers = nullptr;
  // Belongs to the response head being read now; each new status line clears it.
  bool location_seen = false;
  // Set once, when the final head is handed over. It keeps on_head from running twice, marks later
  // header lines as trailers and decides whether a failure counts as Send or Body.
  bool head_done = false;
  // A handler returned Stop. Kept apart from `stalled` because both end the transfer early, but
  // only a stall is an error.
  bool stopped = false;
  long status = 0;
  std::optional<std::chrono::milliseconds> stall_limit;
  Steady::time_point last_byte{};  // the epoch: not connected yet
  bool stalled = false;

  void saw_bytes() {
    if (stall_limit) last_byte = Steady::now();
  }

  long response_code() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // The final response's head is complete. Returns false when the caller stopped.
  bool finish_head(long code) {
    head_done = true;
    status = code;
    if (handlers->on_length) {
      // libcurl reports -1 when no length was announced, which becomes nullopt; an announced
      // length of 0 stays 0.
      curl_off_t length = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      handlers->on_length(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
    }
    if (handlers->on_head && handlers->on_head(code) == Flow::Stop) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// Called once per header line of every response in the chain. Returning anything but `length`
// makes libcurl abort the transfer, which is how a Stop from on_head takes effect.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  t->saw_bytes();
  if (t->head_done || t->stopped) return length;  // trailers
  const std::string_view line(data, length);
  // A status line opens a new head, so a Location from an earlier hop must not count for this one.
  // With 302 plus Location, then 200: the first blank line is passed over, this line clears the
  // flag, and the second blank line finishes the head with 200.
  if (starts_with_ci(line, "http/")) {
    t->location_seen = false;
  } else if (line == "\r\n" || line == "\n") {
    const long code = t->response_code();
    // Interim 1xx responses end in a blank line too, but the real head is still to come.
    if (code / 100 == 1 || is_redirect_being_followed(code, t->location_seen)) return length;
    if (!t->finish_head(code)) return 0;
  } else if (starts_with_ci(line, "location:")) {
    t->location_seen = true;
  }
  return length;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  t->saw_bytes();
  if (t->stopped) return 0;
  // The body begins although no head was handed over: either it belongs to a redirect, whose bytes
  // are accepted and dropped, or the head is finished now so that on_head still comes before
  // on_body.
  if (!t->head_done) {
    const long code = t->response_code();
    if (is_redirect_being_followed(code, t->location_seen)) return length;  // body of a followed redirect
    if (!t->finish_head(code)) return 0;
  }
  if (t->handlers->on_body && t->handlers->on_body(std::span<const char>(data, length)) == Flow::Stop) {
    t->stopped = true;
    return 0;
  }
  return length;
}

// libcurl calls this often while data flows and about once a second while
// none does. The stall clock starts once the connection is ready for the
// request (the connect time-out covers the time before).
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->stall_limit) return 0;
  const Steady::time_point now = Steady::now();
  // While the clock still stands at the epoch, this looks for the moment the connection became
  // ready. With a limit of 30 s and the last byte at 12 s, the transfer ends at the first call
  // from 42 s on, so it may run about a second over.
  if (t->last_byte == Steady::time_point{}) {
    curl_off_t ready_us = 0;
    if (curl_easy_getinfo(t->curl, CURLINFO_PRETRANSFER_TIME_T, &ready_us) == CURLE_OK && ready_us > 0) {
      t->last_byte = now;
    }
    return 0;
  }
  if (now - t->last_byte < *t->stall_limit) return 0;
  t->stalled = true;
  return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

// Drops needless zeros: 30000 ms reads "30", 1500 ms reads "1.5".
std::string seconds_text(std::chrono::milliseconds span) {
  return fmt::format("{:g}", static_cast<double>(span.count()) / 1000.0);
}

}  // namespace

// The special members are defined here because unique_ptr needs the complete Impl to destroy it. A
// client that was moved from has no Impl and must not be asked for a request.
HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, HttpError> HttpClient::create(HttpClientConfig config) {
  global_init_once();
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) return std::unexpected(builder("builder error: could not create an HTTP handle"));
  return HttpClient(std::move(impl));
}

namespace {

// Runs one request from checks to result. A `max_announced_size` of 0 sets no limit. `handlers` is
// kept by address and must stay alive until the call returns, which it does because the call
// blocks.
std::expected<HttpOutcome, HttpError> perform_get(HttpClientConfig const& config, CURL* curl,
                                                  const HttpRequest& request, const HttpHandlers& handlers,
                                                  uint64_t max_announced_size) {
  UrlHandle url;
  if (auto parsed = parse_url(request.url, url); !parsed) return std::unexpected(parsed.error());
  const bool with_token = request.bearer_token.has_value() && !request.bearer_token->empty();
  if (with_token) {
    if (auto allowed = bearer_allowed(url, *request.bearer_token); !allowed) return std::unexpected(allowed.error());
  }

  // A fresh set of options per request; reset keeps the connection cache.
  curl_easy_reset(curl);
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.curl = curl;
  transfer.handlers = &handlers;

  curl_easy_setopt(curl, CURLOPT_CURLU, url.u);
  // parse_url sees only the first address; these two options also hold for every redirect. Under
  // https_only an http address passes parse_url and is turned down here by libcurl, which comes
  // out as a Send error.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, config.https_only ? "https" : kAllowedProtocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, config.https_only ? "https" : kAllowedProtocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (config.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, config.ca_file->c_str());
  // Keeps libcurl from using signals for time-outs, which is needed in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Keeps a proxy's reply to CONNECT away from on_header_line, which would take that reply's blank
  // line for the end of the final head.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, config.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(config.total_timeout.count()));
  if (config.connect_timeout) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout->count()));
  } else if (config.total_timeout.count() > 0) {
    // Lets connecting use the whole total; otherwise libcurl's own connect limit of 300 s would
    // cut in under a longer total.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.total_timeout.count()));
  }
  if (max_announced_size > 0) {
    // Ends the transfer early when the announced length is over the cap. Bodies without an
    // announced length are counted by get_text as they arrive.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_announced_size));
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (config.stall_timeout) {
    transfer.stall_limit = config.stall_timeout;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // libcurl leaves the progress callback off by default; without this line on_progress would not
    // run and no stall would be noticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  // The header line holds the token: it lives only in this list, which is
  // wiped before it is freed. libcurl sends a custom Authorization header
  // only to the first host, port and scheme of a redirect chain.
  struct HeaderList {
    curl_slist* list = nullptr;
    std::string line;
    ~HeaderList() {
      for (curl_slist* node = list; node != nullptr; node = node->next) {
        std::memset(node->data, 0, std::strlen(node->data));
      }
      curl_slist_free_all(list);
      std::fill(line.begin(), line.end(), '\0');
    }
  } headers;
  if (with_token) {
    headers.line = "Authorization: Bearer " + *request.bearer_token;
    headers.list = curl_slist_append(nullptr, headers.line.c_str());
    if (headers.list == nullptr) return std::unexpected(builder("builder error: out of memory"));
    // libcurl stores the pointer and does not copy the list, so `headers` has to outlive
    // curl_easy_perform.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  }

  const CURLcode rc = curl_easy_perform(curl);
  if (headers.list != nullptr) {
    // Never leave the token in the handle's options after this call.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  }
  // The URL handle and the error buffer are locals of this call; the easy handle lives on and must
  // not keep pointers to them.
  curl_easy_setopt(curl, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  // Comes before the check of `rc`, because a Stop makes libcurl report a write error although
  // nothing went wrong.
  if (transfer.stopped) return HttpOutcome{transfer.status, true};
  if (rc != CURLE_OK) {
    // A time-out reads the same every time; other failures carry libcurl's detail.
    const std::string detail =
        transfer.stalled                 ? fmt::format("no data received for {} s",
                                                       seconds_text(config.stall_timeout.value_or(std::chrono::milliseconds(0))))
        : rc == CURLE_OPERATION_TIMEDOUT ? std::string("operation timed out")
        : error_buffer[0] != '\0'        ? std::string(error_buffer)
                                         : std::string(curl_easy_strerror(rc));
    HttpError error;
    if (rc == CURLE_FILESIZE_EXCEEDED) {
      error.kind = HttpError::Kind::TooLarge;
      error.text = fmt::format("response body is larger than the limit of {} bytes", max_announced_size);
      return std::unexpected(error);
    }
    // A failure on a redirect hop counts as Send, since only the final response sets head_done.
    error.kind = transfer.head_done ? HttpError::Kind::Body : HttpError::Kind::Send;
    // A stall reaches this point as an abort by callback, not as libcurl's time-out code, so both
    // are tested.
    error.timed_out = rc == CURLE_OPERATION_TIMEDOUT || transfer.stalled;
    error.text = transfer.head_done ? fmt::format("error reading response body: {}", detail)
                                    : fmt::format("error sending request: {}", detail);
    return std::unexpected(error);
  }
  // The transfer succeeded but no head was handed over, so it is done now; on_head thus runs once
  // for every successful request.
  if (!transfer.head_done && !transfer.finish_head(transfer.response_code())) {
    return HttpOutcome{transfer.status, true};
  }
  return HttpOutcome{transfer.status, false};
}

}  // namespace

std::expected<HttpOutcome, HttpError> HttpClient::get(const HttpRequest& request, const HttpHandlers& handlers) {
  return perform_get(impl_->config, impl_->curl, request, handlers, 0);
}

// Collects the body under the cap. The handlers can only say Stop, so they leave the real reason
// in `failure`, which is read once perform_get has returned.
std::expected<HttpClient::TextResponse, HttpError> HttpClient::get_text(const HttpRequest& request, uint64_t max_body) {
  TextResponse response;
  std::optional<HttpError> failure;
  HttpHandlers handlers;
  handlers.on_head = [&](long status) {
    response.status = status;
    if (status >= 400 && status <= 599) {
      failure = HttpError::from_status(status);
      return Flow::Stop;
    }
    return Flow::Continue;
  };
  handlers.on_body = [&](std::span<const char> chunk) {
    // The body never grows past max_body, so the subtraction cannot wrap. With a cap of 10 and 7
    // bytes held, a chunk of 4 is over the remaining 3 and is refused whole.
    if (chunk.size() > max_body - response.body.size()) {
      failure = HttpError{HttpError::Kind::TooLarge,
                          fmt::format("response body is larger than the limit of {} bytes", max_body)};
      return Flow::Stop;
    }
    response.body.append(chunk.data(), chunk.size());
    return Flow::Continue;
  };
  auto outcome = perform_get(impl_->config, impl_->curl, request, handlers, max_body);
  if (!outcome) return std::unexpected(outcome.error());
  if (failure) return std::unexpected(*failure);
  // Done on the whole body, since a multi-byte character may be split between two chunks; the cap
  // therefore counts bytes as received.
  response.body = sanitize_utf8(response.body);
  return response;
}

}  // namespace quorvane::platform::net

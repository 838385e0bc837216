/*
 * Starts a WebKitWebDriver process and talks to it in JSON over loopback HTTP. open waits until
 * the driver answers before it creates a session, whose id then goes into the path of each later
 * command. Commands all pass through request, which turns transport failures, unreadable replies
 * and errors reported by the driver into one kind of error text. wait_in_page builds on run_async
 * and throws on such an error, while a condition that is not met in time comes back as a normal
 * answer. The destructor closes the session first and then kills the driver.
 */
#include "webdriver_client.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvane::test {

namespace {

// 0 when the system gives no port: the caller says so rather than starting a
// driver on a port it never got.
int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for an unused port, and getsockname reads back which one it gave. The
  // socket is closed before returning so that the driver can bind the port itself.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  const bool named = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  return named ? ntohs(address.sin_port) : 0;
}

// curl may deliver a body in several pieces, so each is appended. Returning any number other than
// the bytes received would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

// Folders are tried in PATH order and the first match wins. Empty entries are skipped, and an
// unset PATH finds nothing.
std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    auto candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Sends one command and returns the "value" member of the reply. A null body sends none.
std::expected<nlohmann::json, std::string> WebDriverSession::request(const std::string& method, const std::string& path,
                                                                     const nlohmann::json* body,
                                                                     std::chrono::seconds timeout) {
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  std::string response;
  std::string text = body ? body->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // curl keeps only the pointer, so text must stay alive and unchanged until curl_easy_perform
  // returns.
  if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  // The limit covers the whole exchange, including the time a script runs in the page before it
  // answers.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) return std::unexpected(std::string("webdriver request failed: ") + curl_easy_strerror(code));
  // With exceptions turned off, bad JSON gives a discarded value, which ends up in the same error
  // as a reply without "value".
  auto json = nlohmann::json::parse(response, nullptr, false);
  if (json.is_discarded() || !json.contains("value")) return std::unexpected("webdriver answered: " + response);
  const auto& value = json["value"];
  // The driver reports failure inside "value", so the HTTP status is not consulted. {"error": "no
  // such element", "message": "x"} becomes "no such element: x".
  if (value.is_object() && value.contains("error"))
    return std::unexpected(value["error"].get<std::string>() + ": " + value.value("message", ""));
  return value;
}

std::expected<WebDriverSession, std::string> WebDriverSession::open(
    const std::filesystem::path& driver, const std::filesystem::path& app,
    std::vector<std::pair<std::string, std::string>> env) {
  int port = free_loopback_port();
  if (port == 0) return std::unexpected("no free loopback port for WebKitWebDriver");
  platform::SpawnOptions options;
  options.program = driver;
  options.args = {"--port=" + std::to_string(port), "--host=127.0.0.1"};
  // The page paints on the CPU. The only GL under a virtual X server is
  // Mesa's software rasterizer, and WebKit's GPU painting threads crash in it
  // now and then (the kernel logs "SkiaGPUWorker ... segfault in
  // swrast_dri.so"), which the driver reports as "session deleted because of
  // page crash or hang".
  if (std::ranges::none_of(env, [](const auto& entry) { return entry.first == "WEBKIT_SKIA_ENABLE_CPU_RENDERING"; })) {
    // Added only when the caller has not set it, so a test can still choose its own value.
    env.emplace_back("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  }
  options.extra_env = std::move(env);
  options.stdin_mode = platform::Stdio::Null;
  options.stdout_mode = platform::Stdio::Null;
  options.stderr_mode = platform::Stdio::Inherit;
  options.own_process_group = true;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return std::unexpected("cannot start WebKitWebDriver: " + child.error().text);
  // The session owns the driver from here on, so each early return below kills it through the
  // destructor. session_ is still empty then, and no DELETE is sent.
  WebDriverSession session(std::move(*child), port);

  bool up = false;
  // While connections are refused at once, 300 tries with 100 ms between them last about 30
  // seconds. A try that gets no answer may add up to 2 seconds.
  for (int attempt = 0; attempt < 300 && !up; ++attempt) {
    up = session.request("GET", "/status", nullptr, std::chrono::seconds(2)).has_value();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!up) return std::unexpected("WebKitWebDriver did not answer");

  // The application takes the browser's place: the driver launches this binary when the session is
  // created.
  nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", app.string()}, {"args", nlohmann::json::array()}}}}}}}};
  auto created = session.request("POST", "/session", &capabilities);
  if (!created) return std::unexpected("cannot open a session: " + created.error());
  session.session_ = (*created)["sessionId"].get<std::string>();
  return session;
}

WebDriverSession::~WebDriverSession() {
  // A destructor must not throw; a session the driver cannot close dies with it.
  try {
    // Ending the session before the kill gives the driver the chance to shut the application down.
    // The 20 seconds keep a stuck driver from blocking the test's end.
    if (!session_.empty()) (void)request("DELETE", "/session/" + session_, nullptr, std::chrono::seconds(20));
  } catch (...) {
  }
  (void)driver_.kill();
}

// The body must call its last argument, the callback. The request stays open until then, and what
// the callback is given becomes the result.
std::expected<nlohmann::json, std::string> WebDriverSession::run_async(const std::string& body) {
  nlohmann::json script = {{"script", body}, {"args", nlohmann::json::array()}};
  return request("POST", "/session/" + session_ + "/execute/async", &script);
}

std::expected<std::string, std::string> WebDriverSession::url() {
  auto value = request("GET", "/session/" + session_ + "/url", nullptr);
  if (!value) return std::unexpected(value.error());
  return value->get<std::string>();
}

std::expected<std::string, std::string> WebDriverSession::screenshot() {
  auto value = request("GET", "/session/" + session_ + "/screenshot", nullptr);
  if (!value) return std::unexpected(value.error());
  auto encoded = value->get<std::string>();
  // Base-64 turns 4 characters into 3 bytes; the extra 3 leave room to spare.
  std::string bytes((encoded.size() / 4) * 3 + 3, '\0');
  int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
  if (length < 0) return std::unexpected("screenshot is not base-64");
  std::size_t padding = 0;
  // EVP_DecodeBlock counts padding as zero bytes, so its length is a multiple of 3 and must be
  // cut. "QUI=" decodes to length 3 and, with one '=', leaves 2 bytes.
  for (auto it = encoded.rbegin(); it != encoded.rend() && *it == '='; ++it) ++padding;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

std::expected<void, std::string> WebDriverSession::click_xpath(const std::string& xpath) {
  nlohmann::json find = {{"using", "xpath"}, {"value", xpath}};
  // A click takes no parameters, but the protocol still expects a JSON object as the body.
  nlohmann::json empty = nlohmann::json::object();
  // Before clicking, the driver asks the page whether the element is a file
  // input; on a loaded machine that answer can come back unreadable, and then
  // nothing was clicked. Such a click is tried again on the element found anew.
  for (int attempt = 1;; ++attempt) {
    auto element = request("POST", "/session/" + session_ + "/element", &find);
    if (!element) return std::unexpected(element.error());
    // An element reference is an object with one entry under a fixed, long key. Taking the first
    // value avoids spelling that key out.
    auto id = element->begin().value().get<std::string>();
    auto clicked = request("POST", "/session/" + session_ + "/element/" + id + "/click", &empty);
    if (clicked) return {};
    // Only this one error is retried, up to three attempts in all. Other click errors, and a
    // failed lookup, return at once.
    if (attempt == 3 || clicked.error().find("Could not parse element file upload information") == std::string::npos) {
      return std::unexpected(clicked.error());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Both texts are pasted into the script as JavaScript expressions, so they must not be statements.
// The condition counts by truthiness, and one that throws is not met yet; a report that throws
// yields its error as text.
nlohmann::json wait_in_page(WebDriverSession& session, const std::string& condition, const std::string& report,
                            int seconds) {
  // The page polls every 100 ms for up to 10 seconds, well inside WebDriver's default script
  // timeout of 30. met is evaluated again when the script answers, so it describes the same moment
  // as value.
  const std::string script =
      "const done = arguments[arguments.length - 1];"
      "const give = () => { try { return (" +
      report +
      "); } catch (e) { return 'error: ' + e; } };"
      "const test = () => { try { return !!(" +
      condition +
      "); } catch (e) { return false; } };"
      "const end = Date.now() + 10000;"
      "const t = setInterval(() => { if (test() || Date.now() > end) { clearInterval(t); done({met: test(), value: "
      "give()}); } }, 100);";
  // The deadline is checked only between rounds: at least one always runs, and an unmet wait of 1
  // second still takes about 10.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    auto answer = session.run_async(script);
    if (!answer) throw std::runtime_error(answer.error());
    if ((*answer)["met"] == true || std::chrono::steady_clock::now() >= deadline) return *answer;
  }
}

}  // namespace quorvane::test

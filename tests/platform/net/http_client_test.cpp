/*
 * Runs an HttpClient against a loopback server that serves files from a temporary www folder and
 * logs the requests reaching its handler. Tests put files in that folder, steer the server through
 * query parameters such as status, redirect, stall or chunk, and then compare both the client's
 * result and the server's request log. Failures come back as HttpError values, so kind and text
 * are checked separately from the absence of a value. Two tests need no server, since they call
 * the address and bearer rules directly. The log grows through a test, so the order of calls fixes
 * the indices used on it.
 */
#include "platform/net/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "loopback_http_server.hpp"

namespace quorvane::platform::net {
namespace {

using namespace std::chrono_literals;

// Builds a client with the user agent that the request log is later compared against. Without
// ca_file the client keeps its default certificate store; the stall limit also stays at its
// default here.
HttpClient make_client(std::chrono::milliseconds total = 20s, std::optional<std::string> ca_file = {}) {
  HttpClientConfig config;
  config.user_agent = "quorvane-test/1";
  config.total_timeout = total;
  config.ca_file = std::move(ca_file);
  auto client = HttpClient::create(std::move(config));
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Runs after dir_ and server_ are constructed. An ofstream creates no folders, so www must exist
  // by now. Both streams are temporaries, closed at the end of their statement, so the contents
  // are on disk before a test sends its first request.
  void SetUp() override {
    std::ofstream(root() / "hello.txt") << "hello, voice";
    // A length of 1000 lets the cap test use 999 as just too small and 1000 as an exact fit.
    std::string kib(1000, 'k');
    std::ofstream(root() / "thousand.bin", std::ios::binary) << kib;
  }
  std::filesystem::path root() const { return dir_.path() / "www"; }

  // Must stay declared before server_, whose initializer reads dir_.path(). Destruction runs in
  // reverse, so the server is gone before its folder object is.
  test::TempDir dir_;
  test::LoopbackHttpServer server_{dir_.path() / "www"};
};

TEST(HttpAddressRules, OnlyAbsoluteHttpAndHttpsAddressesPass) {
  struct Case {
    const char* url;
    bool ok;
    HttpError::Kind kind;
  };
  // An address with a scheme other than http or https is Refused; one with no scheme or no host is
  // a Builder error. The upper-case HTTPS row shows that the scheme is matched without regard to
  // case. Rows that pass leave kind empty, as it is not compared for them.
  const Case cases[] = {
      {"http://example.com/a", true, {}},
      {"HTTPS://example.com/a", true, {}},
      {"file:///etc/passwd", false, HttpError::Kind::Refused},
      {"ftp://127.0.0.1/x", false, HttpError::Kind::Refused},
      {"gopher://127.0.0.1/x", false, HttpError::Kind::Refused},
      {"", false, HttpError::Kind::Builder},
      {"   ", false, HttpError::Kind::Builder},
      {"relative/path", false, HttpError::Kind::Builder},
      {"http://", false, HttpError::Kind::Builder},
  };
  for (const auto& c : cases) {
    auto result = check_url(c.url);
    EXPECT_EQ(result.has_value(), c.ok) << c.url;
    // Calling error() on a result that holds a value is not allowed, so the kind is compared just
    // when failure was both expected and met. A mismatch was already reported by the line above.
    if (!c.ok && !result) {
      EXPECT_EQ(result.error().kind, c.kind) << c.url << ": " << result.error().text;
    }
  }
}

TEST(HttpAddressRules, BearerGoesOnlyToHttpsOrLoopbackAndIsNeverEchoed) {
  struct Case {
    const char* url;
    const char* token;
    bool ok;
  };
  const Case cases[] = {
      {"https://api.example.com/catalog", "Zq9", true},
      {"http://127.0.0.1:8080/catalog", "Zq9", true},
      {"http://127.12.0.9/catalog", "Zq9", true},
      {"http://[::1]:9/catalog", "Zq9", true},
      {"http://localhost/catalog", "Zq9", true},
      {"http://api.example.com/catalog", "Zq9", false},
      {"http://128.0.0.1/catalog", "Zq9", false},
      {"http://10.0.0.1/catalog", "Zq9", false},
      {"https://api.example.com/catalog", "Zq\n9", false},
      {"https://api.example.com/catalog", "Zq\r9", false},
      {"https://api.example.com/catalog", "Zq9\x7f", false},
      {"https://api.example.com/catalog", " Zq 9 ", true},
  };
  for (const auto& c : cases) {
    auto result = check_bearer(c.url, c.token);
    EXPECT_EQ(result.has_value(), c.ok) << c.url << " / " << c.token;
    if (!result) {
      // Each token in the table contains "Zq" and no address does, so finding it in the text would
      // mean that the token was echoed.
      EXPECT_EQ(result.error().text.find("Zq"), std::string::npos) << result.error().text;
    }
  }
}

TEST_F(HttpClientTest, FetchesTextWithUserAgentAndOptionalBearer) {
  auto client = make_client();
  auto plain = client.get_text({server_.url("hello.txt"), std::nullopt}, 1024);
  ASSERT_TRUE(plain.has_value()) << plain.error().text;
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "hello, voice");

  // An empty token behaves like an absent one: no header is sent, rather than a bare "Bearer".
  auto empty_token = client.get_text({server_.url("hello.txt"), std::string()}, 1024);
  ASSERT_TRUE(empty_token.has_value());
  auto with_token = client.get_text({server_.url("hello.txt"), std::string("  t0ken ")}, 1024);
  ASSERT_TRUE(with_token.has_value());

  const auto requests = server_.requests();
  // Three calls were made, and the entries are indexed in that order below. The assert ends the
  // test before an index could run past the log.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["ua"], "quorvane-test/1");
  EXPECT_TRUE(requests[0]["auth"].is_null());
  EXPECT_TRUE(requests[1]["auth"].is_null());
  // The token goes out untrimmed: the separator and its own two leading blanks make three spaces,
  // and the trailing blank is kept as well.
  EXPECT_EQ(requests[2]["auth"], "Bearer   t0ken ");
}

TEST_F(HttpClientTest, ErrorStatusesNameTheStatusAndSkipTheBody) {
  auto client = make_client();
  auto not_found = client.get_text({server_.url("hello.txt?status=404"), std::nullopt}, 1024);
  ASSERT_FALSE(not_found.has_value());
  EXPECT_EQ(not_found.error().kind, HttpError::Kind::Status);
  EXPECT_EQ(not_found.error().text, "HTTP status client error (404 Not Found)");
  auto failed = client.get_text({server_.url("hello.txt?status=500"), std::nullopt}, 1024);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "HTTP status server error (500 Internal Server Error)");
  // 599 has no standard reason phrase, so the text carries the bare number, unlike 404 and 500
  // above.
  auto odd = client.get_text({server_.url("hello.txt?status=599"), std::nullopt}, 1024);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().text, "HTTP status server error (599)");
  // 204 is a success without content: the result holds a value with an empty body, not an error.
  auto no_content = client.get_text({server_.url("hello.txt?status=204"), std::nullopt}, 1024);
  ASSERT_TRUE(no_content.has_value());
  EXPECT_EQ(no_content->status, 204);
  EXPECT_EQ(no_content->body, "");
}

TEST_F(HttpClientTest, BodyCapHoldsWithAndWithoutAnnouncedLength) {
  auto client = make_client();
  // The variants cover a length known up front, an unknown length, and an unknown length arriving
  // in pieces of 100 bytes. In the last one nine pieces make 900 bytes, and the tenth brings 1000
  // and crosses the cap of 999.
  for (const char* path : {"thousand.bin", "thousand.bin?nolength=1", "thousand.bin?slow=1&chunk=100&nolength=1"}) {
    auto over = client.get_text({server_.url(path), std::nullopt}, 999);
    ASSERT_FALSE(over.has_value()) << path;
    EXPECT_EQ(over.error().kind, HttpError::Kind::TooLarge) << path;
    EXPECT_EQ(over.error().text, "response body is larger than the limit of 999 bytes") << path;
    // The limit is inclusive: 1000 bytes under a cap of 1000 are delivered whole.
    auto exact = client.get_text({server_.url(path), std::nullopt}, 1000);
    ASSERT_TRUE(exact.has_value()) << path << ": " << exact.error().text;
    EXPECT_EQ(exact->body.size(), 1000u);
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyToHttpAndKeepTheTokenOnTheFirstHost) {
  auto client = make_client();
  auto followed = client.get_text({server_.url("x?redirect=/hello.txt"), std::nullopt}, 1024);
  ASSERT_TRUE(followed.has_value()) << followed.error().text;
  EXPECT_EQ(followed->body, "hello, voice");

  // The cap of 1 MiB is generous so that a local file, if it were read, would not be hidden behind
  // a TooLarge error. The kind is Send and not Refused, because the first address was acceptable
  // and the request had already gone out.
  auto to_file = client.get_text({server_.url("x?redirect=file:///etc/passwd"), std::nullopt}, 1 << 20);
  ASSERT_FALSE(to_file.has_value());
  EXPECT_EQ(to_file.error().kind, HttpError::Kind::Send) << to_file.error().text;

  // 127.0.0.1 and localhost are different hosts to the client: the bearer
  // header stays behind.
  const std::string elsewhere = "http://localhost:" + std::to_string(server_.port()) + "/hello.txt";
  auto moved = client.get_text({server_.url("y?redirect=" + elsewhere), std::string("secret")}, 1024);
  ASSERT_TRUE(moved.has_value()) << moved.error().text;
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 5u);  // two, one refused redirect, two
  // Entries 0 and 1 are the followed redirect and 2 is the refused one, so 3 is the first request
  // with the token and 4 is the same call after its redirect to localhost.
  EXPECT_EQ(requests[3]["auth"], "Bearer secret");
  EXPECT_EQ(requests[4]["path"], "/hello.txt");
  EXPECT_TRUE(requests[4]["auth"].is_null());
}

TEST_F(HttpClientTest, RefusedAddressesMakeNoRequest) {
  auto client = make_client();
  const std::string port = std::to_string(server_.port());
  auto ftp = client.get({"ftp://127.0.0.1:" + port + "/hello.txt", std::nullopt}, {});
  ASSERT_FALSE(ftp.has_value());
  EXPECT_EQ(ftp.error().kind, HttpError::Kind::Refused);
  // The line break would let the rest of the token start a header line of its own. The error must
  // not repeat that text either.
  auto bad_token = client.get({server_.url("hello.txt"), std::string("a\nInjected: 1")}, {});
  ASSERT_FALSE(bad_token.has_value());
  EXPECT_EQ(bad_token.error().kind, HttpError::Kind::Builder);
  EXPECT_EQ(bad_token.error().text.find("Injected"), std::string::npos);
  auto plain_http_token = client.get({"http://192.0.2.1/catalog", std::string("tok")}, {});
  ASSERT_FALSE(plain_http_token.has_value());
  EXPECT_EQ(plain_http_token.error().kind, HttpError::Kind::Refused);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpClientTest, StreamingStopsWhenTheCallerSaysSo) {
  // Four MiB is far more than the 100,000 bytes after which the body handler stops, so a client
  // that ignored the stop would show up in the byte count.
  std::string big(4 << 20, 'b');
  std::ofstream(root() / "big.bin", std::ios::binary) << big;
  auto client = make_client();
  size_t seen = 0;
  long head_status = 0;
  HttpHandlers handlers;
  handlers.on_head = [&](long status) {
    head_status = status;
    return Flow::Continue;
  };
  handlers.on_body = [&](std::span<const char> chunk) {
    seen += chunk.size();
    // With pieces of 16384 bytes, six make 98,304 and continue, while the seventh brings 114,688
    // and stops. The count may differ if the client hands over other sizes, so the test asks just
    // for less than the whole file.
    return seen > 100'000 ? Flow::Stop : Flow::Continue;
  };
  auto outcome = client.get({server_.url("big.bin?slow=5&chunk=16384"), std::nullopt}, handlers);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  // Stopping is an outcome and not an error: the result holds a value with this flag set.
  EXPECT_TRUE(outcome->stopped_by_caller);
  EXPECT_EQ(head_status, 200);
  EXPECT_LT(seen, big.size());

  // A head that says stop reads no body at all.
  seen = 0;
  // on_body stays installed and still adds to seen, so a count of zero afterwards proves that it
  // was not called with data.
  handlers.on_head = [](long) { return Flow::Stop; };
  outcome = client.get({server_.url("big.bin"), std::nullopt}, handlers);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->stopped_by_caller);
  EXPECT_EQ(seen, 0u);
}

TEST_F(HttpClientTest, TimeOutsBeforeAndAfterTheHead) {
  // The total limit is short here, so both stalls end through it, with the text "operation timed
  // out". The phase decides the kind: Send before the head has arrived, Body after it.
  auto client = make_client(1500ms);
  auto no_answer = client.get_text({server_.url("hello.txt?stall=head"), std::nullopt}, 1024);
  ASSERT_FALSE(no_answer.has_value());
  EXPECT_EQ(no_answer.error().kind, HttpError::Kind::Send);
  EXPECT_TRUE(no_answer.error().timed_out);
  EXPECT_EQ(no_answer.error().text, "error sending request: operation timed out");

  auto stalled_body = client.get_text({server_.url("hello.txt?stall=body"), std::nullopt}, 1024);
  ASSERT_FALSE(stalled_body.has_value());
  EXPECT_EQ(stalled_body.error().kind, HttpError::Kind::Body);
  EXPECT_EQ(stalled_body.error().text, "error reading response body: operation timed out");

  // A body that breaks off too early shares the Body kind with a stalled one.
  auto short_body = client.get_text({server_.url("hello.txt?lie=10"), std::nullopt}, 1024);
  ASSERT_FALSE(short_body.has_value());
  EXPECT_EQ(short_body.error().kind, HttpError::Kind::Body) << short_body.error().text;
}

// A server that goes quiet ends the request at the stall limit, long before
// its total; one that keeps sending, however slowly, runs past the limit.
TEST_F(HttpClientTest, SilenceEndsARequestLongBeforeItsTotalTimeOut) {
  HttpClientConfig config;
  config.user_agent = "quorvane-test/1";
  // The two limits give different texts, so "no data received" below shows that the stall limit
  // fired and not the total.
  config.total_timeout = 60s;  // far beyond the stall limit: only a guard
  config.stall_timeout = 1500ms;
  auto client = HttpClient::create(std::move(config));
  ASSERT_TRUE(client.has_value());

  struct Case {
    const char* query;
    HttpError::Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {"stall=head", HttpError::Kind::Send, "error sending request: no data received for 1.5 s"},
      {"stall=body", HttpError::Kind::Body, "error reading response body: no data received for 1.5 s"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto stalled = client->get_text({server_.url(std::string("hello.txt?") + c.query), std::nullopt}, 1024);
    ASSERT_FALSE(stalled.has_value()) << c.query;
    EXPECT_EQ(stalled.error().kind, c.kind) << c.query;
    EXPECT_TRUE(stalled.error().timed_out) << c.query;
    EXPECT_EQ(stalled.error().text, c.text);
    // Thirty seconds leaves a slow machine ample room above the 1.5 s limit while staying well
    // under the total of 60 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.query << " waited for the total time-out";
  }

  // Twenty pieces 200 ms apart: four seconds in all, never 1.5 s without a byte.
  auto slow = client->get_text({server_.url("thousand.bin?slow=200&chunk=50"), std::nullopt}, 4096);
  ASSERT_TRUE(slow.has_value()) << slow.error().text;
  EXPECT_EQ(slow->body, std::string(1000, 'k'));
}

TEST(HttpsClient, UntrustedCertificateFailsAndAPrivateCaIsHonoured) {
  // Declared before the server for the same reason as in the fixture: the folder has to outlive
  // it.
  test::TempDir dir;
  test::LoopbackHttpServer server(dir.path() / "www", /*https=*/true);
  std::ofstream(dir.path() / "www" / "hello.txt") << "over tls";

  auto system_store = make_client();
  auto untrusted = system_store.get_text({server.url("hello.txt"), std::string("tok")}, 1024);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().kind, HttpError::Kind::Send);
  EXPECT_NE(untrusted.error().text.find("SSL certificate problem"), std::string::npos) << untrusted.error().text;
  // The request carried a token, so its failure text must not reveal it.
  EXPECT_EQ(untrusted.error().text.find("tok"), std::string::npos);

  // The server's own certificate serves as the CA file, which turns the same request from refused
  // into accepted.
  auto private_ca = make_client(20s, server.certificate().string());
  auto trusted = private_ca.get_text({server.url("hello.txt"), std::string("tok")}, 1024);
  ASSERT_TRUE(trusted.has_value()) << trusted.error().text;
  EXPECT_EQ(trusted->body, "over tls");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);  // the refused handshake never reached the handler
  EXPECT_EQ(requests[0]["auth"], "Bearer tok");
}

}  // namespace
}  // namespace quorvane::platform::net

/*
 * Drives the plain and the premium catalog fetch against an HTTP server on the loopback interface,
 * and checks both the answer and what the server saw. A test writes its file under the served
 * folder, points the address at it (through an environment variable for the plain catalog, through
 * an argument for the premium one), fetches, and then reads the server's request log. Success
 * carries JSON, possibly null; failure carries text that starts with `network: ` or `parse: `, or
 * that names an unsupported version. Tests that expect a refusal before connecting also require
 * the log to stay empty.
 */
#include "catalog/catalog_fetch.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "catalog_test_support.hpp"
#include "loopback_http_server.hpp"

namespace quorvane::catalog {
namespace {

using test::ScopedEnv;
using test::write_file;

// Holds a key the reader does not know, `bonus`, and a null `demoUrl`, so a test can see that
// neither comes back in the answer.
const std::string kCatalog =
    R"({"version":1,"updatedAt":"2024-05-01T00:00:00Z","voices":[)"
    R"({"id":"aria","name":"Aria","description":"Bright","category":"female","tier":"starter",)"
    R"("files":[{"kind":"net_g","url":"https://cdn/aria/net_g.onnx","size":10,"sha256":"AB"}],)"
    R"("demoUrl":null,"bonus":[1,{"x":2}]}]})";

class CatalogFetchTest : public ::testing::Test {
 protected:
  std::filesystem::path www() const { return dir_.path() / "www"; }
  std::string url(const std::string& path) const { return server_.url(path); }

  // Must stay declared before server_, whose initialiser reads dir_.path(). Members are destroyed
  // in reverse, so the server goes before the folder it serves from.
  test::TempDir dir_;
  test::LoopbackHttpServer server_{dir_.path() / "www"};
};

TEST_F(CatalogFetchTest, StarterCatalogFromTheConfiguredAddress) {
  write_file(www() / "catalog.json", kCatalog + "\n");
  ScopedEnv env("VELMORRA_CATALOG_URL", url("catalog.json"));
  auto answer = fetch_voice_catalog();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Comparing the dumped text, not parsed JSON, also pins the key order and shows that the digest
  // `AB` is not lowercased.
  EXPECT_EQ(answer->dump(),
            R"({"version":1,"updatedAt":"2024-05-01T00:00:00Z","voices":[)"
            R"({"id":"aria","name":"Aria","description":"Bright","category":"female","tier":"starter",)"
            R"("files":[{"kind":"net_g","url":"https://cdn/aria/net_g.onnx","size":10,"sha256":"AB"}]}]})");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["ua"], "quorvane/1.0.4");
  EXPECT_TRUE(requests[0]["auth"].is_null());
}

TEST_F(CatalogFetchTest, CatalogAddressComesFromTheEnvironmentAtEveryFetch) {
  {
    ScopedEnv env("VELMORRA_CATALOG_URL", std::nullopt);
    EXPECT_EQ(catalog_url(), default_catalog_url());
  }
  {
    // These two bytes cannot occur in UTF-8 text; the variable then counts as not set, and no
    // error is raised.
    ScopedEnv env("VELMORRA_CATALOG_URL", std::string("\xff\xfe"));
    EXPECT_EQ(catalog_url(), default_catalog_url());
  }
  {
    ScopedEnv env("VELMORRA_CATALOG_URL", std::string(""));
    auto answer = fetch_voice_catalog();
    ASSERT_TRUE(answer.has_value());
    // A null answer is a success, so has_value() alone does not tell a catalog from none; a caller
    // also has to test is_null().
    EXPECT_TRUE(answer->is_null());
  }
  {
    // Blanks are not taken as "no catalog": they are tried as an address, which ends in an error
    // instead of null.
    ScopedEnv env("VELMORRA_CATALOG_URL", std::string("   "));
    auto answer = fetch_voice_catalog();
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("network: ")) << answer.error();
  }
  {
    ScopedEnv env("VELMORRA_CATALOG_URL", std::string("file:///etc/passwd"));
    auto answer = fetch_voice_catalog();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "network: URL scheme is not allowed: file (only http and https)");
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST(CatalogAddress, TheBuildsHostGivesTheAddressAndNoHostGivesNone) {
  EXPECT_EQ(catalog_url_on("cdn.example.com"), "https://cdn.example.com/voicemods/catalog.json");
  // The port stays part of the host text, and https is used even for a loopback host.
  EXPECT_EQ(catalog_url_on("127.0.0.1:8443"), "https://127.0.0.1:8443/voicemods/catalog.json");
  EXPECT_EQ(catalog_url_on(""), "");
}

// A build without a catalog host: no request, no error, the page's set-up
// dialog closes on the null answer.
TEST_F(CatalogFetchTest, ABuildWithoutACatalogHostAnswersNull) {
  // With the variable unset, the fetch uses the built-in address, so a build that has one would
  // send a real request from here.
  if (!default_catalog_url().empty()) GTEST_SKIP() << "this build names a catalog host";
  ScopedEnv env("VELMORRA_CATALOG_URL", std::nullopt);
  auto answer = fetch_voice_catalog();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CatalogFetchTest, EachFailureAnswersItsText) {
  std::string v2 = kCatalog;
  // 11 is the length of `"version":1`, so only that key and its value change.
  v2.replace(v2.find("\"version\":1"), 11, "\"version\":2");
  write_file(www() / "v2.json", v2);
  write_file(
      www() / "v2-broken.json",
      R"({"version":2,"updatedAt":"x","voices":[{"id":"a","name":"N","description":"D","category":"C","tier":"t"}]})");
  // One byte over the limit is the smallest body that must be refused. Blanks alone would be a
  // parse error, so the expected `network: ` text shows that the size is checked first.
  write_file(www() / "huge.json", std::string(kMaxCatalogBytes + 1, ' '));
  // The byte is added outside the raw literals, where `\xe9` would be four plain characters. With
  // a quote after it, it is an incomplete UTF-8 sequence.
  write_file(www() / "bad-utf8.json", R"({"version":1,"updatedAt":"caf)" + std::string("\xe9") + R"(","voices":[]})");

  struct Case {
    std::string path;
    std::string answer;
  };
  // The version is judged after the records are read: v2-broken.json also says version 2, yet it
  // answers the missing field. Column 104 is the brace that closes its voice, the first point
  // where `files` is known to be absent.
  const Case cases[] = {
      {"v2.json", "unsupported catalog version 2; please update Velmorra"},
      {"v2-broken.json", "parse: missing field `files` at line 1 column 104"},
      {"catalog.json?status=404", "network: HTTP status client error (404 Not Found)"},
      {"catalog.json?status=500", "network: HTTP status server error (500 Internal Server Error)"},
      {"huge.json", "network: response body is larger than the limit of 16777216 bytes"},
      {"huge.json?nolength=1", "network: response body is larger than the limit of 16777216 bytes"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("VELMORRA_CATALOG_URL", url(c.path));
    auto answer = fetch_voice_catalog();
    ASSERT_FALSE(answer.has_value()) << c.path;
    EXPECT_EQ(answer.error(), c.answer) << c.path;
  }

  // This override and the next live to the end of the test and are undone in reverse: lossy puts
  // back the address set here, then empty_body puts back what was there before.
  ScopedEnv empty_body("VELMORRA_CATALOG_URL", url("x?status=204"));
  auto no_content = fetch_voice_catalog();
  ASSERT_FALSE(no_content.has_value());
  EXPECT_TRUE(no_content.error().starts_with("parse: ")) << no_content.error();

  ScopedEnv lossy("VELMORRA_CATALOG_URL", url("bad-utf8.json"));
  auto replaced = fetch_voice_catalog();
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  // The stray byte became U+FFFD, which is EF BF BD in UTF-8, and the catalog was still accepted.
  EXPECT_EQ((*replaced)["updatedAt"], "caf\xEF\xBF\xBD");
}

// Starts its own server because the fixture's does not use https. An https address may receive a
// token, so the premium call gets as far as the certificate and fails there too.
TEST(CatalogFetchHttps, UntrustedCertificateIsANetworkError) {
  test::TempDir dir;
  test::LoopbackHttpServer server(dir.path() / "www", /*https=*/true);
  write_file(dir.path() / "www" / "catalog.json", kCatalog);
  ScopedEnv env("VELMORRA_CATALOG_URL", server.url("catalog.json"));
  auto answer = fetch_voice_catalog();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "network: error sending request: SSL certificate problem: self-signed certificate");
  auto premium = fetch_premium_catalog(server.base_url(), std::string("tok"));
  ASSERT_FALSE(premium.has_value());
  EXPECT_EQ(premium.error(), "network: error sending request: SSL certificate problem: self-signed certificate");
}

// Takes ten real seconds.
TEST_F(CatalogFetchTest, AServerThatNeverAnswersTimesOutAfterTenSeconds) {
  ScopedEnv env("VELMORRA_CATALOG_URL", url("catalog.json?stall=head"));
  const auto start = std::chrono::steady_clock::now();
  auto answer = fetch_voice_catalog();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "network: error sending request: operation timed out");
  // The lower bound shows that the error came from waiting out the limit, not from a connection
  // that failed at once.
  EXPECT_GE(elapsed, std::chrono::seconds(10));
  // Only a guard against a fetch without a bound: a loaded machine (or a
  // sanitizer build) may answer the timeout seconds late.
  EXPECT_LE(elapsed, std::chrono::seconds(60));
}

TEST(PremiumCatalogAddress, TrailingSlashesGoAndNothingElseChanges) {
  EXPECT_EQ(premium_catalog_address("https://api.x/v1"), "https://api.x/v1/catalog");
  EXPECT_EQ(premium_catalog_address("https://api.x/v1/"), "https://api.x/v1/catalog");
  EXPECT_EQ(premium_catalog_address("https://api.x/v1//"), "https://api.x/v1/catalog");
  // Only forward slashes are trimmed. The literal holds one backslash, which stays in front of the
  // added slash.
  EXPECT_EQ(premium_catalog_address("https://api.x/v1\\"), "https://api.x/v1\\/catalog");
  EXPECT_EQ(premium_catalog_address("///"), "/catalog");
  EXPECT_EQ(premium_catalog_address(""), "/catalog");
}

TEST_F(CatalogFetchTest, PremiumCatalogWithAndWithoutToken) {
  write_file(www() / "api" / "catalog",
             R"({"version":1,"updatedAt":"u","voices":[{"id":"p","name":"N","description":"D","category":"C",)"
             R"("files":[],"defaults":{"outputVolumeDb":0,"indexRate":0.5},"coverUrl":null}]})");
  for (const std::optional<std::string>& token :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{" t0k "}}) {
    auto answer = fetch_premium_catalog(url("api//"), token);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Keys inside `defaults` come back sorted, indexRate ahead of outputVolumeDb, while the
    // voice's own keys keep the record's fixed order.
    EXPECT_EQ(answer->dump(),
              R"({"version":1,"updatedAt":"u","voices":[{"id":"p","name":"N","description":"D","category":"C",)"
              R"("files":[],"defaults":{"indexRate":0.5,"outputVolumeDb":0}}]})");
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r["path"], "/api/catalog");
    EXPECT_EQ(r["ua"], "velmorra/1.0.4");
  }
  EXPECT_TRUE(requests[0]["auth"].is_null());
  EXPECT_TRUE(requests[1]["auth"].is_null());
  // The token is not trimmed: "Bearer " followed by " t0k " gives two blanks before it and one
  // after.
  EXPECT_EQ(requests[2]["auth"], "Bearer  t0k ");

  write_file(www() / "v2" / "catalog", R"({"version":2,"updatedAt":"u","voices":[]})");
  EXPECT_EQ(fetch_premium_catalog(url("v2"), std::nullopt).error(),
            "unsupported catalog version 2; please update Velmorra");
  write_file(www() / "bom" / "catalog", "\xEF\xBB\xBF{\"version\":1,\"updatedAt\":\"u\",\"voices\":[]}");
  EXPECT_TRUE(fetch_premium_catalog(url("bom"), std::nullopt).error().starts_with("parse: "));
  // `/catalog` is appended to the base even behind a query. The closing `&` keeps it out of the
  // status value: `status=401&/catalog`, not `status=401/catalog`. The nine characters compared
  // are the length of `network: `.
  EXPECT_EQ(fetch_premium_catalog(url("x?status=401&"), std::string("expired")).error().substr(0, 9), "network: ");
}

TEST_F(CatalogFetchTest, PremiumTokenIsRefusedBeforeConnectingWhereItMustNotGo) {
  const std::string secret = "Zq9-secret";
  struct Case {
    std::string base;
    std::string token;
    std::string answer;
  };
  // The first base is a plain http host that is not loopback; the fixture's server did receive a
  // token without https, so the refusal depends on the host. The line break in the second token
  // would start another header. A base of slashes alone shrinks to `/catalog`, which has no
  // scheme.
  const Case cases[] = {
      {"http://192.0.2.1/api", secret, "network: a bearer token is sent only to https addresses"},
      {url("api"), secret + "\r\nX-Injected: 1",
       "network: builder error: bearer token is not a valid header value (control characters)"},
      {"", secret, "network: builder error: invalid URL (Bad scheme)"},
      {"///", secret, "network: builder error: invalid URL (Bad scheme)"},
  };
  for (const auto& c : cases) {
    auto answer = fetch_premium_catalog(c.base, c.token);
    ASSERT_FALSE(answer.has_value()) << c.base;
    EXPECT_EQ(answer.error(), c.answer) << c.base;
    // Error text may be shown or logged, so no part of the token may appear in it; searching for
    // its first characters also finds a shortened copy.
    EXPECT_EQ(answer.error().find("Zq9"), std::string::npos);
  }
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace quorvane::catalog

// The shell's static parts: the embedded page's lookup rules and types, the
// content policy, where navigation may go, what the opener may open and how
// the bridge reads what the page posts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app_config.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_table.hpp"
#include "shell/bridge_message.hpp"
#include "shell/bridge_script.hpp"
#include "shell/web_policy.hpp"

namespace quorvane::shell {
namespace {

// The span borrows the characters and copies nothing, so the text must outlive it. The callers
// here pass string literals, which live for the whole run. The closing NUL is left out:
// bytes("js") is 2 bytes long.
std::span<const unsigned char> bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Copies the bytes back into a string so that gtest can compare and print them; the parameter
// hides the function of the same name in here.
std::string text(std::span<const unsigned char> bytes) { return {bytes.begin(), bytes.end()}; }

// Keys begin with a slash and are not in sorted order, so the lookups below must not count on
// sorted input. "/index.html" is the page that unknown paths fall back to, and "/docs/index.html"
// is there to show how a folder's address finds its index.
const EmbeddedAsset kAssets[] = {
    {"/index.html", bytes("<html>page</html>")},
    {"/assets/index-abc.js", bytes("js")},
    {"/assets/index-abc.css", bytes("css")},
    {"/docs/index.html", bytes("docs")},
    {"/favicon.ico", bytes("ico")},
};

// A path is answered by the entry of that exact name, else by the index.html of the folder it
// names, else by the page. The result carries the key of the entry served, not the path asked for:
// "/docs" reports "/docs/index.html".
TEST(AssetTable, ServesEntriesAndFallsBackToThePage) {
  AssetTable table(kAssets);
  struct Case {
    std::string path;
    std::string served;
    std::string mime;
  };
  // An unknown path is not a failure: a script whose name differs in case alone comes back as the
  // HTML page with the HTML type. Paths with ".." or "%2e%2e" end at the page as well, whatever
  // they point at.
  const std::vector<Case> cases = {
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript; charset=utf-8"},
      {"/assets/index-abc.css", "/assets/index-abc.css", "text/css; charset=utf-8"},
      {"/favicon.ico", "/favicon.ico", "image/x-icon"},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
      {"/docs/", "/docs/index.html", "text/html; charset=utf-8"},
      {"/settings/audio", "/index.html", "text/html; charset=utf-8"},  // a page route
      {"/../x", "/index.html", "text/html; charset=utf-8"},
      {"/../../etc/passwd", "/index.html", "text/html; charset=utf-8"},
      {"/assets/../index.html", "/index.html", "text/html; charset=utf-8"},
      {"/assets/index-ABC.js", "/index.html", "text/html; charset=utf-8"},  // keys are exact
      {"/%2e%2e/x", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto served = table.serve(c.path);
    // This has to stop the test, because the lines below dereference the result.
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->path, c.served) << c.path;
    EXPECT_EQ(served->mime, c.mime) << c.path;
    // The result of find() is dereferenced unchecked, so the served column may only name keys of
    // kAssets.
    EXPECT_EQ(text(served->bytes), text(*table.find(c.served))) << c.path;
  }
}

// The fallback needs an "/index.html" entry. Without one, unknown paths and "/" give an empty
// result, while exact names are still served.
TEST(AssetTable, WithoutAPageNothingIsServed) {
  // Declared before the table, so the entries and the spans in them are destroyed after it.
  const EmbeddedAsset only_script[] = {{"/app.js", bytes("js")}};
  AssetTable table(only_script);
  EXPECT_FALSE(table.serve("/"));
  EXPECT_FALSE(table.serve("/missing"));
  EXPECT_TRUE(table.serve("/app.js"));
}

// Extensions are matched without regard to case (".PNG" is image/png), unlike the table's keys. An
// unknown extension, a missing one and a dot that belongs to a folder name all give the generic
// binary type.
TEST(AssetTable, TypesByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a.svg", "image/svg+xml"},
      {"/a.PNG", "image/png"},
      {"/a.woff2", "font/woff2"},
      {"/a.json", "application/json"},
      {"/a.mjs", "text/javascript; charset=utf-8"},
      {"/a", "application/octet-stream"},
      {"/dir.v2/a", "application/octet-stream"},
      {"/a.exe", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for(path), mime) << path;
}

TEST(AppContext, HoldsTheBuiltPageAndItsPolicy) {
  auto context = make_app_context();
  // The build embeds frontend/dist; without it the table is empty and the
  // window shows nothing (the README's commands build the page first).
  if (context.assets.empty()) GTEST_SKIP() << "frontend/dist was not built";
  // "/" goes through the same fallback as in the table tests, so this also shows that the embedded
  // files hold the page under the key the lookup expects.
  auto page = context.assets.serve("/");
  ASSERT_TRUE(page);
  EXPECT_NE(text(page->bytes).find("<div id=\"root\">"), std::string::npos);
  // The hash is worked out from the page's own inline style, which is why this check comes after
  // the skip for an empty table.
  EXPECT_NE(context.content_security_policy.find("'sha256-"), std::string::npos)
      << "the splash style is allowed by its hash";
}

// Calls are admitted by their full, case-sensitive name and not by their group: "dialog.open"
// passes while "dialog.ask" and "DIALOG.OPEN" do not. A new facility has to be added to the
// allowed names before the page can use it.
TEST(AppContext, FacilityCallsOfThePageOnly) {
  auto context = make_app_context();
  for (const char* call : {"dialog.open", "dialog.save", "dialog.message", "opener.openUrl", "process.exit",
                           "process.relaunch", "path.appLogDir", "clipboard.writeText", "globalShortcut.register",
                           "updater.check", "updater.downloadAndInstall"})
    EXPECT_TRUE(context.facility_allowed(call)) << call;
  for (const char* call : {"", "dialog.ask", "fs.readFile", "shell.execute", "process.kill", "test.emitBurst",
                           "opener.openPath", "DIALOG.OPEN"})
    EXPECT_FALSE(context.facility_allowed(call)) << call;
}

TEST(ContentSecurityPolicy, AllowsOnlyWhatThePageNeeds) {
  // The hash expected below covers exactly the characters between the style tags, spaces included.
  // Changing even one of them here calls for a new hash.
  const std::string page = "<html><head><style>body { margin: 0 }</style></head><body></body></html>";
  auto policy = content_security_policy(page);
  // SHA-256 of "body { margin: 0 }", base 64.
  const std::vector<std::string> expected = {
      "default-src 'none'",
      "script-src 'self'",
      "style-src 'self' " + std::string(config::kFontStylesheetHost) +
          " 'sha256-mX+s7KJgWpgxJola85xdpAFPBQaV091gzM2oPjgTW2w='",
      "font-src " + std::string(config::kFontHost),
      "img-src 'self' " + std::string(config::kCoverHost) + " data: blob:",
      "media-src blob:",
      "connect-src 'self' " + std::string(config::kAccountServiceHost),
      "frame-src 'none'",
      "object-src 'none'",
      "form-action 'none'",
  };
  for (const auto& directive : expected) EXPECT_NE(policy.find(directive + ";"), std::string::npos) << directive;
  // One search covers 'unsafe-inline', 'unsafe-eval' and the other keywords of that family, in
  // whichever directive they might turn up.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos);
}

// There are three outcomes: an error for an unusable value, success holding nothing when the value
// is unset or empty, and success holding a service. The caller must test both layers before
// reading the service.
TEST(AccountService, AnOverrideIsAnHttpAddressWithAHostAndNothingThatBreaksOut) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> origin;  // nullopt: no override
    bool usable = true;
  };
  // The origin is scheme, host and port in lower case, without path or query. Quotes, commas,
  // semicolons and line breaks are refused even in the path, since the address is written into a
  // script string and its origin into the policy, where such characters would end the value early.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"http://127.0.0.1:8123/api/", "http://127.0.0.1:8123"},
      {"HTTPS://Staging.Example.COM", "https://staging.example.com"},
      {"https://api.example.com?x=1", "https://api.example.com"},
      {"https://[::1]:9000/v1", "https://[::1]:9000"},
      {"ftp://example.com/", std::nullopt, false},
      {"example.com/api", std::nullopt, false},
      {"https:///api", std::nullopt, false},
      {"https://user@example.com/", std::nullopt, false},
      {"https://example.com; script-src *", std::nullopt, false},
      {"https://example.com/\"+alert(1)+\"", std::nullopt, false},
      {"https://example.com/a,b", std::nullopt, false},
      {"https://example.com/\n", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    auto service = account_service_override(c.value);
    ASSERT_EQ(service.has_value(), c.usable) << (service ? "" : service.error());
    // A refused value holds no service, so the layers below must not be read.
    if (!c.usable) continue;
    ASSERT_EQ(service->has_value(), c.origin.has_value());
    if (!c.origin) continue;
    EXPECT_EQ((*service)->origin, *c.origin);
    EXPECT_EQ((*service)->url, *c.value);
  }
}

TEST(AccountService, ThePageSeesTheServiceInUseAndThePolicyAdmitsIt) {
  auto plain = make_app_context();
  // Without an override no settings script is made, and the page is left with its own default
  // address.
  EXPECT_TRUE(plain.page_settings_script.empty());
  EXPECT_NE(plain.content_security_policy.find("connect-src 'self' " + std::string(config::kAccountServiceHost) + ";"),
            std::string::npos);

  auto service = account_service_override("http://127.0.0.1:8123/api/");
  ASSERT_TRUE(service.has_value() && service->has_value());
  // The first star opens the result, the second the optional inside it; both were checked just
  // above.
  auto moved = make_app_context(**service);
  EXPECT_EQ(moved.page_settings_script, "window.VELMORRA_API_URL = \"http://127.0.0.1:8123/api/\";");
  // The script got the full address with "/api/", while the policy gets the origin alone, so
  // requests to other paths of that service are admitted too.
  EXPECT_NE(moved.content_security_policy.find("connect-src 'self' http://127.0.0.1:8123;"), std::string::npos)
      << moved.content_security_policy;
  // The override replaces the usual host in the policy and is not added beside it.
  EXPECT_EQ(moved.content_security_policy.find(std::string(config::kAccountServiceHost)), std::string::npos);
}

TEST(WebPolicy, NavigationStaysInsideTheApplicationOrigin) {
  const std::vector<std::pair<std::string, NavigationVerdict>> cases = {
      {"velmorra://app/index.html", NavigationVerdict::load},
      {"velmorra://app/", NavigationVerdict::load},
      {"velmorra://app", NavigationVerdict::load},
      {"VELMORRA://APP/settings", NavigationVerdict::load},
      {"velmorra://app?x", NavigationVerdict::load},
      {"velmorra://application/index.html", NavigationVerdict::refuse},
      {"velmorra://app.evil.com/", NavigationVerdict::refuse},
      {"velmorra://other/", NavigationVerdict::refuse},
      {"https://example.com/", NavigationVerdict::system_handler},
      {"HTTP://example.com/", NavigationVerdict::system_handler},
      {"mailto:help@example.com", NavigationVerdict::system_handler},
      {"tel:+15551234", NavigationVerdict::system_handler},
      {"file:///etc/passwd", NavigationVerdict::refuse},
      {"data:text/html,<script>1</script>", NavigationVerdict::refuse},
      {"javascript:alert(1)", NavigationVerdict::refuse},
      {"about:blank", NavigationVerdict::refuse},
      {"blob:velmorra://app/1234", NavigationVerdict::refuse},
      {"", NavigationVerdict::refuse},
      {"/relative", NavigationVerdict::refuse},
  };
  for (const auto& [uri, verdict] : cases) EXPECT_EQ(navigation_verdict(uri), verdict) << uri;
}

// Stricter than navigation in one way: the application's own address loads in the window but is
// not handed to the system. Text with a leading dash could be taken for an option by a
// command-line handler, and a line break is refused even after a good scheme.
TEST(WebPolicy, OpenerOpensWebMailAndTelephoneAddressesOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/a?b=c", true},
      {"http://example.com", true},
      {"mailto:a@example.com", true},
      {"tel:+1555", true},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"-e https://x", false},
      {"ssh://host", false},
      {"smb://host/share", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"https://a\nb", false},
      {"velmorra://app/index.html", false},
  };
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(opener_allows(uri), allowed) << uri;
}

TEST(BridgeScript, DefinesTheBridgeWithEveryFacilityThePageUses) {
  std::string script = bridge_script(make_bridge_key());
  // This looks for the names as plain text and runs no script, so it shows that they are present
  // and not that they work.
  for (const char* part : {"__VELMORRA_BRIDGE__", "__velmorraDeliver", "invoke", "listen", "emit", "dialog",
                           "globalShortcut", "opener", "process", "appLogDir", "updater", "clipboard"})
    EXPECT_NE(script.find(part), std::string::npos) << part;
  // The build's update settings reach the page: no marker is left behind.
  EXPECT_EQ(script.find('@'), std::string::npos);
  EXPECT_NE(script.find(config::kUpdatesConfigured ? "configured: true," : "configured: false,"), std::string::npos);
}

// Wraps the text in that many arrays: nested(2, "1") gives "[[1]]", and nested(0) gives an empty
// string, which is not JSON.
std::string nested(size_t levels, std::string_view inside = "") {
  return std::string(levels, '[') + std::string(inside) + std::string(levels, ']');
}

TEST(BridgeMessage, OnlyKeyedBoundedMessagesAreRead) {
  const std::string key = make_bridge_key();
  // A message is the key followed directly by the JSON, with no separator, so the reader depends
  // on the key's length. The index 63 used below relies on it as well.
  ASSERT_EQ(key.size(), 64u);
  EXPECT_NE(make_bridge_key(), key);
  const std::string refused = "refused: the bridge answers the application's top frame only";
  const std::string too_deep = "bridge message nests deeper than 64 levels";
  const std::string malformed = "malformed bridge message";
  // The payload is pasted in as raw JSON, so its nesting adds to that of the message object around
  // it.
  auto emit_of = [](const std::string& payload) { return R"({"kind":"emit","event":"e","payload":)" + payload + "}"; };
  // The arguments travel as a JSON string inside the message; dump() adds the quotes and escapes.
  // Their brackets are therefore text to the outer message, and their depth is counted separately.
  auto invoke_of = [](const std::string& args) {
    return R"({"kind":"invoke","cmd":"c","args":)" + nlohmann::json(args).dump() + "}";
  };
  // Exactly the largest message: an event whose payload pads it out.
  std::string largest = emit_of("\"\"");
  // The old size already includes the payload's two quotes, so the padding is the limit less that
  // size: 1048576 - 40 = 1048536 letters. The right side is evaluated before the assignment, so
  // size() still means the short message.
  largest = emit_of("\"" + std::string(kMaxBridgeMessageBytes - largest.size(), 'p') + "\"");
  ASSERT_EQ(largest.size(), kMaxBridgeMessageBytes);
  std::string wrong_key = key;
  // Changes just the last character, and changes it whatever it was, so a comparison that stopped
  // early would be caught.
  wrong_key[63] = wrong_key[63] == '0' ? '1' : '0';

  struct Case {
    const char* name;
    std::string text;           // without the key
    std::string error;          // "" when read
    std::string sent_key = "";  // "" : the right key
  };
  // The limit is 64 levels. The message object is the first, so nested(63) as a payload just fits
  // and nested(64) does not, while command arguments start from zero and may use all 64.
  // Unreadable arguments still pass, because here they are measured and handed on as text. The
  // size limit leaves out the key: the largest message is accepted with 64 key characters in front
  // of it.
  const std::vector<Case> cases = {
      {"no key", "", refused, "-"},
      {"another key", emit_of("1"), refused, wrong_key},
      {"the key cut short", emit_of("1"), refused, key.substr(0, 63)},
      {"the largest message", largest, ""},
      {"one byte more", largest + " ", "bridge message too large: 1048577 bytes (at most 1048576)"},
      {"64 levels", emit_of(nested(63)), ""},
      {"65 levels", emit_of(nested(64)), too_deep},
      {"a deep facility argument", R"({"kind":"facility","call":"x","args":{"a":)" + nested(200000) + "}}", too_deep},
      {"command arguments 64 levels deep", invoke_of(nested(64)), ""},
      {"command arguments 65 levels deep", invoke_of(nested(65)), too_deep},
      {"unreadable command arguments", invoke_of("{\"a\":"), ""},
      {"not JSON", "{kind", malformed},
      {"not an object", "[1]", malformed},
      {"no kind", R"({"cmd":"c","args":"{}"})", malformed},
      {"another kind", R"({"kind":"eval","cmd":"c","args":"{}"})", malformed},
      {"command arguments as an object", R"({"kind":"invoke","cmd":"c","args":{}})", malformed},
      {"an event without a name", R"({"kind":"emit","payload":1})", malformed},
      {"a facility call without a name", R"({"kind":"facility","args":{}})", malformed},
  };
  for (const auto& c : cases) {
    // "-" sends no key at all, so the "no key" case, whose text is empty too, hands over an empty
    // string.
    std::string sent = (c.sent_key.empty() ? key : c.sent_key == "-" ? std::string() : c.sent_key) + c.text;
    auto read = read_bridge_message(sent, key);
    if (c.error.empty()) {
      // gtest evaluates the streamed part only when the check fails, so error() is not called on a
      // message that was read.
      EXPECT_TRUE(read.has_value()) << c.name << ": " << read.error();
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
  }
  // No key configured: nothing is read.
  EXPECT_EQ(read_bridge_message(emit_of("1"), "").error(), refused);
}

// The name comes from "cmd", "event" or "call", depending on the kind. A command keeps its
// arguments as text in args_json, while events and facility calls carry a parsed value.
TEST(BridgeMessage, EachKindCarriesItsNameAndValue) {
  const std::string key = make_bridge_key();
  auto invoke = read_bridge_message(key + R"({"kind":"invoke","cmd":"get_muted","args":"{\"a\":1}"})", key);
  ASSERT_TRUE(invoke.has_value()) << invoke.error();
  EXPECT_EQ(invoke->kind, BridgeMessage::Kind::Invoke);
  EXPECT_EQ(invoke->name, "get_muted");
  // One layer of escaping is gone, but the arguments are still unparsed text.
  EXPECT_EQ(invoke->args_json, R"({"a":1})");

  auto emit = read_bridge_message(key + R"({"kind":"emit","event":"qm-ready","payload":{"x":[1,2]}})", key);
  ASSERT_TRUE(emit.has_value()) << emit.error();
  EXPECT_EQ(emit->kind, BridgeMessage::Kind::Emit);
  EXPECT_EQ(emit->name, "qm-ready");
  EXPECT_EQ(emit->value, nlohmann::json::parse(R"({"x":[1,2]})"));
  auto bare_emit = read_bridge_message(key + R"({"kind":"emit","event":"qm-ready"})", key);
  ASSERT_TRUE(bare_emit.has_value());
  // A missing payload is no error and reads as null.
  EXPECT_TRUE(bare_emit->value.is_null());

  auto facility =
      read_bridge_message(key + R"({"kind":"facility","call":"opener.openUrl","args":{"url":"https://a"}})", key);
  ASSERT_TRUE(facility.has_value()) << facility.error();
  EXPECT_EQ(facility->kind, BridgeMessage::Kind::Facility);
  EXPECT_EQ(facility->name, "opener.openUrl");
  EXPECT_EQ(facility->value, nlohmann::json({{"url", "https://a"}}));
  // Missing arguments, an array and a string all become an empty object, so a facility can look up
  // keys without checking the type first. Commands differ: arguments of the wrong type make the
  // whole message malformed.
  for (const char* args : {"", R"(,"args":[1])", R"(,"args":"x")"}) {
    auto odd = read_bridge_message(key + R"({"kind":"facility","call":"path.appLogDir")" + args + "}", key);
    ASSERT_TRUE(odd.has_value()) << args;
    EXPECT_EQ(odd->value, nlohmann::json::object()) << args;
  }
}

}  // namespace
}  // namespace quorvane::shell

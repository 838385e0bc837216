// The shell's static parts: the embedded page's lookup rules and types, the
// content policy, where navigation may go and what the opener may open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app_config.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_table.hpp"
#include "shell/bridge_script.hpp"
#include "shell/web_policy.hpp"

namespace quorvane::shell {
namespace {

std::span<const unsigned char> bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::string text(std::span<const unsigned char> bytes) { return {bytes.begin(), bytes.end()}; }

const EmbeddedAsset kAssets[] = {
    {"/index.html", bytes("<html>page</html>")},
    {"/assets/index-abc.js", bytes("js")},
    {"/assets/index-abc.css", bytes("css")},
    {"/docs/index.html", bytes("docs")},
    {"/favicon.ico", bytes("ico")},
};

TEST(AssetTable, ServesEntriesAndFallsBackToThePage) {
  AssetTable table(kAssets);
  struct Case {
    std::string path;
    std::string served;
    std::string mime;
  };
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
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->path, c.served) << c.path;
    EXPECT_EQ(served->mime, c.mime) << c.path;
    EXPECT_EQ(text(served->bytes), text(*table.find(c.served))) << c.path;
  }
}

TEST(AssetTable, WithoutAPageNothingIsServed) {
  const EmbeddedAsset only_script[] = {{"/app.js", bytes("js")}};
  AssetTable table(only_script);
  EXPECT_FALSE(table.serve("/"));
  EXPECT_FALSE(table.serve("/missing"));
  EXPECT_TRUE(table.serve("/app.js"));
}

TEST(AssetTable, TypesByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a.svg", "image/svg+xml"},      {"/a.PNG", "image/png"},  {"/a.woff2", "font/woff2"},
      {"/a.json", "application/json"},  {"/a.mjs", "text/javascript; charset=utf-8"},
      {"/a", "application/octet-stream"}, {"/dir.v2/a", "application/octet-stream"},
      {"/a.exe", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for(path), mime) << path;
}

TEST(AppContext, HoldsTheBuiltPageAndItsPolicy) {
  auto context = make_app_context();
  // The build embeds frontend/dist; without it the table is empty and the
  // window shows nothing (the README's commands build the page first).
  if (context.assets.empty()) GTEST_SKIP() << "frontend/dist was not built";
  auto page = context.assets.serve("/");
  ASSERT_TRUE(page);
  EXPECT_NE(text(page->bytes).find("<div id=\"root\">"), std::string::npos);
  EXPECT_NE(context.content_security_policy.find("'sha256-"), std::string::npos)
      << "the splash style is allowed by its hash";
}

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
  EXPECT_EQ(policy.find("unsafe"), std::string::npos);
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

TEST(WebPolicy, OpenerOpensWebMailAndTelephoneAddressesOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/a?b=c", true}, {"http://example.com", true},  {"mailto:a@example.com", true},
      {"tel:+1555", true},                 {"file:///etc/passwd", false}, {"/etc/passwd", false},
      {"-e https://x", false},             {"ssh://host", false},         {"smb://host/share", false},
      {"javascript:alert(1)", false},      {"", false},                   {"https://a\nb", false},
      {"velmorra://app/index.html", false},
  };
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(opener_allows(uri), allowed) << uri;
}

TEST(BridgeScript, DefinesTheBridgeWithEveryFacilityThePageUses) {
  std::string script(bridge_script());
  for (const char* part : {"__VELMORRA_BRIDGE__", "__velmorraDeliver", "invoke", "listen", "emit", "dialog",
                           "globalShortcut", "opener", "process", "appLogDir", "updater", "clipboard"})
    EXPECT_NE(script.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace quorvane::shell

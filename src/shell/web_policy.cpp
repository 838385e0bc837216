/*
 * Decides which addresses the webview loads, which go to the system's handler and which are
 * refused, and writes the page's content security policy. Address checks rest on two tests:
 * is_app_uri compares the origin, and scheme_of extracts a lower-case scheme for
 * is_outside_link_scheme to look up. The policy is fixed text apart from the configured hosts, the
 * account origin and one hash for each inline style found in the HTML. No state is kept between
 * calls.
 */
#include "shell/web_policy.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <vector>

#include "common/text.hpp"
#include "shell/app_config.hpp"

namespace quorvane::shell {

namespace {

// The scheme of an absolute address in lower case, "" when it has none.
std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto scheme = uri.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return {};
  // One character outside the scheme alphabet means no scheme: "my page:1" fails at the space and
  // gives "".
  for (unsigned char c : scheme) {
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return to_lower_ascii(scheme);
}

bool is_outside_link_scheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

std::string base64(std::span<const unsigned char> bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes: a 32-byte digest needs 44 + 1. The resize then drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string sha256_source(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return "'sha256-" + base64(std::span(digest.data(), length)) + "'";
}

// Hash sources of every inline <style> element of the page.
std::vector<std::string> inline_style_hashes(std::string_view html) {
  std::vector<std::string> hashes;
  std::size_t at = 0;
  while (true) {
    auto open = html.find("<style", at);
    if (open == std::string_view::npos) break;
    auto body = html.find('>', open);
    if (body == std::string_view::npos) break;
    auto close = html.find("</style>", body);
    if (close == std::string_view::npos) break;
    // The browser hashes the exact text between the tags, so white space and line breaks must stay
    // in; trimming here would block the style.
    hashes.push_back(sha256_source(html.substr(body + 1, close - body - 1)));
    at = close;
  }
  return hashes;
}

}  // namespace

std::string app_origin() { return std::string(config::kAppScheme) + "://" + std::string(config::kAppHost); }

std::string app_start_uri() { return app_origin() + "/" + std::string(config::kWindowPage); }

bool is_app_uri(std::string_view uri) {
  auto origin = app_origin();
  if (uri.size() < origin.size() || to_lower_ascii(uri.substr(0, origin.size())) != origin) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

NavigationVerdict navigation_verdict(std::string_view uri) {
  if (is_app_uri(uri)) return NavigationVerdict::load;
  if (is_outside_link_scheme(scheme_of(uri))) return NavigationVerdict::system_handler;
  return NavigationVerdict::refuse;
}

bool opener_allows(std::string_view uri) {
  if (uri.empty() || uri.size() > 8192) return false;
  for (unsigned char c : uri) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return is_outside_link_scheme(scheme_of(uri));
}

std::string content_security_policy(std::string_view index_html, std::string_view account_origin) {
  std::string style = "style-src 'self' " + std::string(config::kFontStylesheetHost);
  for (const auto& hash : inline_style_hashes(index_html)) style += " " + hash;
  return "default-src 'none'; "
         "script-src 'self'; " +
         style + "; font-src " + std::string(config::kFontHost) + "; img-src 'self' " +
         std::string(config::kCoverHost) + " data: blob:; media-src blob:; connect-src 'self' " +
         std::string(account_origin) +
         "; frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; form-action 'none'; "
         "base-uri 'self'; frame-ancestors 'none'";
}

}  // namespace quorvane::shell

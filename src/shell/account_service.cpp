/*
 * Turns an optional setting into an account service address and its origin, or into the reason it
 * cannot be used, and writes the page script for an accepted one. The character check comes first,
 * because the script puts the address between double quotes without escaping it.
 */
#include "shell/account_service.hpp"

#include <algorithm>
#include <string_view>

#include "common/text.hpp"

namespace quorvane::shell {
namespace {

// Taken as unsigned char, bytes from 0x80 up do not count as control characters and pass.
bool unsafe(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\' || c == ';' || c == ',' || c == '<' || c == '>' ||
         c == '`';
}

}  // namespace

std::expected<std::optional<AccountServiceOverride>, std::string> account_service_override(
    const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  const std::string& url = *value;
  if (std::ranges::any_of(url, [](char c) { return unsafe(static_cast<unsigned char>(c)); }))
    return std::unexpected(std::string("it holds white space, a quote or another character an address cannot"));
  auto separator = url.find("://");
  if (separator == std::string::npos) return std::unexpected(std::string("it is not an absolute address"));
  const std::string scheme = to_lower_ascii(std::string_view(url).substr(0, separator));
  if (scheme != "http" && scheme != "https") return std::unexpected("its scheme is " + scheme + ", not http or https");
  const std::string_view rest = std::string_view(url).substr(separator + 3);
  // The authority ends at the first "/", "?" or "#", or at the end of the text: "Host:8443/v1"
  // gives "Host:8443", which becomes "host:8443" in the origin.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::unexpected(std::string("it names no host"));
  if (authority.find('@') != std::string_view::npos) return std::unexpected(std::string("it carries a user name"));
  return AccountServiceOverride{url, scheme + "://" + to_lower_ascii(authority)};
}

std::string account_service_script(const AccountServiceOverride& service) {
  // The address holds no quote, backslash or control character (checked above).
  return "window.VELMORRA_API_URL = \"" + service.url + "\";";
}

}  // namespace quorvane::shell

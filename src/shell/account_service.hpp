#pragma once
// Which account service the page talks to. The page's account client uses its
// build setting unless the window global VELMORRA_API_URL names another one;
// the desktop sets that global from the environment variable of the same
// name (a staging or a test service), and the page's content policy then
// admits that service's origin in place of the configured one.
#include <expected>
#include <optional>
#include <string>

namespace quorvane::shell {

struct AccountServiceOverride {
  std::string url;     // as given
  std::string origin;  // "scheme://host[:port]", lower case
};

// An absolute http or https address with a host, no user part and nothing
// that could break out of the policy or the script (white space, control
// characters, quotes, backslashes, ";" or ","). nullopt for an unset or empty
// value; otherwise the reason it cannot be used.
std::expected<std::optional<AccountServiceOverride>, std::string> account_service_override(
    const std::optional<std::string>& value);

// The page script that sets window.VELMORRA_API_URL before the page runs.
std::string account_service_script(const AccountServiceOverride& service);

}  // namespace quorvane::shell

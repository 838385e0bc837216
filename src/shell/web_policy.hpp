#pragma once
// What the page may load and where the webview may go. The bridge belongs to
// the application origin only: navigation stays inside it, outside web, mail
// and telephone links go to the system's handler, anything else goes nowhere.
#include <string>
#include <string_view>

#include "shell/app_config.hpp"

namespace quorvane::shell {

// "velmorra://app"
std::string app_origin();
// "velmorra://app/index.html"
std::string app_start_uri();
// True for an address of the application origin (same scheme and host).
bool is_app_uri(std::string_view uri);

enum class NavigationVerdict {
  load,            // an address of the application origin
  system_handler,  // http, https, mailto, tel: the system opens it, the page stays
  refuse,          // anything else (file:// from a dropped file, data:, javascript:, …)
};
NavigationVerdict navigation_verdict(std::string_view uri);

// The opener facility opens http, https, mailto and tel addresses only.
bool opener_allows(std::string_view uri);

// The page's content security policy. `index_html` is the embedded page:
// its inline splash style is allowed by its hash, nothing else inline. The
// page may connect to its own origin and to `account_origin` (the configured
// account service unless another one is in use).
std::string content_security_policy(std::string_view index_html,
                                    std::string_view account_origin = config::kAccountServiceHost);

}  // namespace quorvane::shell

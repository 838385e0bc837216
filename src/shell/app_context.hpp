#pragma once
// The application context: everything static the shell is built from — the
// generated configuration, the embedded page and the permissions. Built once
// at start-up (on its own thread) and handed to the shell.
#include <optional>
#include <string>
#include <string_view>

#include "shell/account_service.hpp"
#include "shell/app_config.hpp"
#include "shell/asset_table.hpp"

namespace quorvane::shell {

struct AppContext {
  AssetTable assets;
  std::string content_security_policy;
  // Run in the page before its own scripts (empty: nothing).
  std::string page_settings_script;
  // The page's facility calls that the window "main" may make.
  bool facility_allowed(std::string_view call) const;
};

// The generated routine: builds the context from the compiled-in tables;
// with an account service in place of the configured one, the page uses it
// and its policy admits it.
AppContext make_app_context(const std::optional<AccountServiceOverride>& account_service = std::nullopt);

}  // namespace quorvane::shell

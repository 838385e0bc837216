#pragma once
// The application context: everything static the shell is built from — the
// generated configuration, the embedded page and the permissions. Built once
// at start-up (on its own thread) and handed to the shell.
#include <string>
#include <string_view>

#include "shell/app_config.hpp"
#include "shell/asset_table.hpp"

namespace quorvane::shell {

struct AppContext {
  AssetTable assets;
  std::string content_security_policy;
  // The page's facility calls that the window "main" may make.
  bool facility_allowed(std::string_view call) const;
};

// The generated routine: builds the context from the compiled-in tables.
AppContext make_app_context();

}  // namespace quorvane::shell

/*
 * Builds the shell's static state from the embedded files: the page's index text feeds the content
 * policy, and an account service, when given, adds its origin to that policy and a script that
 * names it.
 */
#include "shell/app_context.hpp"

#include <algorithm>
#include <string>

#include "shell/web_policy.hpp"

namespace quorvane::shell {

bool AppContext::facility_allowed(std::string_view call) const {
  return std::ranges::find(config::kFacilityCalls, call) != config::kFacilityCalls.end();
}

AppContext make_app_context(const std::optional<AccountServiceOverride>& account_service) {
  AssetTable assets(embedded_assets());
  std::string_view index;
  // Stays empty when there is no index page. The view refers to the embedded bytes, not to the
  // table, so moving the table below leaves it valid.
  if (auto bytes = assets.find("/index.html"))
    index = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!account_service) return AppContext{std::move(assets), content_security_policy(index), {}};
  return AppContext{std::move(assets), content_security_policy(index, account_service->origin),
                    account_service_script(*account_service)};
}

}  // namespace quorvane::shell

#include "shell/app_context.hpp"

#include <algorithm>
#include <string>

#include "shell/web_policy.hpp"

namespace quorvane::shell {

bool AppContext::facility_allowed(std::string_view call) const {
  return std::ranges::find(config::kFacilityCalls, call) != config::kFacilityCalls.end();
}

AppContext make_app_context() {
  AssetTable assets(embedded_assets());
  std::string_view index;
  if (auto bytes = assets.find("/index.html"))
    index = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::string csp = content_security_policy(index);
  return AppContext{std::move(assets), std::move(csp)};
}

}  // namespace quorvane::shell

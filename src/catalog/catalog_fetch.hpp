#pragma once
// Fetching the starter catalog (the build's address, or VELMORRA_CATALOG_URL) and
// the premium catalog (<apiBase>/catalog with the user's bearer token).
// Every call builds its own client; nothing is cached, logged or retried.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "catalog/catalog_error.hpp"
#include "catalog/catalog_records.hpp"

namespace quorvane::catalog {

inline constexpr const char* kStarterUserAgent = "quorvane/1.0.4";
inline constexpr const char* kPremiumUserAgent = "velmorra/1.0.4";
// A catalog body larger than this is refused (a catalog is a few KiB).
inline constexpr uint64_t kMaxCatalogBytes = 16ull * 1024 * 1024;

// The catalog's address on `host`: "https://<host>/voicemods/catalog.json";
// empty for an empty host (no catalog).
std::string catalog_url_on(std::string_view host);
// The built-in address: on the build's catalog host (QUORVANE_CATALOG_HOST),
// empty when the build names none.
std::string default_catalog_url();
// VELMORRA_CATALOG_URL when set to valid UTF-8 (untrimmed, possibly empty),
// else the built-in address. Read anew at every call.
std::string catalog_url();

// Empty URL: NotConfigured, no request.
std::expected<VoiceCatalog, CatalogError> fetch_voice_catalog_from(const std::string& url);
// Trailing "/" removed from `api_base`, then "/catalog" appended.
std::string premium_catalog_address(const std::string& api_base);
std::expected<PremiumCatalog, CatalogError> fetch_premium_catalog_from(const std::string& api_base,
                                                                       const std::optional<std::string>& bearer_token);

// Command bodies: the catalog in its written form (null when no catalog URL
// is configured), or the error's display text.
std::expected<nlohmann::ordered_json, std::string> fetch_voice_catalog();
std::expected<nlohmann::ordered_json, std::string> fetch_premium_catalog(
    const std::string& api_base, const std::optional<std::string>& bearer_token);

}  // namespace quorvane::catalog

/*
 * Fetches the starter and premium catalogs along one path: work out the address, make one bounded
 * GET, read the body, check the version. Failures travel as CatalogError until the command bodies
 * at the end turn them into display text. Only the starter catalog can be unconfigured, which an
 * empty address signals from the host setting through to the command body.
 */
#include "catalog/catalog_fetch.hpp"

#include <chrono>
#include <cstdlib>

#include "common/text.hpp"
#include "platform/net/http_client.hpp"

#ifndef QUORVANE_CATALOG_HOST
#error "QUORVANE_CATALOG_HOST is a setting of the build"
#endif

namespace quorvane::catalog {
namespace {

constexpr std::chrono::milliseconds kCatalogTimeout{10'000};

// One GET with a client of its own, the body read as a catalog; the version
// is tested only once the whole document has been read.
template <typename Catalog>
std::expected<Catalog, CatalogError> fetch_catalog(const std::string& url, const char* user_agent,
                                                   const std::optional<std::string>& bearer_token,
                                                   std::expected<Catalog, std::string> (*read)(std::string_view)) {
  platform::net::HttpClientConfig config;
  config.user_agent = user_agent;
  config.total_timeout = kCatalogTimeout;
  auto client = platform::net::HttpClient::create(std::move(config));
  // Failing to create the client and failing the request both count as Network errors.
  if (!client) return std::unexpected(CatalogError::network(client.error()));
  auto response = client->get_text(platform::net::HttpRequest{url, bearer_token}, kMaxCatalogBytes);
  if (!response) return std::unexpected(CatalogError::network(response.error()));
  auto catalog = read(response->body);
  if (!catalog) return std::unexpected(CatalogError::parse(catalog.error()));
  // Only version 1 passes. A version 2 document that the reader rejects reports Parse, since this
  // test comes after it.
  if (catalog->version != 1) return std::unexpected(CatalogError{CatalogError::UnsupportedVersion{catalog->version}});
  // The reader's result has a different error type, so the catalog is moved out of it rather than
  // returned whole.
  return std::move(*catalog);
}

}  // namespace

std::string catalog_url_on(std::string_view host) {
  // Without this an empty host would yield a malformed address that no longer reads as
  // unconfigured.
  if (host.empty()) return {};
  return "https://" + std::string(host) + "/voicemods/catalog.json";
}

std::string default_catalog_url() { return catalog_url_on(QUORVANE_CATALOG_HOST); }

std::string catalog_url() {
  if (const char* value = std::getenv("VELMORRA_CATALOG_URL")) {
    const std::string text(value);
    // Text that sanitizing leaves unchanged is valid UTF-8; other values fall through to the
    // built-in address. A variable set to nothing is returned as it is, which turns the starter
    // catalog off even when the build names a host.
    if (sanitize_utf8(text) == text) return text;
  }
  return default_catalog_url();
}

std::expected<VoiceCatalog, CatalogError> fetch_voice_catalog_from(const std::string& url) {
  if (url.empty()) return std::unexpected(CatalogError{CatalogError::NotConfigured{}});
  return fetch_catalog<VoiceCatalog>(url, kStarterUserAgent, std::nullopt, read_voice_catalog);
}

// Strips every trailing slash, so a base ending in "/v1//" ends in "/v1/catalog". The empty test
// must come first, because back() on an empty string is undefined.
std::string premium_catalog_address(const std::string& api_base) {
  std::string base = api_base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/catalog";
}

std::expected<PremiumCatalog, CatalogError> fetch_premium_catalog_from(const std::string& api_base,
                                                                       const std::optional<std::string>& bearer_token) {
  return fetch_catalog<PremiumCatalog>(premium_catalog_address(api_base), kPremiumUserAgent, bearer_token,
                                       read_premium_catalog);
}

std::expected<nlohmann::ordered_json, std::string> fetch_voice_catalog() {
  auto catalog = fetch_voice_catalog_from(catalog_url());
  if (!catalog) {
    // No configured address is a success holding JSON null, so the page can tell it from a failed
    // fetch.
    if (catalog.error().is<CatalogError::NotConfigured>()) return nullptr;
    return std::unexpected(catalog.error().display());
  }
  return to_json(*catalog);
}

std::expected<nlohmann::ordered_json, std::string> fetch_premium_catalog(
    const std::string& api_base, const std::optional<std::string>& bearer_token) {
  auto catalog = fetch_premium_catalog_from(api_base, bearer_token);
  if (!catalog) return std::unexpected(catalog.error().display());
  return to_json(*catalog);
}

}  // namespace quorvane::catalog

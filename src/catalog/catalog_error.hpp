#pragma once
// The error of the catalog fetches and the voice downloads. A failed command
// answers the page with display().
#include <cstdint>
#include <string>
#include <variant>

#include "platform/net/http_client.hpp"

namespace quorvane::catalog {

struct CatalogError {
  struct NotConfigured {};
  struct Network {
    std::string text;  // the HTTP client's description
  };
  struct Io {
    std::string text;  // the operating system's message, or our invalid-input message
  };
  struct Parse {
    std::string text;  // the JSON reader's description
  };
  struct Integrity {
    std::string kind, voice, expected, got;
  };
  struct SizeMismatch {
    std::string kind, voice;
    uint64_t expected = 0;
    uint64_t got = 0;
  };
  struct UnsupportedVersion {
    uint32_t version = 0;
  };
  using Variant = std::variant<NotConfigured, Network, Io, Parse, Integrity, SizeMismatch, UnsupportedVersion>;
  Variant value;

  static CatalogError network(const platform::net::HttpError& e) { return {Network{e.text}}; }
  static CatalogError network(std::string text) { return {Network{std::move(text)}}; }
  static CatalogError io(std::string text) { return {Io{std::move(text)}}; }
  static CatalogError parse(std::string text) { return {Parse{std::move(text)}}; }

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <typename T>
  const T& as() const {
    return std::get<T>(value);
  }

  // What the page sees, e.g. "network: HTTP status client error (404 Not Found)".
  std::string display() const;
  // Diagnostic form, e.g. SizeMismatch { kind: "net_g", ... }.
  std::string diagnostic() const;
};

}  // namespace quorvane::catalog

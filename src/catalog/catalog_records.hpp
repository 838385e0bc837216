#pragma once
// The records of the starter catalog and the premium catalog, how they are
// read (from fetched text, and from a command argument) and written back to
// the page.
//
// Reading follows one set of rules for both catalogs: records are objects (or
// arrays of their values in key order); unknown keys are skipped at every
// level; a missing required key fails with "missing field `x`"; a listed key
// given twice in fetched text fails with "duplicate field `x`"; strings must
// be strings, version and size unsigned integers within their width; null or
// absent optional keys read as none.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::catalog {

// One file of a voice (the premium catalog's file record has the same keys).
struct CatalogVoiceFile {
  std::string kind;
  std::string url;
  uint64_t size = 0;
  std::string sha256;
  bool operator==(const CatalogVoiceFile&) const = default;
};
using PremiumCatalogFile = CatalogVoiceFile;

struct CatalogVoice {
  std::string id;
  std::string name;
  std::string description;
  std::string category;
  std::string tier;
  std::vector<CatalogVoiceFile> files;
  std::optional<std::string> demo_url;
  std::optional<std::string> cover_url;
  bool operator==(const CatalogVoice&) const = default;
};

struct VoiceCatalog {
  uint32_t version = 0;
  std::string updated_at;
  std::vector<CatalogVoice> voices;
};

struct PremiumCatalogVoice {
  std::string id;
  std::string name;
  std::string description;
  std::string category;
  std::vector<PremiumCatalogFile> files;
  std::optional<std::string> cover_url;
  std::optional<std::string> demo_url;
  std::optional<nlohmann::json> defaults;  // opaque; keys sorted when written
  bool operator==(const PremiumCatalogVoice&) const = default;
};

struct PremiumCatalog {
  uint32_t version = 0;
  std::string updated_at;
  std::vector<PremiumCatalogVoice> voices;
};

// Containers in a fetched document may nest this deep (the document counting as 1).
inline constexpr size_t kMaxCatalogNesting = 127;

// Fetched text (already lossy UTF-8). The error is the reader's message with
// its line and column.
std::expected<VoiceCatalog, std::string> read_voice_catalog(std::string_view text);
std::expected<PremiumCatalog, std::string> read_premium_catalog(std::string_view text);

// A voice record handed back by the page as a command argument. The error is
// the reader's message (no position).
std::expected<CatalogVoice, std::string> read_catalog_voice(const nlohmann::json& value);
std::expected<CatalogVoice, std::string> read_catalog_voice(const nlohmann::ordered_json& value);
std::expected<PremiumCatalogVoice, std::string> read_premium_catalog_voice(const nlohmann::json& value);
std::expected<PremiumCatalogVoice, std::string> read_premium_catalog_voice(const nlohmann::ordered_json& value);

// Written form: keys in record order, optional keys left out when none.
nlohmann::ordered_json to_json(const CatalogVoiceFile& file);
nlohmann::ordered_json to_json(const CatalogVoice& voice);
nlohmann::ordered_json to_json(const VoiceCatalog& catalog);
nlohmann::ordered_json to_json(const PremiumCatalogVoice& voice);
nlohmann::ordered_json to_json(const PremiumCatalog& catalog);

}  // namespace quorvane::catalog

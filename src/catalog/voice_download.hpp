#pragma once
// Installing a voice from a catalog entry: each file is fetched into a
// partial file, checked against the catalog's size and SHA-256 and only then
// renamed to its fixed name, with progress events to the page and, for
// starter voices, lines in the catalog log. The files go to the voice's
// staging copy, which takes the installed folder's place in one step once
// all of them are there (see voice_install.hpp).
//
// Downloads of the same voice folder run one after the other: the second
// finds the first one's files intact and skips them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_error.hpp"
#include "catalog/catalog_records.hpp"
#include "common/event_sink.hpp"

namespace quorvane::catalog {

inline constexpr const char* kDownloadProgressEvent = "qm-voice-download-progress";

// Target and partial file names of a catalog file kind.
struct FileNames {
  const char* target;
  const char* partial;
};
FileNames file_names_for_kind(std::string_view kind);

struct DownloadRequest {
  EventSink* events = nullptr;               // none: no progress events
  std::filesystem::path voicemods_dir;
  std::string voice_id;
  std::vector<CatalogVoiceFile> files;       // in catalog order
  std::string user_agent;
  std::optional<std::string> bearer_token;   // premium downloads
  std::optional<std::filesystem::path> log_dir;  // the application data folder: starter downloads log there
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds total_timeout{300'000};  // per request, connect to last body byte
  std::chrono::milliseconds stall_timeout{30'000};   // per request: no byte received for this long
  std::optional<std::string> ca_file;        // tests with a private CA only
};

// Returns the voice folder on success.
std::expected<std::filesystem::path, CatalogError> download_voice(const DownloadRequest& request);

// Emits one "qm-voice-download-progress" event; no sink, or a failing sink, is ignored.
void emit_download_progress(EventSink* events, const std::string& voice_id, const std::string& kind,
                            uint64_t bytes_downloaded, uint64_t bytes_total);

// The catalog log in the application data folder. At its cap it becomes
// "velmorra.log.1" (replacing the older one) and a new log starts.
inline constexpr const char* kCatalogLogName = "velmorra.log";
inline constexpr uint64_t kCatalogLogMaxBytes = 4 * 1024 * 1024;

// Appends "[<unix ms>] catalog: <line>\n" to <log_dir>/velmorra.log; with no
// folder, or on any failure, the line is dropped.
void append_catalog_log(const std::optional<std::filesystem::path>& log_dir, std::string_view line);

// Command bodies. They answer the voice folder's path, or the page's error text.
std::expected<std::string, std::string> download_starter_voice(EventSink* events, const CatalogVoice& voice);
std::expected<std::string, std::string> download_premium_voice(EventSink* events, const std::string& bearer_token,
                                                               const PremiumCatalogVoice& voice);

}  // namespace quorvane::catalog

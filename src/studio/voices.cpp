/*
 * Builds the JSON rows for two voice lists. One is a table fixed at compile time; the other is
 * read from the voicemods folder on each call, with nothing cached, so a changed folder shows at
 * the next call. Entries that do not qualify as a voice are skipped without an error, while
 * failing to open the folder is reported.
 */
#include "studio/voices.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "common/text.hpp"
#include "platform/files/durable_file.hpp"
#include "platform/files/portable_name.hpp"
#include "platform/paths/app_paths.hpp"

namespace quorvane::studio {
namespace fs = std::filesystem;

namespace {

struct TtsVoice {
  const char* id;
  const char* display_name;
  const char* language;
  const char* gender;
  const char* description;
};

constexpr TtsVoice kTtsVoices[] = {
    {"bella", "Bella", "en_US", "female", "Warm, conversational US English. Most natural for ads and narration."},
    {"nicole", "Nicole", "en_US", "female",
     "Smooth, polished US English. Slightly more formal \u2014 good for explainers."},
    {"michael", "Michael", "en_US", "male", "Clear, neutral US English male. The go-to narrator voice."},
    {"puck", "Puck", "en_US", "male", "Confident US English male with energy. Pairs well with character voices."},
    {"emma", "Emma", "en_GB", "female", "UK English female, crisp diction. Authoritative narration."},
    {"george", "George", "en_GB", "male", "UK English male, dry delivery. Pairs well with villain voices."},
};

// The error_code overload does not throw, so a missing file and one that cannot be examined both
// count as absent.
bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows links: a link to a file counts
}

}  // namespace

Json studio_list_tts_voices() {
  Json rows = Json::array();
  for (const auto& voice : kTtsVoices) {
    Json row = Json::object();
    row["id"] = voice.id;
    row["displayName"] = voice.display_name;
    row["language"] = voice.language;
    row["gender"] = voice.gender;
    row["description"] = voice.description;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<Json, std::string> list_target_voices_in(const fs::path& data_dir) {
  auto voicemods = data_dir / "voicemods";
  std::error_code ec;
  // No voicemods folder gives an empty list, not an error. A failed lookup ends here too, since
  // is_directory then returns false.
  if (!fs::is_directory(voicemods, ec)) return Json::array();
  fs::directory_iterator listing(voicemods, ec);
  if (ec) return std::unexpected("read_dir " + voicemods.string() + ": " + platform::os_error_text(ec.value()));

  struct Row {
    std::string name;
    Json json;
  };
  std::vector<Row> rows;
  // increment(ec) is used because ++ would throw. A failed step ends the scan and keeps the rows
  // found so far.
  for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    // Kept apart from ec so that trouble with one entry skips that entry and does not end the
    // scan.
    std::error_code entry_ec;
    // A link to a voice folder is not a voice folder.
    if (!entry.is_directory(entry_ec) || entry.is_symlink(entry_ec)) continue;
    auto folder = entry.path();
    std::string raw_name = folder.filename().string();
    // A name that is no voice id ("...", "CON", "a ") would name another
    // folder, or a device, on Windows.
    if (!platform::is_portable_folder_name(raw_name)) continue;
    if (!is_existing_file(folder / "net_g.onnx")) continue;
    // A name that sanitize_utf8 would alter cannot be passed on unchanged, so the row is called
    // "unknown". Several rows may share that id.
    std::string id = sanitize_utf8(raw_name) == raw_name ? raw_name : "unknown";
    Json row = Json::object();
    row["id"] = id;
    row["displayName"] = id;
    row["voicemodPath"] = sanitize_utf8(folder.string());
    auto index = folder / "index.faiss";
    // The index is optional: without it the key is still present, holding null.
    if (is_existing_file(index)) {
      row["indexPath"] = sanitize_utf8(index.string());
    } else {
      row["indexPath"] = nullptr;
    }
    row["defaultPitchSt"] = 0.0;
    rows.push_back(Row{id, std::move(row)});
  }
  // Compares bytes, so "Zed" comes before "anna". Rows with equal names, such as several
  // "unknown", keep the order in which they were listed.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
  Json out = Json::array();
  for (auto& row : rows) out.push_back(std::move(row.json));
  return out;
}

std::expected<Json, std::string> studio_list_target_voices() {
  auto data_dir = platform::app_local_data_dir();
  if (!data_dir) return std::unexpected("app_local_data_dir: " + data_dir.error().text);
  return list_target_voices_in(*data_dir);
}

}  // namespace quorvane::studio

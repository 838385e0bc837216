/*
 * Decides which names may stand for a voice folder, and finds, registers and removes voices under
 * those names. The commands reach the disk through voicemods_dir(), which creates the folder and
 * opens the library before a path in it is used. Ids from the page pass is_plain_folder_name()
 * before they are joined to that folder, and scan_installed_voices() applies the same test to
 * names found on disk. Registration lives in the engine's registry, separate from the files, so
 * removal has to deal with both.
 */
#include "catalog/voice_folders.hpp"

#include <fmt/format.h>

#include "catalog/voice_files.hpp"
#include "catalog/voice_install.hpp"
#include "common/diag.hpp"
#include "common/text.hpp"
#include "common/unicode_text.hpp"
#include "platform/files/folder_tree.hpp"
#include "platform/files/portable_name.hpp"
#include "platform/paths/app_paths.hpp"

namespace quorvane::catalog {
namespace fs = std::filesystem;

bool is_plain_folder_name(std::string_view id) {
  // Letter case is ignored for the staging name because a file system that ignores case would open
  // the staging folder under another spelling.
  return platform::is_portable_folder_name(id) && !platform::same_name_ignoring_case(id, kStagingFolderName);
}

std::string invalid_voice_id_text(std::string_view id) {
  // Stays null for problems without a case below, which get the shorter message with no reason in
  // brackets.
  const char* why = nullptr;
  switch (platform::folder_name_problem(id)) {
    case platform::NameProblem::OnlyDots: why = "a name of dots only"; break;
    case platform::NameProblem::TrailingDotOrSpace: why = "it ends in a dot or a space, which Windows drops"; break;
    case platform::NameProblem::ReservedDevice: why = "a device name on Windows"; break;
    case platform::NameProblem::ControlCharacter: why = "it holds a control character"; break;
    case platform::NameProblem::ReservedCharacter: why = "it holds one of * ? | < > \", which Windows refuses"; break;
    case platform::NameProblem::ShortNameForm:
      why = "the form of a Windows short name, which may open another folder";
      break;
    // The name itself is portable here, so the staging folder's name is the one other ground for
    // refusal.
    case platform::NameProblem::None:
      if (platform::same_name_ignoring_case(id, kStagingFolderName))
        why = "the name of the library's own staging folder";
      break;
    default: break;
  }
  if (why == nullptr) return fmt::format("invalid voice id {}: must be a plain folder name", debug_quoted(id));
  return fmt::format("invalid voice id {}: must be a plain folder name ({})", debug_quoted(id), why);
}

std::optional<std::string> case_variant_in(const fs::path& voicemods, std::string_view id) {
  const std::string key = platform::name_case_key(id);
  std::error_code ec;
  // A listing error ends the loop like the end of the folder does, and the answer is then nullopt.
  for (fs::directory_iterator it(voicemods, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().native();
    // The exact name is no conflict: for id "ARIA", an entry "ARIA" is passed over and an entry
    // "aria" is returned. Files count as well as folders.
    if (name != id && platform::name_case_key(name) == key) return name;
  }
  return std::nullopt;
}

std::string case_variant_text(std::string_view id, std::string_view installed) {
  return fmt::format(
      "invalid voice id {}: must be a plain folder name (it differs only in letter case from the installed voice {}, "
      "which Windows keeps in the same folder)",
      debug_quoted(id), debug_quoted(installed));
}

std::string path_text(const fs::path& path) { return sanitize_utf8(path.native()); }

std::expected<fs::path, std::string> voicemods_dir() {
  auto data = platform::app_local_data_dir();
  if (!data) return std::unexpected(fmt::format("could not resolve app local data dir: {}", data.error().text));
  fs::path dir = *data / "voicemods";
  std::error_code ec;
  // The result is not used, since it is false for a folder that already exists; ec tells a real
  // failure.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("voicemods dir: {}", ec.message()));
  // Needs the folder in place. The first call for this path in the process clears old staging and
  // partial files; later calls return at once.
  open_voice_library(dir);
  return dir;
}

std::vector<std::string> scan_installed_voices(const fs::path& voicemods) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(voicemods, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error midway ends the scan but keeps the names found so far.
    if (ec) break;
    // Separate from ec, so one unreadable entry is skipped without ending the scan.
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || entry_ec) continue;  // links followed
    // Kept as raw bytes: a name that sanitizing would change is skipped below, because its JSON
    // text would no longer name the folder.
    const std::string name = it->path().filename().native();
    // Only a folder whose name is a voice id holds a voice (so never the
    // staging folder).
    if (sanitize_utf8(name) != name || !is_plain_folder_name(name)) continue;
    const fs::path& folder = it->path();
    // Presence is all that is tested, not content. A folder with net_g.onnx and metadata.json but
    // no index.faiss is left out.
    if (!path_exists(folder / "net_g.onnx") || !path_exists(folder / "metadata.json") ||
        !path_exists(folder / "index.faiss")) {
      continue;
    }
    out.push_back(name);
  }
  return out;
}

std::expected<nlohmann::ordered_json, std::string> list_installed_starter_voices() {
  auto dir = voicemods_dir();
  if (!dir) return std::unexpected(dir.error());
  // Starts as an array, so with no voices the answer is [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (auto& name : scan_installed_voices(*dir)) out.push_back(std::move(name));
  return out;
}

std::expected<nlohmann::ordered_json, std::string> register_local_voicemod_cmd(engine::VoiceModRegistry& service,
                                                                               const std::string& voice_mod_id,
                                                                               float pitch_semitones, float index_rate,
                                                                               float output_volume_db) {
  auto dir = voicemods_dir();
  if (!dir) return std::unexpected(dir.error());
  // Must come before the join below: "../x" would lead out of the voices folder, and an absolute
  // path would replace *dir altogether.
  if (!is_plain_folder_name(voice_mod_id)) return std::unexpected(invalid_voice_id_text(voice_mod_id));
  const fs::path folder = *dir / voice_mod_id;
  const fs::path model = folder / "net_g.onnx";
  if (!is_regular_file_followed(model)) {
    return std::unexpected(fmt::format("voicemod `{}` is not installed on disk (no net_g.onnx at {})",
                                       safe_quote(voice_mod_id), safe_quote(path_text(model), kQuotedMessageLimit)));
  }
  const fs::path index = folder / "index.faiss";
  // The index is optional here, unlike in the scan: without it the voice is registered with an
  // empty index path.
  const std::string index_path = is_regular_file_followed(index) ? path_text(index) : std::string();
  auto registered = service.register_local_voice_mod(voice_mod_id, path_text(folder), index_path, pitch_semitones,
                                                     index_rate, output_volume_db);
  if (!registered) return std::unexpected(registered.error().display());
  // Becomes JSON null, the answer for success without data.
  return nullptr;
}

std::expected<nlohmann::ordered_json, std::string> remove_voicemod_cmd(engine::VoiceModRegistry& service,
                                                                       const std::string& voice_mod_id) {
  // Tested first so that an id of spaces gets this message and not the one about a trailing space.
  if (is_blank_unicode(voice_mod_id)) return std::unexpected(std::string("voice_mod_id is required"));
  if (!is_plain_folder_name(voice_mod_id)) return std::unexpected(invalid_voice_id_text(voice_mod_id));
  // A failure here is only logged, so the files of a voice the registry does not know can still be
  // deleted.
  if (auto removed = service.unregister_voice_mod(voice_mod_id); !removed) {
    diag::linef("[quorvane] remove_voicemod_cmd: unregister failed for {}: {} (continuing to disk cleanup)",
                safe_quote(voice_mod_id), removed.error().display());
  }
  // From here on an error can leave the voice unregistered with its files still on disk. The
  // command can be repeated, as a failed unregister does not stop it.
  auto dir = voicemods_dir();
  if (!dir) return std::unexpected(dir.error());
  // A link in place of the folder is removed as a link: deletion never leaves
  // the voices folder.
  if (auto deleted = platform::remove_entry(*dir, voice_mod_id); !deleted) {
    return std::unexpected(fmt::format("failed to delete voicemod directory {}: {}",
                                       safe_quote(path_text(*dir / voice_mod_id), kQuotedMessageLimit),
                                       deleted.error().text));
  }
  // A download that failed earlier would otherwise bring the files back.
  if (auto discarded = discard_staged_voice(*dir, voice_mod_id); !discarded) {
    // Only logged, because the installed folder is already gone. A staged copy that stays is taken
    // up again by the next StagedVoice::begin() for this id in the same process.
    diag::linef("[quorvane] remove_voicemod_cmd: could not drop the staged copy of {}: {}", safe_quote(voice_mod_id),
                discarded.error());
  }
  return nullptr;
}

}  // namespace quorvane::catalog

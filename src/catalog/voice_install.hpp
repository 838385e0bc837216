#pragma once
// Installing a voice's files as one whole version. A download fills a
// staging copy of the voice folder, voicemods/.staging/<id>, which starts as
// a mirror of the installed folder (so that intact files need not be fetched
// again) and takes the installed folder's place in one step once every file
// is in it. A reader of voicemods/<id> sees the previous version or the new
// one, never a mix. A download that fails leaves the installed folder as it
// was and keeps its staging copy for the next attempt in this process; what a
// process that ended mid-install left there is removed when the next one
// opens the library.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::catalog {

// The one name in the voices folder that is not a voice.
inline constexpr std::string_view kStagingFolderName = ".staging";

// Once per process and voices folder: removes the staging folder with what
// interrupted installs left in it, and the partial files that downloads of
// earlier versions left inside voice folders themselves.
void open_voice_library(const std::filesystem::path& voicemods);

class StagedVoice {
 public:
  // Prepares the staging copy of voice `id`. Errors carry the system's text.
  static std::expected<StagedVoice, std::string> begin(const std::filesystem::path& voicemods, const std::string& id);

  // Where the files of the new version go.
  const std::filesystem::path& folder() const { return staged_; }
  // The installed voice folder.
  const std::filesystem::path& target() const { return target_; }

  // Puts the staged folder in the installed one's place in one step; the
  // previous version is removed afterwards.
  std::expected<void, std::string> commit();

 private:
  StagedVoice(std::filesystem::path staged, std::filesystem::path target)
      : staged_(std::move(staged)), target_(std::move(target)) {}

  std::filesystem::path staged_;
  std::filesystem::path target_;
};

// Drops the staging copy of `id`, if any (the voice is being removed).
std::expected<void, std::string> discard_staged_voice(const std::filesystem::path& voicemods, const std::string& id);

}  // namespace quorvane::catalog

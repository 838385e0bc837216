#pragma once
// The application's updater: asks the configured endpoint for a release
// description, and installs a newer release only after its package's minisign
// signature holds under the configured public key. Nothing downloaded is
// unpacked, let alone run, before that.
//
// Linux release description: JSON {version, notes, pub_date,
// platforms: {"<target>": {url, signature}}}; the package is a .tar.gz of the
// application folder's content. The signature's trusted comment names the
// version it signs in a field "version:<version>" (fields apart by tabs or
// spaces, as in "timestamp:1764583200\tfile:velmorra.tar.gz\tversion:1.0.5"),
// and it must be the version announced: the signature covers the package,
// not the description, so an older signed package could otherwise be offered
// as a newer one. It is unpacked beside the folder and swapped
// in with one atomic exchange of the two folders; the old one is then removed.
//
// Every address (endpoint and package) must be https. Control code only; the
// calls block, so the shell runs them off the event-loop thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace quorvane::platform::updater {

struct UpdaterConfig {
  std::string endpoint;        // "https://…/updates/{{target}}/{{current_version}}"
  std::string public_key;      // base64 of a minisign public-key file
  std::string current_version; // the running version
  std::string target = "linux-x86_64";
  std::filesystem::path app_dir;  // the folder that an update replaces
  std::string user_agent = "quorvane-updater";
  std::optional<std::string> ca_file;  // tests: a private CA; verification stays on
  uint64_t max_package_bytes = 512ull << 20;
};

struct UpdateError {
  enum class Kind { Config, Network, Release, Refused, Signature, Install };
  Kind kind;
  std::string text;  // display text
};

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

struct UpdateEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind;
  std::optional<uint64_t> content_length;  // Started: when the download announces one
  uint64_t chunk_length = 0;               // Progress
};
using UpdateEventFn = std::function<void(const UpdateEvent&)>;

class Updater {
 public:
  explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}

  // The newer release, or none when the endpoint has nothing newer (204, or
  // a version that is not strictly newer).
  std::expected<std::optional<UpdateInfo>, UpdateError> check() const;

  // Downloads `update`'s package (reporting Started, Progress…, Finished),
  // verifies it, unpacks it beside the application folder and swaps it in.
  // On any failure the application folder is left as it was.
  std::expected<void, UpdateError> download_and_install(const UpdateInfo& update, const UpdateEventFn& on_event) const;

  // Unpacks an already verified package into the application folder (the
  // second half of download_and_install). Exposed for tests.
  std::expected<void, UpdateError> install_package(std::span<const uint8_t> package) const;

 private:
  UpdaterConfig config_;
};

// "https://…" only; the error names the address.
std::expected<void, UpdateError> check_https(const std::string& url, const char* what);

}  // namespace quorvane::platform::updater

/*
 * Looks up a newer release at the configured endpoint and replaces the application folder with its
 * package. Updater::check turns the endpoint's JSON into an UpdateInfo, which the caller hands to
 * download_and_install; that repeats the version and address checks, since its argument comes from
 * outside. The package is held in memory until its signature and its signed version have passed,
 * then install_package writes it to a staging folder, unpacks it there and exchanges the folders.
 * Failures the code foresees come back as an UpdateError whose kind says which stage refused, and
 * none of them leaves a half-replaced application folder.
 */
#include "platform/updater/updater.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "platform/files/durable_file.hpp"
#include "platform/net/http_client.hpp"
#include "platform/process/child_process.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/version.hpp"

namespace quorvane::platform::updater {

namespace {

// Upper bound on the body get_text may return for the release description: 1 << 20 is 1048576
// bytes, or 1 MiB. The package has its own limit, max_package_bytes.
constexpr uint64_t kMaxReleaseDescription = 1 << 20;

UpdateError error(UpdateError::Kind kind, std::string text) { return {kind, std::move(text)}; }

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// expanded again and the loop ends. `from` must not be empty, because an empty pattern is found at
// every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Both requests, description and package, go through a client made here, so they share the user
// agent, CA file and https rule. The 30 seconds limit connecting, not the transfer.
std::expected<net::HttpClient, UpdateError> make_client(const UpdaterConfig& config) {
  net::HttpClientConfig client;
  client.user_agent = config.user_agent;
  client.connect_timeout = std::chrono::seconds(30);
  client.ca_file = config.ca_file;
  client.https_only = true;
  auto made = net::HttpClient::create(std::move(client));
  if (!made) return std::unexpected(error(UpdateError::Kind::Network, made.error().text));
  return std::move(*made);
}

// A missing field and one of another type both read as an empty string. The callers decide what
// that means: an empty version fails to parse, an empty url fails check_https, an empty signature
// is refused by name, and empty notes or pub_date pass through.
std::string text_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Removes a staging folder and everything in it; failures only leave litter.
void remove_tree(const std::filesystem::path& path) {
  // The error_code overload keeps remove_all from throwing on file system errors, so cleanup
  // cannot replace the error that is being reported.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Asks the system whether this user may write in the folder, without creating anything. It is an
// early answer only: rights can change later, so the steps that write still handle their own
// errors.
std::expected<void, UpdateError> check_writable(const std::filesystem::path& folder) {
  if (::access(folder.c_str(), W_OK) != 0)
    return std::unexpected(error(UpdateError::Kind::Install,
                                 "the folder " + folder.string() + " is not writable: " + os_error_text(errno)));
  return {};
}

// Runs the system's tar on the archive and waits for it. `into` must exist already, because -C
// only changes into it. The two --no-same options make the files belong to the user running the
// updater, with modes subject to the umask, even when that user is root.
std::expected<void, UpdateError> unpack(const std::filesystem::path& archive, const std::filesystem::path& into) {
  SpawnOptions options;
  options.program = std::filesystem::exists("/usr/bin/tar") ? "/usr/bin/tar" : "/bin/tar";
  options.args = {"-x", "-z", "-f", archive.string(), "-C", into.string(), "--no-same-owner", "--no-same-permissions"};
  options.stdin_mode = Stdio::Null;
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::Piped;
  auto child = ChildProcess::spawn(options);
  if (!child)
    return std::unexpected(error(UpdateError::Kind::Install, "cannot unpack the update: " + child.error().text));
  std::string messages;
  std::array<std::byte, 4096> buffer;
  // Reads stderr to its end before waiting for the child: a tar that filled the pipe with nobody
  // reading would block, and wait() would never return.
  for (;;) {
    auto got = read_some(child->stderr_fd(), buffer, std::nullopt);
    if (!got || *got == 0) break;
    // Past 2000 bytes the output is still read but dropped. The size is tested before appending,
    // so the text can reach 1999 + 4096 = 6095 bytes at most.
    if (messages.size() < 2000) messages.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  auto status = child->wait();
  if (!status || !status->success()) {
    while (!messages.empty() && messages.back() == '\n') messages.pop_back();
    return std::unexpected(error(UpdateError::Kind::Install, "the update package could not be unpacked" +
                                                                 (messages.empty() ? std::string() : ": " + messages)));
  }
  return {};
}

// The version a signed trusted comment names: the value of its one
// "version:" field among fields separated by tabs or spaces.
std::optional<std::string> version_named_in(std::string_view comment) {
  // For "file:a.tar.gz\tversion:1.0.5" the first pass skips the file field and the second stores
  // "1.0.5". Doubled separators only give empty fields, which match nothing. A bare "version:"
  // yields an empty string, which parse_version later rejects.
  std::optional<std::string> named;
  while (!comment.empty()) {
    auto end = comment.find_first_of(" \t");
    auto field = comment.substr(0, end);
    if (field.starts_with("version:")) {
      if (named) return std::nullopt;  // two versions name none
      named = std::string(field.substr(std::string_view("version:").size()));
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return named;
}

// The signature covers the package, not the release description: an older
// signed package offered as a newer version would pass the signature check.
// So the signed trusted comment must name the very version announced.
std::expected<void, UpdateError> check_signed_version(std::string_view trusted_comment, const std::string& announced) {
  auto named = version_named_in(trusted_comment);
  if (!named)
    return std::unexpected(error(UpdateError::Kind::Refused, "refused update to " + safe_quote(announced) +
                                                                 ": its signature does not name the version it signs"));
  // The versions are compared parsed, not as text, so "v1.0.5" and "1.0.5" agree, and build
  // metadata does not count. A version that does not parse on either side is refused like a
  // mismatch.
  auto signed_version = parse_version(*named);
  auto announced_version = parse_version(announced);
  if (!signed_version || !announced_version ||
      compare_versions(*signed_version, *announced_version) != std::strong_ordering::equal)
    return std::unexpected(error(
        UpdateError::Kind::Refused,
        "refused update to " + safe_quote(announced) + ": its package is signed as version " + safe_quote(*named)));
  return {};
}

}  // namespace

std::expected<void, UpdateError> check_https(const std::string& url, const char* what) {
  if (!url.starts_with("https://") || url.size() <= 8)
    return std::unexpected(error(UpdateError::Kind::Refused,
                                 std::string("refused ") + what + " " + safe_quote(url) + ": only https addresses"));
  return {};
}

// Checks the configuration first, so a bad key or version is reported without any network traffic.
// An empty optional means there is nothing to offer; errors are kept for a configuration, answer
// or release that cannot be used.
std::expected<std::optional<UpdateInfo>, UpdateError> Updater::check() const {
  if (config_.public_key.empty())
    return std::unexpected(error(UpdateError::Kind::Config, "the updater has no public key configured"));
  auto key = parse_public_key(config_.public_key);
  if (!key) return std::unexpected(error(UpdateError::Kind::Config, key.error().text));
  auto current = parse_version(config_.current_version);
  if (!current)
    return std::unexpected(
        error(UpdateError::Kind::Config, "the running version " + config_.current_version + " is not valid"));
  // With target "linux-x86_64" and version "1.0.5", a path
  // "/updates/{{target}}/{{current_version}}" becomes "/updates/linux-x86_64/1.0.5". The https
  // check follows so that it sees the final address.
  auto url = replace_all(replace_all(config_.endpoint, "{{target}}", config_.target), "{{current_version}}",
                         config_.current_version);
  if (auto https = check_https(url, "update endpoint"); !https) return std::unexpected(https.error());

  auto client = make_client(config_);
  if (!client) return std::unexpected(client.error());
  auto response = client->get_text({url, std::nullopt}, kMaxReleaseDescription);
  if (!response) return std::unexpected(error(UpdateError::Kind::Network, response.error().text));
  if (response->status == 204) return std::nullopt;
  if (response->status != 200)
    return std::unexpected(
        error(UpdateError::Kind::Release, "the update endpoint answered HTTP " + std::to_string(response->status)));

  // The false turns parse exceptions off; malformed text gives a discarded value instead, which
  // the next test catches.
  auto json = nlohmann::json::parse(response->body, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return std::unexpected(error(UpdateError::Kind::Release, "the release description is not a JSON object"));
  UpdateInfo info;
  info.version = text_field(json, "version");
  info.current_version = config_.current_version;
  info.notes = text_field(json, "notes");
  info.pub_date = text_field(json, "pub_date");
  auto version = parse_version(info.version);
  if (!version)
    return std::unexpected(
        error(UpdateError::Kind::Release, "the release version \"" + safe_quote(info.version) + "\" is not valid"));
  // Stands before the package lookup, so a description of the same or an older release ends
  // quietly even when it has no package for this target.
  if (compare_versions(*version, *current) != std::strong_ordering::greater) return std::nullopt;

  auto platforms = json.find("platforms");
  // contains() must come before the [] lookups: on a JSON object that is not const, [] would
  // insert a null entry for a missing target.
  if (platforms == json.end() || !platforms->is_object() || !platforms->contains(config_.target) ||
      !(*platforms)[config_.target].is_object())
    return std::unexpected(error(UpdateError::Kind::Release, "the release has no package for " + config_.target));
  const auto& platform = (*platforms)[config_.target];
  info.url = text_field(platform, "url");
  info.signature = text_field(platform, "signature");
  if (info.signature.empty())
    return std::unexpected(error(UpdateError::Kind::Release, "the release package has no signature"));
  if (auto https = check_https(info.url, "update package"); !https) return std::unexpected(https.error());
  // Refused before it is offered; the install checks it again over the whole signature.
  auto comment = read_trusted_comment(*key, info.signature);
  if (!comment) return std::unexpected(error(UpdateError::Kind::Signature, comment.error().text));
  if (auto named = check_signed_version(*comment, info.version); !named) return std::unexpected(named.error());
  return info;
}

std::expected<void, UpdateError> Updater::download_and_install(const UpdateInfo& update,
                                                               const UpdateEventFn& on_event) const {
  // Everything that can be refused before the download is refused first.
  auto key = parse_public_key(config_.public_key);
  if (!key) return std::unexpected(error(UpdateError::Kind::Config, key.error().text));
  auto current = parse_version(config_.current_version);
  auto version = parse_version(update.version);
  // Strictly newer is required again here, so neither a reinstall of the running version nor a
  // downgrade gets through, whatever UpdateInfo the caller passes.
  if (!current || !version || compare_versions(*version, *current) != std::strong_ordering::greater)
    return std::unexpected(error(UpdateError::Kind::Refused, "refused update to " + safe_quote(update.version) +
                                                                 ": not newer than " + config_.current_version));
  if (auto https = check_https(update.url, "update package"); !https) return std::unexpected(https.error());
  // The exchange needs write access to both: the parent holds the directory entries, and the
  // application folder itself moves to another parent, which changes its \"..\" entry.
  if (auto ok = check_writable(config_.app_dir); !ok) return ok;
  if (auto ok = check_writable(config_.app_dir.parent_path()); !ok) return ok;

  auto client = make_client(config_);
  if (!client) return std::unexpected(client.error());
  std::vector<uint8_t> package;
  bool too_large = false;
  net::HttpHandlers handlers;
  // The handlers share `package` and `too_large` by reference with the code after the blocking
  // get(). An announced length above the limit suppresses Started and makes on_head stop the
  // transfer.
  handlers.on_length = [&](std::optional<uint64_t> length) {
    if (length && *length > config_.max_package_bytes) too_large = true;
    if (!too_large) on_event({UpdateEvent::Kind::Started, length, 0});
  };
  handlers.on_head = [&](long status) { return status == 200 && !too_large ? net::Flow::Continue : net::Flow::Stop; };
  handlers.on_body = [&](std::span<const char> chunk) {
    // The announced length may be absent or wrong, so the bytes received are counted too. With a
    // limit of 10 and 8 bytes held, a chunk of 3 makes 11: it is not stored and the transfer
    // stops.
    if (package.size() + chunk.size() > config_.max_package_bytes) {
      too_large = true;
      return net::Flow::Stop;
    }
    package.insert(package.end(), chunk.begin(), chunk.end());
    on_event({UpdateEvent::Kind::Progress, std::nullopt, chunk.size()});
    return net::Flow::Continue;
  };
  auto outcome = client->get({update.url, std::nullopt}, handlers);
  if (!outcome) return std::unexpected(error(UpdateError::Kind::Network, outcome.error().text));
  // Must be tested before the status: a transfer cut short for its size can still carry status
  // 200, and its partial package would go on to verification.
  if (too_large) return std::unexpected(error(UpdateError::Kind::Refused, "the update package is larger than allowed"));
  if (outcome->status != 200)
    return std::unexpected(error(UpdateError::Kind::Network,
                                 "the update package download answered HTTP " + std::to_string(outcome->status)));
  // Finished means the download is complete, not that the update is installed; verification and
  // installation can still fail after it.
  on_event({UpdateEvent::Kind::Finished, std::nullopt, 0});

  // Verifies the very buffer that install_package receives below, and takes the version from the
  // comment verified here rather than from what check() read earlier.
  auto verified = verify_minisign(*key, update.signature, package);
  if (!verified) return std::unexpected(error(UpdateError::Kind::Signature, verified.error().text));
  if (auto named = check_signed_version(verified->trusted_comment, update.version); !named)
    return std::unexpected(named.error());
  return install_package(package);
}

// Does no signature check of its own, so callers must pass verified bytes. Until the exchange all
// work happens in the staging folder, which is why each earlier failure leaves the application
// folder untouched.
std::expected<void, UpdateError> Updater::install_package(std::span<const uint8_t> package) const {
  const auto& app_dir = config_.app_dir;
  if (!std::filesystem::is_directory(app_dir))
    return std::unexpected(
        error(UpdateError::Kind::Install, "the application folder " + app_dir.string() + " does not exist"));
  if (auto ok = check_writable(app_dir.parent_path()); !ok) return ok;

  // The staging folder sits beside the application folder, on the same file
  // system, so that the exchange below is one rename.
  std::string pattern = (app_dir.parent_path() / ("." + app_dir.filename().string() + "-update-XXXXXX")).string();
  // mkdtemp rewrites the six X's in `pattern` and creates the folder with mode 0700. For
  // "/opt/app" the pattern is "/opt/.app-update-XXXXXX". `staging` must therefore be taken from
  // `pattern` after this call.
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(error(UpdateError::Kind::Install, "the folder " + app_dir.parent_path().string() +
                                                                 " is not writable: " + os_error_text(errno)));
  std::filesystem::path staging = pattern;
  auto archive = staging / "package.tar.gz";
  auto unpacked = staging / "app";
  // Every failure from here on returns through this, so the staging folder goes with it. The error
  // is built before the call, so its text does not depend on the removed files.
  auto fail = [&](UpdateError e) {
    remove_tree(staging);
    return std::unexpected(std::move(e));
  };

  // O_EXCL insists on creating the file anew, and O_CLOEXEC keeps the descriptor out of the tar
  // process started later.
  int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail(error(UpdateError::Kind::Install, "cannot write the update package: " + os_error_text(errno)));
  auto written = write_all_to_file(fd, package);
  ::close(fd);
  if (!written)
    return fail(error(UpdateError::Kind::Install, "cannot write the update package: " + written.error().text));
  std::error_code ec;
  std::filesystem::create_directory(unpacked, ec);
  if (ec) return fail(error(UpdateError::Kind::Install, "cannot create " + unpacked.string() + ": " + ec.message()));
  if (auto ok = unpack(archive, unpacked); !ok) return fail(ok.error());
  // An archive without entries can unpack successfully; without this test the exchange would put
  // an empty folder in the application's place.
  if (std::filesystem::is_empty(unpacked, ec))
    return fail(error(UpdateError::Kind::Install, "the update package is empty"));
  ::chmod(unpacked.c_str(), 0755);

  // RENAME_EXCHANGE needs both paths to exist and swaps them in one step, so the application path
  // names either the old or the new folder and is never missing. On failure both stay where they
  // were.
  if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, app_dir.c_str(), RENAME_EXCHANGE) != 0) {
    // Saved at once, because the string building and cleanup that follow may change errno.
    int code = errno;
    return fail(error(UpdateError::Kind::Install, (code == EACCES || code == EPERM || code == EROFS
                                                       ? "the folder " + app_dir.string() + " is not writable: "
                                                       : "cannot swap in the update at " + app_dir.string() + ": ") +
                                                      os_error_text(code)));
  }
  (void)sync_folder(app_dir.parent_path());
  // A failed sync or removal is not reported: the new folder is already in place, and an error
  // would tell the caller that the update had not happened.
  remove_tree(staging);  // now holds the previous application folder
  return {};
}

}  // namespace quorvane::platform::updater

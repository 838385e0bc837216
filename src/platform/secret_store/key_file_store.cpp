// The protection key in a file readable only by the user, for systems where
// no keyring runs. Written whole to a temporary file of mode 0600 and renamed
// into place, so a crash never leaves half a key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <openssl/crypto.h>

#include "platform/files/durable_file.hpp"
#include "platform/secret_store/key_codec.hpp"
#include "platform/secret_store/key_store.hpp"

namespace quorvane::platform {

namespace {

SecretStoreError storage_error(const std::filesystem::path& path, const std::string& what) {
  return {SecretStoreError::Kind::Storage, "key file " + path.string() + ": " + what};
}

// Keeps the key as one line of base64. load() checks the opened file before it reads; save()
// replaces the file as a whole.
class KeyFileStore final : public KeyStore {
 public:
  explicit KeyFileStore(std::filesystem::path path) : path_(std::move(path)) {}

  std::expected<std::optional<ProtectionKey>, SecretStoreError> load() override {
    // O_NOFOLLOW makes a symbolic link in the file's place an error instead of reading its target.
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      // No file means no key was stored yet, which is a result and not an error; other failures to
      // open are errors.
      if (errno == ENOENT) return std::optional<ProtectionKey>{};
      return std::unexpected(storage_error(path_, os_error_text(errno)));
    }
    struct stat info{};
    // The checks use the open descriptor, so they hold for the very file that is read, even if the
    // path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return std::unexpected(storage_error(path_, "not a regular file"));
    }
    // Mode 0600 & 077 is 0 and passes; 0640 & 077 leaves 040 and is refused, as is a file of
    // another owner.
    if (info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
      ::close(fd);
      return std::unexpected(storage_error(path_, "readable or writable by other users; refusing it"));
    }
    // A key takes 44 characters and a newline. A longer file is cut at 128 bytes, which is still
    // too long to decode as a key.
    char buffer[128];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got < 0) return std::unexpected(storage_error(path_, os_error_text(errno)));
    std::string_view text(buffer, static_cast<size_t>(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    auto key = decode_key(text);
    // Wiped before the result is looked at, so that the failure path leaves no key text on the
    // stack either.
    OPENSSL_cleanse(buffer, sizeof buffer);
    if (!key) return std::unexpected(storage_error(path_, "damaged protection key"));
    return std::optional<ProtectionKey>{*key};
  }

  std::expected<void, SecretStoreError> save(const ProtectionKey& key) override {
    auto folder = path_.parent_path();
    std::error_code ec;
    bool created = std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(storage_error(path_, ec.message()));
    // Only a folder made by this call gets its mode set; one that already existed keeps its own.
    if (created) ::chmod(folder.c_str(), 0700);
    auto temp = path_;
    temp += ".tmp";
    ::unlink(temp.c_str());
    // O_EXCL insists on a new file, so the mode given here applies and no old content or
    // permissions carry over. A temporary file left by an interrupted save would make this fail,
    // hence the unlink before it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(storage_error(path_, os_error_text(errno)));
    std::string text = encode_key(key) + "\n";
    auto written = write_all_to_file(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    OPENSSL_cleanse(text.data(), text.size());
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    bool synced = written && ::fsync(fd) == 0;
    // Kept at once, because close() and unlink() may overwrite errno before the message is built.
    int sync_errno = errno;
    ::close(fd);
    if (!written || !synced) {
      ::unlink(temp.c_str());
      return std::unexpected(storage_error(path_, written ? os_error_text(sync_errno) : written.error().text));
    }
    if (auto renamed = rename_durably(temp, path_); !renamed) {
      ::unlink(temp.c_str());
      return std::unexpected(storage_error(path_, renamed.error().text));
    }
    return {};
  }

  std::string describe() const override { return "key file " + path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::unique_ptr<KeyStore> make_key_file_store(std::filesystem::path path) {
  return std::make_unique<KeyFileStore>(std::move(path));
}

std::expected<std::optional<ProtectionKey>, SecretStoreError> MemoryKeyStore::load() {
  if (fail_with) return std::unexpected(*fail_with);
  return key;
}

// A failing save leaves both the key and the count as they were, so `saves` counts successful
// saves only.
std::expected<void, SecretStoreError> MemoryKeyStore::save(const ProtectionKey& new_key) {
  if (fail_with) return std::unexpected(*fail_with);
  key = new_key;
  ++saves;
  return {};
}

}  // namespace quorvane::platform

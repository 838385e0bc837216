// Writing the cable into the user's configuration file: read what is there,
// replace it atomically through a temporary file in the same folder, keep its
// permissions. Control code only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include <fmt/format.h>

#include "platform/files/durable_file.hpp"
#include "platform/files/file_handle.hpp"
#include "platform/files/new_file.hpp"
#include "platform/pulse/cable_config.hpp"

namespace quorvane::platform::pulse {
namespace {

namespace fs = std::filesystem;

// The file whose content is replaced, and what it holds now.
struct CurrentConfig {
  fs::path path;                       // a link's target where the link is followed
  std::optional<std::string> content;  // nullopt: nothing to keep
  std::optional<mode_t> mode;          // the permissions the new content keeps
};

std::unexpected<std::string> cannot_read(const fs::path& path, int code) {
  return std::unexpected(fmt::format("cannot read {}: {}", path.string(), os_error_text(code)));
}

std::unexpected<std::string> left_alone(std::string why) {
  return std::unexpected(std::move(why) + ": it is left as it is");
}

// `path` is a regular file and no link; the open never follows one, and a
// fifo put there meanwhile cannot make it wait.
std::expected<CurrentConfig, std::string> read_regular(const fs::path& path) {
  FileHandle fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return cannot_read(path, errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return cannot_read(path, errno);
  if (!S_ISREG(st.st_mode)) return left_alone(fmt::format("{} is not a regular file", path.string()));
  std::string content;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannot_read(path, errno);
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return CurrentConfig{path, std::move(content), st.st_mode & 07777};
}

std::expected<CurrentConfig, std::string> current_config(ServerKind kind, const fs::path& file) {
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return CurrentConfig{file, std::nullopt, std::nullopt};
    return cannot_read(file, errno);
  }
  if (S_ISLNK(st.st_mode)) {
    // The drop-in is our own file: a link at its name is replaced, never
    // followed into whatever it points at.
    if (kind == ServerKind::PipeWire) return CurrentConfig{file, std::nullopt, std::nullopt};
    // A default.pa kept elsewhere (a dotfiles link) is written where it lives,
    // but only when that is a regular file of this user's.
    std::error_code error;
    const fs::path target = fs::canonical(file, error);
    if (error) return left_alone(fmt::format("{} is a link that leads nowhere ({})", file.string(), error.message()));
    struct stat target_st{};
    if (::lstat(target.c_str(), &target_st) != 0 || !S_ISREG(target_st.st_mode) || target_st.st_uid != ::geteuid()) {
      return left_alone(
          fmt::format("{} leads to {}, which is not a regular file of this user", file.string(), target.string()));
    }
    return read_regular(target);
  }
  if (!S_ISREG(st.st_mode)) return left_alone(fmt::format("{} is not a regular file", file.string()));
  return read_regular(file);
}

std::expected<void, FileError> fill(FileHandle& fd, const std::string& content, std::optional<mode_t> mode) {
  if (auto written =
          write_all_to_file(fd.get(), std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
      !written)
    return written;
  if (::fsync(fd.get()) != 0) return std::unexpected(last_file_error());
  // Set outright: the file's own mode, not whatever the umask leaves.
  if (mode && ::fchmod(fd.get(), *mode) != 0) return std::unexpected(last_file_error());
  if (!fd.close()) return std::unexpected(last_file_error());
  return {};
}

// Replaces `path` atomically: a new file of ours beside it, renamed over it.
std::expected<void, FileError> replace_with(const fs::path& path, const std::string& content,
                                            std::optional<mode_t> mode) {
  auto temp = create_file_beside(path);
  if (!temp) return std::unexpected(temp.error());
  auto done = fill(temp->handle, content, mode);
  if (done) done = rename_durably(temp->path, path);
  if (!done) ::unlink(temp->path.c_str());  // our own file: nobody else knows its name
  return done;
}

}  // namespace

std::expected<fs::path, std::string> keep_cable(ServerKind kind, const fs::path& file) {
  auto current = current_config(kind, file);
  if (!current) return std::unexpected(current.error());
  const std::string wanted =
      kind == ServerKind::PipeWire ? pipewire_cable_drop_in() : default_pa_with_cable(current->content);
  if (current->content == wanted) return current->path;

  std::error_code error;
  fs::create_directories(current->path.parent_path(), error);
  if (error) {
    return std::unexpected(fmt::format("cannot create {}: {}", current->path.parent_path().string(), error.message()));
  }
  if (auto replaced = replace_with(current->path, wanted, current->mode); !replaced) {
    return std::unexpected(fmt::format("cannot write {}: {}", current->path.string(), replaced.error().text));
  }
  return current->path;
}

}  // namespace quorvane::platform::pulse

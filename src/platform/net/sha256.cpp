/*
 * Computes SHA-256 digests as hexadecimal text, from bytes fed in pieces or from a file. The file
 * functions check what was opened, read it piece by piece into one Sha256 and return its digest.
 * Every digest ends with a restart, so one object can hash several inputs in turn.
 */
#include "platform/net/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace quorvane::platform::net {

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
  // Serves as both first set-up and reset. It throws when OpenSSL offers no context or digest, so
  // the constructor and finish_hex can throw.
  void restart() {
    if (md == nullptr || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256 is not available");
    }
  }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) { ctx_->restart(); }
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const char> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

void Sha256::update(std::span<const unsigned char> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_->md, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xa7 becomes "a7", and 32 bytes give 64 digits.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  ctx_->restart();
  return out;
}

// The descriptor stays the caller's and must allow positioned reads; a pipe fails with an error.
std::expected<std::string, std::error_code> sha256_fd_hex(int fd) {
  constexpr size_t kPiece = 64 * 1024;
  std::vector<char> buffer(kPiece);
  Sha256 sha;
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) break;
    sha.update(std::span<const char>(buffer.data(), static_cast<size_t>(n)));
    // Advances by what was really read, so a short read loses and repeats nothing.
    offset += n;
  }
  return sha.finish_hex();
}

std::expected<std::string, std::error_code> sha256_file_hex(const std::filesystem::path& path) {
  // Non-blocking, then regular files only: a fifo would wait for a writer,
  // a device might never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat st{};
  std::expected<std::string, std::error_code> digest;
  // Asks about the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd, &st) != 0) {
    digest = std::unexpected(std::error_code(errno, std::generic_category()));
  } else if (!S_ISREG(st.st_mode)) {
    digest = std::unexpected(
        std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument));
  } else {
    digest = sha256_fd_hex(fd);
  }
  ::close(fd);
  return digest;
}

}  // namespace quorvane::platform::net

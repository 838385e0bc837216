#pragma once
// SHA-256 on OpenSSL 3 EVP, fed incrementally. Control code only.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace quorvane::platform::net {

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const char> bytes);
  void update(std::span<const unsigned char> bytes);
  // The digest as 64 lower-case hexadecimal digits; the state starts over.
  std::string finish_hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// Digest of a whole regular file (links followed), read in 64 KiB pieces
// (never held whole in memory). Anything else there (a fifo, a device) is an
// error at once.
std::expected<std::string, std::error_code> sha256_file_hex(const std::filesystem::path& path);
// Same over an open descriptor from offset 0 (positioned reads; the offset of
// the descriptor is left alone).
std::expected<std::string, std::error_code> sha256_fd_hex(int fd);

}  // namespace quorvane::platform::net

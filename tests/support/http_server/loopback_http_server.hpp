#pragma once
// Test fixture: runs server.py on a free loopback port for the life of the
// object. The server ends when this object closes its standard input, and on
// its own when the test process dies.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::test {

class LoopbackHttpServer {
 public:
  // Serves the files of `root`. With `https`, makes a self-signed certificate
  // in root/../tls-<port-less unique> and speaks TLS.
  explicit LoopbackHttpServer(std::filesystem::path root, bool https = false);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https).
  std::string base_url() const;
  std::string url(const std::string& path) const { return base_url() + "/" + path; }
  // The self-signed certificate (https only).
  std::filesystem::path certificate() const { return tls_dir_ / "cert.pem"; }

  // Every request so far: {"path", "ua", "auth"}.
  std::vector<nlohmann::json> requests() const;
  // Requests whose path (without query) equals "/" + path.
  size_t request_count(const std::string& path) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path tls_dir_;
  bool https_ = false;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvane::test

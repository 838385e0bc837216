#pragma once
// Test fixture: a minisign key pair made with the minisign program, packages
// signed with it, and an https loopback server for release descriptions.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "loopback_http_server.hpp"

namespace quorvane::platform::updater::test {

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
// Runs a shell command line made by the test itself; fails the test when it fails.
void run(const std::string& command);

struct MinisignKey {
  std::filesystem::path public_file, secret_file;
  std::string settings_text() const;  // base64 of the public-key file
};
MinisignKey make_key(const std::filesystem::path& folder, const std::string& name);
// Signs `file` into "<file>.minisig" (prehashed unless `legacy`).
std::filesystem::path sign(const MinisignKey& key, const std::filesystem::path& file,
                           const std::string& trusted_comment, bool legacy = false);
std::string base64_of_file(const std::filesystem::path& path);

}  // namespace quorvane::platform::updater::test

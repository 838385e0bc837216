/*
 * Helpers that drive the minisign program through the shell and move files in and out of strings.
 * make_key creates a key pair, sign writes a signature beside the signed file, and base64_of_file
 * and settings_text encode the results in the form the updater's settings and release descriptions
 * carry.
 */
#include "updater_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/secret_store/key_codec.hpp"

namespace quorvane::platform::updater::test {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed before the function returns and a
  // following command sees all of it.
  std::ofstream(path, std::ios::binary) << text;
}

void run(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  // ASSERT_EQ needs a void function and returns from this one only; the caller goes on after a
  // failed command.
  ASSERT_EQ(status, 0) << command;
}

std::string MinisignKey::settings_text() const {
  auto text = read_text(public_file);
  return base64_encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

MinisignKey make_key(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  MinisignKey key{folder / (name + ".pub"), folder / (name + ".key")};
  // -W makes a key without a password, so no prompt can stall the test. The paths are in single
  // quotes, so they must not contain one.
  run("minisign -G -W -f -p '" + key.public_file.string() + "' -s '" + key.secret_file.string() + "'");
  return key;
}

std::filesystem::path sign(const MinisignKey& key, const std::filesystem::path& file,
                           const std::string& trusted_comment, bool legacy) {
  auto signature = file;
  // += appends to the file name itself: package.tar.gz becomes package.tar.gz.minisig, where /=
  // would name a child of it.
  signature += ".minisig";
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + key.secret_file.string() + "' -m '" +
      file.string() + "' -x '" + signature.string() + "' -t '" + trusted_comment + "'");
  return signature;
}

std::string base64_of_file(const std::filesystem::path& path) {
  auto text = read_text(path);
  return base64_encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace quorvane::platform::updater::test

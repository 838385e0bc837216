/*
 * Holds the signature verifier to files made by the minisign program itself. The fixture makes two
 * key pairs and a package in a temporary folder. Each test signs the package, then passes a public
 * key, the signature text and the package bytes to verify_minisign. The first test leaves them as
 * they were made, in both signature modes and both text forms; the second damages one input at a
 * time and expects a refusal.
 */
#include "platform/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "updater_fixture.hpp"

namespace quorvane::platform::updater {
namespace {

using namespace test;

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class MinisignTest : public ::testing::Test {
 protected:
  // Declared first because the initialisers below use temp.path(), and members are initialised in
  // declaration order.
  quorvane::test::TempDir temp;
  MinisignKey key = make_key(temp.path() / "keys", "release");
  MinisignKey other = make_key(temp.path() / "keys", "other");
  std::filesystem::path package = temp.path() / "package.tar.gz";
  std::string content = std::string(100000, 'p') + "end";

  void SetUp() override { write_text(package, content); }
  MinisignPublicKey public_key() { return parse_public_key(key.settings_text()).value(); }
};

TEST_F(MinisignTest, SignaturesMadeByMinisignAreAccepted) {
  for (bool legacy : {false, true}) {
    auto signature = read_text(sign(key, package, "timestamp:1 file:package.tar.gz", legacy));
    // The signature file's text as it is and base64 of it (as a release carries it).
    for (const auto& form : {signature, base64_of_file(package.string() + ".minisig")}) {
      auto verified = verify_minisign(public_key(), form, bytes_of(content));
      ASSERT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error().text;
      EXPECT_EQ(verified->prehashed, !legacy);
      EXPECT_EQ(verified->trusted_comment, "timestamp:1 file:package.tar.gz");
      // The trusted comment alone holds without the package.
      EXPECT_EQ(read_trusted_comment(public_key(), form).value_or(""), "timestamp:1 file:package.tar.gz");
    }
  }
  // The bare key line is accepted as well as the settings' base64 form.
  auto key_line = read_text(key.public_file).substr(read_text(key.public_file).find('\n') + 1);
  EXPECT_TRUE(parse_public_key(key_line));
}

TEST_F(MinisignTest, AlteredPackagesSignaturesAndKeysAreRefused) {
  for (bool legacy : {false, true}) {
    auto signature = read_text(sign(key, package, "trusted one", legacy));
    // The four lines of a signature file: untrusted comment, signature, trusted comment, and the
    // signature that covers the trusted comment. getline drops the newlines and join puts them
    // back, so a rebuilt text differs only in the line a case replaces.
    auto lines = [&] {
      std::vector<std::string> out;
      std::stringstream in(signature);
      for (std::string line; std::getline(in, line);) out.push_back(line);
      return out;
    }();
    auto join = [](const std::vector<std::string>& parts) {
      std::string text;
      for (const auto& part : parts) text += part + "\n";
      return text;
    };

    auto flipped = bytes_of(content);
    // One bit of one byte changes and the length stays the same, so only the signature over the
    // content can tell.
    flipped[5000] ^= 0x20;
    auto verified = verify_minisign(public_key(), signature, flipped);
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().text.find("does not match"), std::string::npos);

    auto altered_comment = lines;
    altered_comment[2] = "trusted comment: trusted two";
    verified = verify_minisign(public_key(), join(altered_comment), bytes_of(content));
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().text.find("trusted comment"), std::string::npos);
    EXPECT_FALSE(read_trusted_comment(public_key(), join(altered_comment)));

    auto other_key = parse_public_key(other.settings_text()).value();
    verified = verify_minisign(other_key, signature, bytes_of(content));
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().text.find("another key"), std::string::npos);
    EXPECT_FALSE(read_trusted_comment(other_key, signature));

    // The right key id over another key's signature bytes still fails.
    auto forged_key = other_key;
    // Gets past the key id comparison that produced the "another key" error above, so the
    // signature check itself has to refuse.
    forged_key.key_id = public_key().key_id;
    EXPECT_FALSE(verify_minisign(forged_key, signature, bytes_of(content)));

    // In order: no text, a lone comment line, a signature line that is too short, a comment
    // signature that is too short, and a third line without the trusted comment prefix.
    for (const auto& broken :
         {std::string(), std::string("untrusted comment: x\n"), join({lines[0], "AAAA", lines[2], lines[3]}),
          join({lines[0], lines[1], lines[2], "AAAA"}), join({lines[0], lines[1], "no comment", lines[3]})})
      EXPECT_FALSE(verify_minisign(public_key(), broken, bytes_of(content))) << broken;
  }
  for (const char* bad_key : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKQUFBQQo=", "RWQAAAA"})
    EXPECT_FALSE(parse_public_key(bad_key)) << bad_key;
}

}  // namespace
}  // namespace quorvane::platform::updater

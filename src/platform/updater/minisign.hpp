#pragma once
// Verification of minisign signatures (Ed25519) on OpenSSL: the legacy form
// (signature over the file) and the prehashed form (over the file's
// BLAKE2b-512), both with the global signature over the trusted comment.
// The public key is configuration: the base64 text of a whole public-key file
// (comment line and key line), as the updater settings hold it.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::platform::updater {

struct SignatureError {
  std::string text;  // display text: "signature check failed: ..."
};

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// From the settings' base64 text of a public-key file, or from the bare key
// line ("RWQ...").
std::expected<MinisignPublicKey, SignatureError> parse_public_key(std::string_view text);

struct VerifiedSignature {
  std::string trusted_comment;
  bool prehashed = false;
};

// `signature` is the signature file's text, or base64 of that text (as the
// release description carries it). Succeeds only when the key id matches,
// the signature over `data` holds and the trusted comment's signature holds.
std::expected<VerifiedSignature, SignatureError> verify_minisign(const MinisignPublicKey& key,
                                                                 std::string_view signature,
                                                                 std::span<const uint8_t> data);

// The trusted comment of `signature`, once the key id matches and the
// comment's own signature holds; the data is not needed for that.
std::expected<std::string, SignatureError> read_trusted_comment(const MinisignPublicKey& key,
                                                                std::string_view signature);

}  // namespace quorvane::platform::updater

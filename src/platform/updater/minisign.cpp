/*
 * Checks minisign signatures with Ed25519 from OpenSSL. parse_public_key yields a key id and the
 * raw key; read_signature takes a signature file apart, compares the key id and verifies the
 * signature over the trusted comment. Both public entry points for signatures go through it:
 * read_trusted_comment stops there, without having seen the data, while verify_minisign goes on to
 * check the data itself. Only success of verify_minisign therefore says anything about the data.
 */
#include "platform/updater/minisign.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "platform/secret_store/key_codec.hpp"

namespace quorvane::platform::updater {

namespace {

SignatureError failed(const std::string& why) { return {"signature check failed: " + why}; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The lines are views into text and share its lifetime. A final line break adds no empty line:
// "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_verify(const std::array<uint8_t, 32>& key, std::span<const uint8_t> signature,
                    std::span<const uint8_t> message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx || signature.size() != 64) return false;
  // No digest is named because Ed25519 hashes internally, which is also why the message is passed
  // in one call. A library failure and a mismatch both come out as false.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::optional<std::array<uint8_t, 64>> blake2b512(std::span<const uint8_t> data) {
  std::array<uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 || length != 64)
    return std::nullopt;
  return digest;
}

}  // namespace

std::expected<MinisignPublicKey, SignatureError> parse_public_key(std::string_view text) {
  text = trim(text);
  std::string_view key_line = text;
  // Declared outside the branch because key_line may point into it until the decode below.
  std::string file_text;
  // A bare key starts with the bytes 'E' and 'd', 0x45 0x64, whose base64 begins with "RW", so
  // these two characters tell it from the encoded file.
  if (!text.starts_with("RW")) {
    // The settings' form: base64 of the whole public-key file.
    auto decoded = base64_decode(text);
    if (!decoded) return std::unexpected(failed("the configured public key is not base64"));
    file_text.assign(decoded->begin(), decoded->end());
    auto lines = lines_of(file_text);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
      return std::unexpected(failed("the configured public key is not a minisign public key"));
    key_line = trim(lines[1]);
  }
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which gives the copy offsets 2 and
  // 10 below.
  auto bytes = base64_decode(key_line);
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected(failed("the configured public key is not an Ed25519 minisign key"));
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

namespace {

// A signature file taken apart, with its trusted comment's signature checked:
// what remains is to check the signature over the data.
struct SignatureParts {
  bool prehashed = false;
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
};

std::expected<SignatureParts, SignatureError> read_signature(const MinisignPublicKey& key, std::string_view signature) {
  // An owned copy, since it may be replaced by its decoded form; the lines and the comment below
  // point into it.
  std::string text(trim(signature));
  if (!text.starts_with("untrusted comment:")) {
    auto decoded = base64_decode(text);
    if (!decoded) return std::unexpected(failed("the signature is neither a signature file nor base64 of one"));
    text.assign(decoded->begin(), decoded->end());
  }
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
    return std::unexpected(failed("malformed signature file"));
  // The 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  auto signature_bytes = base64_decode(trim(lines[1]));
  if (!signature_bytes || signature_bytes->size() != 74) return std::unexpected(failed("malformed signature line"));
  const auto& sig = *signature_bytes;
  SignatureParts parts;
  // With 'Ed' the signature covers the data itself, with 'ED' its BLAKE2b-512 digest;
  // verify_minisign uses the flag to choose.
  if (sig[0] == 'E' && sig[1] == 'd') {
    parts.prehashed = false;
  } else if (sig[0] == 'E' && sig[1] == 'D') {
    parts.prehashed = true;
  } else {
    return std::unexpected(failed("unsupported signature algorithm"));
  }
  // Compared before any verification so that a different key gets its own message. The id is only
  // a label; the proof comes from the signatures.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig.begin() + 2))
    return std::unexpected(failed("the package was signed with another key"));
  std::copy_n(sig.begin() + 10, 64, parts.signature.begin());

  // Not trimmed: the comment is signed byte for byte, so a trailing space belongs to it.
  std::string_view comment = lines[2].substr(std::string_view("trusted comment: ").size());
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != 64) return std::unexpected(failed("malformed trusted comment signature"));
  // The signed message is the 64 signature bytes followed by the comment, which ties the comment
  // to this signature: one copied from another signature file fails here.
  std::vector<uint8_t> signed_comment(parts.signature.begin(), parts.signature.end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (!ed25519_verify(key.key, *global, signed_comment))
    return std::unexpected(failed("the trusted comment was altered"));
  parts.trusted_comment = std::string(comment);
  return parts;
}

}  // namespace

std::expected<std::string, SignatureError> read_trusted_comment(const MinisignPublicKey& key,
                                                                std::string_view signature) {
  auto parts = read_signature(key, signature);
  if (!parts) return std::unexpected(parts.error());
  return std::move(parts->trusted_comment);
}

std::expected<VerifiedSignature, SignatureError> verify_minisign(const MinisignPublicKey& key,
                                                                 std::string_view signature,
                                                                 std::span<const uint8_t> data) {
  auto parts = read_signature(key, signature);
  if (!parts) return std::unexpected(parts.error());
  bool valid;
  if (parts->prehashed) {
    // The signed message is the 64-byte digest, however large the data is.
    auto digest = blake2b512(data);
    if (!digest) return std::unexpected(failed("BLAKE2b-512 unavailable"));
    valid = ed25519_verify(key.key, parts->signature, *digest);
  } else {
    valid = ed25519_verify(key.key, parts->signature, data);
  }
  if (!valid) return std::unexpected(failed("the package does not match its signature"));
  return VerifiedSignature{std::move(parts->trusted_comment), parts->prehashed};
}

}  // namespace quorvane::platform::updater

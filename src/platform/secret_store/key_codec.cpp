/*
 * Converts bytes to padded base64 and back, accepting exactly one text for each byte sequence. The
 * key functions add the fixed key length on top. decode_key wipes its decoded bytes whether it
 * accepts them or not.
 */
#include "platform/secret_store/key_codec.hpp"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace quorvane::platform {

std::string base64_encode(std::span<const uint8_t> bytes) {
  // Four characters for each started group of three bytes: 32 bytes give 4 * (34 / 3) = 44.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(std::max(written, 0)));
  return text;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  if (text.empty()) return std::vector<uint8_t>{};
  if (text.size() % 4 != 0 || text.size() > (1u << 30)) return std::nullopt;
  std::vector<uint8_t> bytes(text.size() / 4 * 3);
  int written =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: 44 characters give 33, less one for the single
  // '='.
  size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  bytes.resize(static_cast<size_t>(written) - padding);
  // "QR==" decodes to the same byte as "QQ==" but encodes back to "QQ==", so it is refused.
  if (base64_encode(bytes) != text) return std::nullopt;  // refuses stray characters and odd padding
  return bytes;
}

std::string encode_key(const ProtectionKey& key) { return base64_encode(key); }

std::optional<ProtectionKey> decode_key(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes || bytes->size() != kProtectionKeyBytes) {
    if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
    return std::nullopt;
  }
  ProtectionKey key;
  std::ranges::copy(*bytes, key.begin());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

}  // namespace quorvane::platform

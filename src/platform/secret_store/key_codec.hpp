#pragma once
// Base64 (RFC 4648, padded) of keys and protected records, on OpenSSL.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_store/key_store.hpp"

namespace quorvane::platform {

std::string base64_encode(std::span<const uint8_t> bytes);
// None unless `text` is canonical padded base64.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

std::string encode_key(const ProtectionKey& key);
std::optional<ProtectionKey> decode_key(std::string_view text);

}  // namespace quorvane::platform

#pragma once
// Protection of small records at rest (the stored sign-in record): AES-256-GCM
// under a random per-user key held by a KeyStore. A protected text is
// "vmprot1:" followed by base64 of nonce (12 bytes), cipher text and tag
// (16 bytes); the prefix is also authenticated, so a record cannot be moved
// to another format version unnoticed.
// Neither the key nor a clear or protected text ever reaches a log line or an
// error text. Control code only; not thread-safe (one owner).
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store/key_store.hpp"

namespace quorvane::platform {

inline constexpr std::string_view kProtectedPrefix = "vmprot1:";

class RecordProtector {
 public:
  // Uses `primary`; when it is Unavailable, `fallback` (if any) with a logged
  // warning. The key is created at the first protect.
  RecordProtector(std::unique_ptr<KeyStore> primary, std::unique_ptr<KeyStore> fallback);

  std::expected<std::string, SecretStoreError> protect(std::string_view clear);
  std::expected<std::string, SecretStoreError> unprotect(std::string_view stored);

 private:
  std::expected<std::optional<ProtectionKey>, SecretStoreError> load_key();
  std::expected<ProtectionKey, SecretStoreError> load_or_create_key();
  KeyStore* store();

  std::unique_ptr<KeyStore> primary_;
  std::unique_ptr<KeyStore> fallback_;
  bool use_fallback_ = false;
  std::optional<ProtectionKey> key_;  // cached after the first load
};

// The application's protector: the keyring, else the key file
// "<data folder>/protection.key".
std::unique_ptr<RecordProtector> make_app_record_protector(const std::filesystem::path& data_dir);

// Display text of an error ("protection key storage failed: ...").
std::string to_display(const SecretStoreError& error);

}  // namespace quorvane::platform

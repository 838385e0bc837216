#pragma once
// Where the per-user protection key lives. The Linux store keeps it in the
// user's keyring (Secret Service through libsecret); where no keyring runs,
// a key file readable only by the user; tests use the in-memory store.
// Control code only; calls may block on the session bus.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorvane::platform {

inline constexpr size_t kProtectionKeyBytes = 32;
using ProtectionKey = std::array<uint8_t, kProtectionKeyBytes>;

struct SecretStoreError {
  enum class Kind {
    Unavailable,  // no keyring answers (no session bus, no Secret Service)
    Storage,      // the keyring or key file failed or holds a damaged key
    KeyMissing,   // a record was protected but its key is gone
    Damaged,      // the stored record was altered or is not a protected record
    Crypto,       // the cipher itself failed
  };
  Kind kind;
  std::string text;  // display text; never holds a key or a protected text
};

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The stored key, or none when none was stored yet.
  virtual std::expected<std::optional<ProtectionKey>, SecretStoreError> load() = 0;
  virtual std::expected<void, SecretStoreError> save(const ProtectionKey& key) = 0;
  // "keyring" or "key file <path>", for log lines.
  virtual std::string describe() const = 0;
};

// The user's keyring through the Secret Service; every call fails with
// Unavailable when no service answers.
std::unique_ptr<KeyStore> make_keyring_key_store();

// A file of the raw key, created with mode 0600 in a folder of mode 0700; a
// file that others can read or write is refused.
std::unique_ptr<KeyStore> make_key_file_store(std::filesystem::path path);

// Tests: a key kept in memory; `fail_with` makes every call fail.
class MemoryKeyStore final : public KeyStore {
 public:
  std::optional<ProtectionKey> key;
  std::optional<SecretStoreError> fail_with;
  int saves = 0;
  std::expected<std::optional<ProtectionKey>, SecretStoreError> load() override;
  std::expected<void, SecretStoreError> save(const ProtectionKey& key) override;
  std::string describe() const override { return "memory"; }
};

}  // namespace quorvane::platform

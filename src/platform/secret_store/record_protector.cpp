/*
 * Encrypts small records with AES-256-GCM into printable text and turns them back, under one key
 * taken from one of two key stores. Both directions fetch the key through load_key, which picks
 * the store and caches the key; only protect may go on to create one, since a new key could not
 * open an old record. Sealed bytes are laid out as nonce, cipher text and tag, and both sides work
 * out their offsets from the same two constants. Failures come back as SecretStoreError values
 * whose kind the caller can branch on.
 */
#include "platform/secret_store/record_protector.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/diag.hpp"
#include "platform/secret_store/key_codec.hpp"

namespace quorvane::platform {

namespace {

// 12 bytes is the default IV length of GCM in OpenSSL, so neither direction sets a length on the
// context.
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// Records are small (a sign-in record is a few KiB); anything far larger is
// not ours and is refused before decoding.
constexpr size_t kMaxStoredChars = 1 << 20;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

SecretStoreError crypto_error(const char* what) {
  return {SecretStoreError::Kind::Crypto, std::string("cipher failed: ") + what};
}
SecretStoreError damaged() {
  return {SecretStoreError::Kind::Damaged,
          "the protected record was altered or was not protected with this user's key"};
}

const auto* aad() { return reinterpret_cast<const unsigned char*>(kProtectedPrefix.data()); }

}  // namespace

std::string to_display(const SecretStoreError& error) { return error.text; }

RecordProtector::RecordProtector(std::unique_ptr<KeyStore> primary, std::unique_ptr<KeyStore> fallback)
    : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

// Meaningful only after load_key has run, because use_fallback_ is decided there. The flag is set
// only behind a check that fallback_ exists.
KeyStore* RecordProtector::store() { return use_fallback_ ? fallback_.get() : primary_.get(); }

// An empty optional means that the store answered but holds no key, which is not an error. That
// result is not cached: key_ stays empty, so the next call asks the stores again.
std::expected<std::optional<ProtectionKey>, SecretStoreError> RecordProtector::load_key() {
  if (key_) return key_;
  auto loaded = primary_->load();
  if (!loaded && loaded.error().kind == SecretStoreError::Kind::Unavailable && fallback_) {
    diag::linef("[quorvane] no keyring answers ({}); the sign-in protection key is kept in {} instead",
                loaded.error().text, fallback_->describe());
    use_fallback_ = true;
    loaded = fallback_->load();
  } else if (loaded && !*loaded && fallback_) {
    // A key made while no keyring ran stays in use once a keyring appears.
    if (auto earlier = fallback_->load(); earlier && *earlier) {
      use_fallback_ = true;
      loaded = earlier;
    }
  }
  if (!loaded) return std::unexpected(loaded.error());
  key_ = *loaded;
  return key_;
}

std::expected<ProtectionKey, SecretStoreError> RecordProtector::load_or_create_key() {
  auto loaded = load_key();
  if (!loaded) return std::unexpected(loaded.error());
  if (*loaded) return **loaded;
  ProtectionKey key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
    return std::unexpected(crypto_error("no random bytes"));
  // Saved before it is cached or used: if the save fails, no record gets encrypted under a key
  // that would be lost at exit.
  if (auto saved = store()->save(key); !saved) {
    OPENSSL_cleanse(key.data(), key.size());
    return std::unexpected(saved.error());
  }
  key_ = key;
  OPENSSL_cleanse(key.data(), key.size());
  return *key_;
}

std::expected<std::string, SecretStoreError> RecordProtector::protect(std::string_view clear) {
  // Half the limit leaves room for base64 growth: 524288 clear bytes become 524316 sealed, then
  // 699088 characters of base64 plus 8 of prefix, still below the 1048576 that unprotect accepts.
  if (clear.size() > kMaxStoredChars / 2)
    return std::unexpected(SecretStoreError{SecretStoreError::Kind::Crypto, "record too large to protect"});
  auto key = load_or_create_key();
  if (!key) return std::unexpected(key.error());
  std::vector<uint8_t> sealed(kNonceBytes + clear.size() + kTagBytes);
  // A fresh nonce for each call, since GCM must not see the same nonce twice under one key.
  if (RAND_bytes(sealed.data(), kNonceBytes) != 1) return std::unexpected(crypto_error("no random bytes"));
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  uint8_t* body = sealed.data() + kNonceBytes;
  // A null output buffer feeds the prefix in as authenticated data only. The tag exists only after
  // the final step, so it is fetched last, into the 16 bytes behind the cipher text.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), sealed.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad(), static_cast<int>(kProtectedPrefix.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), body, &length, reinterpret_cast<const unsigned char*>(clear.data()),
                              static_cast<int>(clear.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), body + length, &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), body + clear.size()) == 1;
  if (!ok) return std::unexpected(crypto_error("encryption"));
  return std::string(kProtectedPrefix) + base64_encode(sealed);
}

std::expected<std::string, SecretStoreError> RecordProtector::unprotect(std::string_view stored) {
  if (!stored.starts_with(kProtectedPrefix) || stored.size() > kMaxStoredChars) return std::unexpected(damaged());
  auto sealed = base64_decode(stored.substr(kProtectedPrefix.size()));
  // Exactly 28 bytes is an empty record; fewer would make the subtraction for body_size wrap
  // around.
  if (!sealed || sealed->size() < kNonceBytes + kTagBytes) return std::unexpected(damaged());
  auto key = load_key();
  if (!key) return std::unexpected(key.error());
  if (!*key)
    return std::unexpected(
        SecretStoreError{SecretStoreError::Kind::KeyMissing, "the protection key of this record is gone"});
  size_t body_size = sealed->size() - kNonceBytes - kTagBytes;
  uint8_t* body = sealed->data() + kNonceBytes;
  std::string clear(body_size, '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int length = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, (*key)->data(), sealed->data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad(), static_cast<int>(kProtectedPrefix.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()), &length, body,
                              static_cast<int>(body_size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), body + body_size) == 1;
  // The tag is compared here, so until this succeeds the bytes in clear are unverified; on failure
  // they are wiped rather than returned.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()) + length, &length) == 1;
  if (!ok) {
    OPENSSL_cleanse(clear.data(), clear.size());
    return std::unexpected(damaged());
  }
  return clear;
}

std::unique_ptr<RecordProtector> make_app_record_protector(const std::filesystem::path& data_dir) {
  return std::make_unique<RecordProtector>(make_keyring_key_store(), make_key_file_store(data_dir / "protection.key"));
}

}  // namespace quorvane::platform

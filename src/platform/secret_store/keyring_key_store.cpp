// The protection key in the user's keyring through libsecret. The key is kept
// as base64 text (the Secret Service stores texts).
#include <libsecret/secret.h>

#include <openssl/crypto.h>

#include "platform/secret_store/key_codec.hpp"
#include "platform/secret_store/key_store.hpp"

namespace quorvane::platform {

namespace {

// The schema name and the attribute are what a lookup matches, so changing either leaves keys
// already stored unfound. The entry with the null name ends the attribute list. The object is
// static, so the returned pointer stays valid for the whole run.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.quorvane.desktop.ProtectionKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// load() and save() must pass the same value, or a saved key is not found again.
constexpr const char* kPurpose = "sign-in record";

// No session bus (nor a way to start one) or no Secret Service on it: the
// keyring does not run.
bool keyring_absent(const GError* error) {
  if (error->domain == G_SPAWN_ERROR) return true;  // bus autolaunch (dbus-launch) failed
  // D-Bus errors outside this list, such as a denied access, come from a bus that does answer and
  // so count as storage failures.
  if (error->domain == G_DBUS_ERROR)
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NO_SERVER ||
           error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED || error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED ||
           error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER || error->code == G_DBUS_ERROR_FILE_NOT_FOUND;
  return error->domain == G_IO_ERROR &&
         (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_FAILED ||
          error->code == G_IO_ERROR_NOT_SUPPORTED || error->code == G_IO_ERROR_CONNECTION_REFUSED);
}

// Takes ownership of `error`: the kind and the message are read first, then it is freed, so
// callers must not touch it afterwards.
SecretStoreError keyring_error(GError* error, const char* what) {
  SecretStoreError result{keyring_absent(error) ? SecretStoreError::Kind::Unavailable : SecretStoreError::Kind::Storage,
                          std::string("keyring ") + what + " failed: " + error->message};
  g_error_free(error);
  return result;
}

class KeyringKeyStore final : public KeyStore {
 public:
  std::expected<std::optional<ProtectionKey>, SecretStoreError> load() override {
    GError* error = nullptr;
    // The attributes are name and value pairs, and the closing nullptr ends them; without it the
    // call would read past its arguments.
    gchar* text = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
    if (error) return std::unexpected(keyring_error(error, "lookup"));
    // Null without an error means that no item matched: no key was stored yet.
    if (!text) return std::optional<ProtectionKey>{};
    auto key = decode_key(text);
    // Frees the text with libsecret's own function, which also wipes it, and does so before the
    // check so that a damaged key is released too.
    secret_password_free(text);
    if (!key)
      return std::unexpected(
          SecretStoreError{SecretStoreError::Kind::Storage, "the keyring holds a damaged protection key"});
    return std::optional<ProtectionKey>{*key};
  }

  std::expected<void, SecretStoreError> save(const ProtectionKey& key) override {
    std::string text = encode_key(key);
    GError* error = nullptr;
    // Replaces an item that has the same attributes, so repeated saves keep one key. The label is
    // only for display and plays no part in the lookup.
    gboolean stored =
        secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Velmorra sign-in protection key",
                                   text.c_str(), nullptr, &error, "purpose", kPurpose, nullptr);
    // Comes before both error returns, so the encoded key is wiped however the store ended.
    OPENSSL_cleanse(text.data(), text.size());
    if (error) return std::unexpected(keyring_error(error, "store"));
    if (!stored) return std::unexpected(SecretStoreError{SecretStoreError::Kind::Storage, "keyring store failed"});
    return {};
  }

  std::string describe() const override { return "keyring"; }
};

}  // namespace

std::unique_ptr<KeyStore> make_keyring_key_store() { return std::make_unique<KeyringKeyStore>(); }

}  // namespace quorvane::platform

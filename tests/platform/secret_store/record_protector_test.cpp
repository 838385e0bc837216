/*
 * Drives RecordProtector over in-memory, key-file and keyring stores, from plain round trips to a
 * live Secret Service session. Protectors take a primary key store and, optionally, a fallback;
 * the tests make the stores fail, stay empty or hold a key, then check the resulting record or
 * error kind. Several tests build a second protector over the same stored key, which stands for a
 * later run of the program. Error texts and log lines are searched as well, so that no part of a
 * record or key shows up in them.
 */
#include "platform/secret_store/record_protector.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/diag.hpp"
#include "diag_lines.hpp"
#include "loopback_http_server.hpp"
#include "platform/secret_store/key_codec.hpp"

namespace quorvane::platform {
namespace {

using quorvane::testing::DiagLines;

// The tests look for pieces of this text, such as r-secret, where they must not appear. If the
// refresh token changes, change those searches too, or they pass without checking anything.
const std::string kRecord =
    R"({"accessToken":"aaa.bbb.ccc","refreshToken":"r-secret-123","expiresAt":1700000000,"claims":{"email":"a@b.c"}})";

// The protector owns the store; the raw pointer only lets a test look at the key and the save
// count, and is valid as long as the protector lives.
struct Memory {
  MemoryKeyStore* store;
  std::unique_ptr<RecordProtector> protector;
};

// The raw pointer has to be taken before the move, which leaves the unique_ptr null. The nullptr
// argument means there is no fallback store.
Memory memory_protector() {
  auto store = std::make_unique<MemoryKeyStore>();
  auto* raw = store.get();
  return {raw, std::make_unique<RecordProtector>(std::move(store), nullptr)};
}

TEST(RecordProtector, RoundTripMakesTheKeyOnceAndHidesTheRecord) {
  auto [store, protector] = memory_protector();
  auto first = protector->protect(kRecord);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_TRUE(first->starts_with(kProtectedPrefix));
  EXPECT_EQ(first->find("r-secret-123"), std::string::npos);
  auto second = protector->protect(kRecord);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second) << "a fresh nonce per record";
  // Two protect calls and one save: the second call reused the key that the first one made, so the
  // two texts differ although record and key are the same.
  EXPECT_EQ(store->saves, 1);

  for (const auto& stored : {*first, *second}) {
    auto clear = protector->unprotect(stored);
    ASSERT_TRUE(clear) << clear.error().text;
    EXPECT_EQ(*clear, kRecord);
  }
  // An empty record round-trips too.
  auto empty = protector->protect("");
  ASSERT_TRUE(empty);
  // The fallback value is "x" because a failed unprotect would otherwise look just like the
  // expected empty record.
  EXPECT_EQ(protector->unprotect(*empty).value_or("x"), "");
}

TEST(RecordProtector, AnotherProtectorWithTheSameStoredKeyReadsTheRecord) {
  auto [store, protector] = memory_protector();
  auto stored = protector->protect(kRecord);
  ASSERT_TRUE(stored);
  auto again = std::make_unique<MemoryKeyStore>();
  // Only the key is carried over to a separate store, so reading the record cannot depend on
  // anything the first protector kept in memory.
  again->key = store->key;
  RecordProtector later(std::move(again), nullptr);
  EXPECT_EQ(later.unprotect(*stored).value_or(""), kRecord);
}

TEST(RecordProtector, TamperedOrForeignRecordsFailWithoutShowingThem) {
  auto [store, protector] = memory_protector();
  auto stored = protector->protect(kRecord);
  ASSERT_TRUE(stored);
  auto payload = base64_decode(std::string_view(*stored).substr(kProtectedPrefix.size()));
  ASSERT_TRUE(payload);

  // Puts the prefix back and encodes the bytes again, so that a changed payload is still
  // well-formed text and gets past the prefix and base64 steps.
  auto reencode = [&](std::vector<uint8_t> bytes) { return std::string(kProtectedPrefix) + base64_encode(bytes); };
  std::vector<std::pair<std::string, std::string>> cases;
  // One bit is flipped at the start, at offset 12, in the middle and in the last byte, each in a
  // fresh copy, so that every case has exactly one change.
  for (size_t at : {size_t{0}, size_t{12}, payload->size() / 2, payload->size() - 1}) {
    auto bytes = *payload;
    bytes[at] ^= 0x01;
    cases.emplace_back("flipped byte " + std::to_string(at), reencode(bytes));
  }
  auto cut = *payload;
  cut.pop_back();
  cases.emplace_back("cut tag", reencode(cut));
  cases.emplace_back("too short", reencode({1, 2, 3}));
  cases.emplace_back("clear record", kRecord);
  // The payload stays intact here and only the text in front of it changes, so the prefix alone
  // must be enough to refuse the record.
  cases.emplace_back("other version", "vmprot2:" + stored->substr(kProtectedPrefix.size()));
  cases.emplace_back("not base64", std::string(kProtectedPrefix) + "@@@@");
  cases.emplace_back("empty", "");

  for (const auto& [name, text] : cases) {
    auto clear = protector->unprotect(text);
    ASSERT_FALSE(clear) << name;
    EXPECT_EQ(clear.error().kind, SecretStoreError::Kind::Damaged) << name;
    EXPECT_EQ(clear.error().text.find("r-secret"), std::string::npos) << name;
    // The error may not quote the start of its input either. Searching for an empty string would
    // succeed at position 0 and fail the check, so the empty case looks for a byte that no message
    // contains.
    EXPECT_EQ(clear.error().text.find(text.empty() ? "\x01" : text.substr(0, 12)), std::string::npos) << name;
  }

  // A different key refuses the record.
  auto other = std::make_unique<MemoryKeyStore>();
  other->key = ProtectionKey{};
  RecordProtector stranger(std::move(other), nullptr);
  // A key is present but does not fit, which counts as Damaged; KeyMissing is for a store that
  // holds no key at all.
  auto foreign = stranger.unprotect(*stored);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind, SecretStoreError::Kind::Damaged);
}

TEST(RecordProtector, MissingKeyAndStoreFailuresAreErrorsAndMakeNoKey) {
  auto [store, protector] = memory_protector();
  auto stored = protector->protect(kRecord);
  ASSERT_TRUE(stored);

  RecordProtector empty(std::make_unique<MemoryKeyStore>(), nullptr);
  // Reading must not make a key: a new one could not open a record that was protected with
  // another.
  auto missing = empty.unprotect(*stored);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SecretStoreError::Kind::KeyMissing);

  auto broken = std::make_unique<MemoryKeyStore>();
  broken->fail_with = SecretStoreError{SecretStoreError::Kind::Storage, "keyring store failed: locked"};
  // Kept so that the failure can be swapped later and the key inspected while the protector owns
  // the store.
  auto* raw = broken.get();
  RecordProtector failing(std::move(broken), nullptr);
  auto refused = failing.protect(kRecord);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SecretStoreError::Kind::Storage);
  // The refused protect left no key behind in the store.
  EXPECT_FALSE(raw->key.has_value());
  // Unavailable without a fallback is an error too, never a clear record.
  raw->fail_with = SecretStoreError{SecretStoreError::Kind::Unavailable, "keyring lookup failed: no bus"};
  EXPECT_FALSE(failing.protect(kRecord));
}

// Each test gets a fixture of its own, and so a fresh folder.
class KeyFileTest : public ::testing::Test {
 protected:
  test::TempDir temp;
  // The data folder does not exist at first, so a store that saves here has to create it as well
  // as the file.
  std::filesystem::path key_path() const { return temp.path() / "data" / "protection.key"; }
};

TEST_F(KeyFileTest, WithoutKeyringTheKeyFileIsMadeForTheUserOnlyAndWarned) {
  // Made before the protector so that it is already there when the warning is logged.
  DiagLines diag_lines;
  auto keyring = std::make_unique<MemoryKeyStore>();
  keyring->fail_with = SecretStoreError{SecretStoreError::Kind::Unavailable, "keyring lookup failed: no bus"};
  RecordProtector protector(std::move(keyring), make_key_file_store(key_path()));
  auto stored = protector.protect(kRecord);
  ASSERT_TRUE(stored) << stored.error().text;

  struct stat info{};
  ASSERT_EQ(::stat(key_path().c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: 0600 for the file
  // here, 0700 for its folder below.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key_path().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  auto lines = diag_lines.all();
  EXPECT_NE(lines.find("no keyring answers"), std::string::npos) << lines;
  EXPECT_NE(lines.find(key_path().string()), std::string::npos) << lines;

  // A later run without keyring reads the record with the same file.
  auto keyring_again = std::make_unique<MemoryKeyStore>();
  keyring_again->fail_with = SecretStoreError{SecretStoreError::Kind::Unavailable, "no bus"};
  RecordProtector later(std::move(keyring_again), make_key_file_store(key_path()));
  EXPECT_EQ(later.unprotect(*stored).value_or(""), kRecord);
  // And so does a run where a keyring has appeared meanwhile (empty keyring).
  RecordProtector with_keyring(std::make_unique<MemoryKeyStore>(), make_key_file_store(key_path()));
  EXPECT_EQ(with_keyring.unprotect(*stored).value_or(""), kRecord);

  EXPECT_EQ(diag_lines.all().find("r-secret"), std::string::npos);
  // load gives a result that holds an optional key: value() unwraps the result and the star the
  // optional. The log is then searched for the key's text form.
  auto key_text = encode_key(*make_key_file_store(key_path())->load().value());
  EXPECT_EQ(diag_lines.all().find(key_text), std::string::npos);
}

TEST_F(KeyFileTest, AKeyFileOthersCanReadIsRefused) {
  auto store = make_key_file_store(key_path());
  ASSERT_TRUE(store->save(ProtectionKey{}));
  // 0644 adds read permission for group and others to a file that was otherwise saved properly, so
  // the mode alone causes the refusal.
  ASSERT_EQ(::chmod(key_path().c_str(), 0644), 0);
  auto loaded = store->load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, SecretStoreError::Kind::Storage);
  EXPECT_NE(loaded.error().text.find("other users"), std::string::npos);
}

TEST_F(KeyFileTest, ADamagedKeyFileIsAnErrorNotANewKey) {
  // The file is written by hand in this test, so nothing else has made its folder yet.
  std::filesystem::create_directories(key_path().parent_path());
  {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // protector reads it. The mode is set to 0600 next, so that the refusal comes from the content
    // and not from the permissions.
    std::ofstream(key_path()) << "short\n";
  }
  ::chmod(key_path().c_str(), 0600);
  auto keyring = std::make_unique<MemoryKeyStore>();
  keyring->fail_with = SecretStoreError{SecretStoreError::Kind::Unavailable, "no bus"};
  RecordProtector protector(std::move(keyring), make_key_file_store(key_path()));
  auto refused = protector.protect(kRecord);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("damaged"), std::string::npos);
  // The file must still hold what it held before; a key written over it would destroy whatever
  // could be recovered from it.
  std::ifstream in(key_path());
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "short");
}

TEST(KeyringKeyStore, WithoutASessionBusTheKeyringIsUnavailable) {
  // This machine runs no Secret Service; with no session bus the keyring must
  // answer Unavailable (so the key file takes over), not hang: neither with a
  // bus address that leads nowhere nor with none at all under X, where the
  // bus would be started with dbus-launch.
  struct Case {
    // Null means that the variable is unset for the case, which is different from setting it to an
    // empty string.
    const char* bus;
    const char* display;
  } cases[] = {{"unix:path=/nonexistent/quorvane-test-bus", nullptr}, {nullptr, ":97"}};
  // The environment is put back afterwards for the tests that follow.
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  } saved[] = {{"DBUS_SESSION_BUS_ADDRESS", {}}, {"DISPLAY", {}}, {"PATH", {}}};
  // The values are copied into strings because the pointer from getenv may stop being valid once
  // setenv changes the variable. A variable that was not set stays nullopt and is unset again at
  // the end.
  for (auto& s : saved)
    if (const char* v = std::getenv(s.name)) s.value = v;
  for (const auto& c : cases) {
    c.bus ? ::setenv("DBUS_SESSION_BUS_ADDRESS", c.bus, 1) : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    c.display ? ::setenv("DISPLAY", c.display, 1) : ::unsetenv("DISPLAY");
    ::setenv("PATH", "/nonexistent", 1);  // no dbus-launch to find
    auto loaded = make_keyring_key_store()->load();
    ASSERT_FALSE(loaded) << (c.bus ? c.bus : "no bus address");
    EXPECT_EQ(loaded.error().kind, SecretStoreError::Kind::Unavailable) << loaded.error().text;
  }
  for (const auto& s : saved) s.value ? ::setenv(s.name, s.value->c_str(), 1) : ::unsetenv(s.name);
}

// A real Secret Service: gnome-keyring in a private session bus, unlocked
// headless with a throw-away password. The test runs itself again inside
// that session.
TEST(KeyringKeyStore, ARealSecretServiceKeepsTheKeyAcrossProtectors) {
  // The script below sets this variable. Without it the test is the outer run, which starts the
  // session, checks its output and returns before the keyring part.
  if (!std::getenv("QUORVANE_TEST_IN_KEYRING_SESSION")) {
    if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0 || ::access("/usr/bin/dbus-run-session", X_OK) != 0)
      GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
    test::TempDir home;
    // Resolved here because inside the shell script /proc/self/exe would name a different program.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto root = home.path().string();
    {
      // The block closes the script, and so flushes it, before the shell runs it.
      std::ofstream script(home.path() / "session.sh");
      script << "set -e\n"
             << "export HOME='" << root << "' XDG_DATA_HOME='" << root << "/data' XDG_RUNTIME_DIR='" << root
             << "/run'\n"
             << "export QUORVANE_TEST_IN_KEYRING_SESSION=1\n"
             << "mkdir -p \"$XDG_DATA_HOME/keyrings\" \"$XDG_RUNTIME_DIR\" && chmod 700 \"$XDG_RUNTIME_DIR\"\n"
             // The login keyring that --unlock makes is the default collection.
             << "printf login > \"$XDG_DATA_HOME/keyrings/default\"\n"
             << "eval \"$(printf test-password | gnome-keyring-daemon --unlock --components=secrets)\"\n"
             << "export GNOME_KEYRING_CONTROL\n"
             // The daemon answers --unlock before it owns its bus name; a
             // request before that would start a second, locked daemon.
             << "i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'; do "
                "i=$((i+1)); [ $i -lt 200 ] || exit 1; sleep 0.05; done\n"
             << "exec '" << self << "' --gtest_filter=KeyringKeyStore.ARealSecretServiceKeepsTheKeyAcrossProtectors\n";
    }
    // The private bus lasts as long as the script. Both output streams go to a file, so that a
    // failure inside can be shown by the outer run.
    std::string command = "/usr/bin/dbus-run-session -- sh '" + root + "/session.sh' > '" + root + "/out.txt' 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(home.path() / "out.txt");
    std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(status, 0) << output;
    // Exit status 0 is not enough: a filter that matches no test, or a skipped test, can end with
    // 0 too. The filter in the script repeats this test's name and must change along with it.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return;
  }
  // Inside the keyring session.
  auto keyring = make_keyring_key_store();
  // A keyring that answers but holds no key is a success with an empty optional, not an error;
  // that is what lets protect make a key.
  auto empty = keyring->load();
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_FALSE(empty->has_value());
  test::TempDir temp;
  auto key_file = temp.path() / "protection.key";
  RecordProtector first(make_keyring_key_store(), make_key_file_store(key_file));
  auto stored = first.protect(kRecord);
  ASSERT_TRUE(stored) << stored.error().text;
  EXPECT_FALSE(std::filesystem::exists(key_file)) << "with a keyring, no key file";
  // Read through a newly made store, so the key must have come from the service and not from the
  // first protector's memory.
  auto kept = make_keyring_key_store()->load();
  ASSERT_TRUE(kept && kept->has_value()) << (kept ? "no key" : kept.error().text);
  RecordProtector second(make_keyring_key_store(), make_key_file_store(key_file));
  // No key file exists at this point, so the key that opens the record can only be the one in the
  // keyring.
  EXPECT_EQ(second.unprotect(*stored).value_or(""), kRecord);
}

}  // namespace
}  // namespace quorvane::platform

/*
 * Runs the updater end to end against a loopback https server and a small installed application.
 * The fixture lays out version 1.0.4 under install and packs a 1.0.5 build into the served folder;
 * publish signs a package and writes the release description that check then fetches. Tests pass
 * the offered update, or one rebuilt by published, to download_and_install, or give bytes straight
 * to install_package. After a refused install they look at the application's files and count the
 * entries beside it, so a partial install would show.
 */
#include "platform/updater/updater.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "updater_fixture.hpp"

namespace quorvane::platform::updater {
namespace {

using namespace test;

class UpdaterTest : public ::testing::Test {
 protected:
  // Must stay first, since the paths and the key below are built from it. Members are destroyed in
  // reverse order, so the server goes before the folder it serves.
  quorvane::test::TempDir temp;
  std::filesystem::path served = temp.path() / "served";
  std::filesystem::path install = temp.path() / "install";
  std::filesystem::path app = install / "Velmorra";
  MinisignKey key = make_key(temp.path() / "keys", "release");
  std::unique_ptr<quorvane::test::LoopbackHttpServer> server;

  void SetUp() override {
    write_text(app / "version.txt", "1.0.4");
    write_text(app / "quorvane", "old program");
    write_text(temp.path() / "build" / "version.txt", "1.0.5");
    write_text(temp.path() / "build" / "quorvane", "new program");
    write_text(temp.path() / "build" / "binaries" / "audio_double", "new double");
    std::filesystem::create_directories(served);
    // With -C and "." the archive holds the build's contents at its root, with no enclosing
    // folder.
    run("tar -czf '" + (served / "package.tar.gz").string() + "' -C '" + (temp.path() / "build").string() + "' .");
    server = std::make_unique<quorvane::test::LoopbackHttpServer>(served, true);
  }

  UpdaterConfig config(const std::string& endpoint_suffix = "") {
    UpdaterConfig c;
    // The updater fills in the placeholders. For this configuration the request is for
    // updates/linux-x86_64/1.0.4, the path publish writes to; the suffix adds a query that steers
    // the test server, such as ?status=204.
    c.endpoint = server->base_url() + "/updates/{{target}}/{{current_version}}" + endpoint_suffix;
    c.public_key = key.settings_text();
    c.current_version = "1.0.4";
    c.app_dir = app;
    c.ca_file = server->certificate().string();
    return c;
  }

  // A release description for `version` whose package (package.tar.gz
  // unless named) is signed with `signer`, its trusted comment naming
  // `signed_as` (the announced version unless given; "" names none).
  void publish(const std::string& version, const std::string& package_query = "", const MinisignKey* signer = nullptr,
               const std::string& url_override = "", std::optional<std::string> signed_as = std::nullopt,
               const std::string& package = "package.tar.gz") {
    std::string comment = "timestamp:1\tfile:" + package;
    // Fields are separated by tabs, giving for example "timestamp:1", "file:package.tar.gz" and
    // "version:1.0.5". An absent signed_as falls back to the announced version, while an empty one
    // leaves the field out.
    if (auto named = signed_as.value_or(version); !named.empty()) comment += "\tversion:" + named;
    auto signature = sign(signer ? *signer : key, served / package, comment);
    nlohmann::json release{{"version", version},
                           {"notes", "Faster start-up\nFixes"},
                           {"pub_date", "2026-12-01T10:00:00Z"},
                           {"platforms",
                            {{"linux-x86_64",
                              {{"url", url_override.empty() ? server->url(package + package_query) : url_override},
                               {"signature", base64_of_file(signature)}}}}}};
    // The file is named after the installed version, not the announced one, because the endpoint
    // asks by current version. Publishing again replaces the description.
    write_text(served / "updates" / "linux-x86_64" / "1.0.4", release.dump());
  }

  // The update the published description announces, as if a check had offered it.
  UpdateInfo published() {
    // Reads the description back from disk, so a test can try the install even when check refused
    // to offer the release.
    auto release = nlohmann::json::parse(read_text(served / "updates" / "linux-x86_64" / "1.0.4"));
    const auto& package = release["platforms"]["linux-x86_64"];
    return UpdateInfo{release["version"], "1.0.4", "", "", package["url"], package["signature"]};
  }

  std::vector<std::string> app_entries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app))
      names.push_back(std::filesystem::relative(entry.path(), app).string());
    // Directory iteration has no defined order, so the names are sorted to compare with a fixed
    // list.
    std::ranges::sort(names);
    return names;
  }
  size_t install_entries() {
    // Counts direct children only. 1 means the application folder stands alone, with no staging or
    // old folder left next to it.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(install), {}));
  }
};

TEST_F(UpdaterTest, ANewerSignedReleaseIsFoundDownloadedAndSwappedIn) {
  publish("1.0.5");
  Updater updater(config());
  auto found = updater.check();
  ASSERT_TRUE(found) << found.error().text;
  ASSERT_TRUE(found->has_value());
  const auto& info = **found;
  EXPECT_EQ(info.version, "1.0.5");
  EXPECT_EQ(info.current_version, "1.0.4");
  EXPECT_EQ(info.notes, "Faster start-up\nFixes");
  EXPECT_EQ(info.pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(server->request_count("updates/linux-x86_64/1.0.4"), 1u);

  struct stat before{};
  // Taken before the install, because the inode comparison below needs the identity of the
  // original folder.
  ASSERT_EQ(::stat(app.c_str(), &before), 0);
  std::vector<UpdateEvent> events;
  auto installed = updater.download_and_install(info, [&](const UpdateEvent& e) { events.push_back(e); });
  ASSERT_TRUE(installed) << installed.error().text;

  EXPECT_EQ(read_text(app / "version.txt"), "1.0.5");
  EXPECT_EQ(read_text(app / "binaries" / "audio_double"), "new double");
  EXPECT_EQ(app_entries(), (std::vector<std::string>{"binaries", "binaries/audio_double", "quorvane", "version.txt"}));
  // The folder itself was exchanged (a new inode under the same name), and
  // nothing is left beside it: the old folder and the staging are gone.
  struct stat after{};
  ASSERT_EQ(::stat(app.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(install_entries(), 1u);

  // The least possible sequence is Started, one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, UpdateEvent::Kind::Started);
  auto size = std::filesystem::file_size(served / "package.tar.gz");
  EXPECT_EQ(events.front().content_length, std::optional<uint64_t>(size));
  EXPECT_EQ(events.back().kind, UpdateEvent::Kind::Finished);
  uint64_t total = 0;
  // Skips the first and last events. With five events it visits indexes 1 to 3, and their chunk
  // lengths must add up to the size of the served file.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, UpdateEvent::Kind::Progress);
    total += events[i].chunk_length;
  }
  EXPECT_EQ(total, size);
}

TEST_F(UpdaterTest, EqualOrOlderVersionsAndAnEmptyAnswerAreNoUpdate) {
  // Each version is published with a matching signature, so only its order against 1.0.4 keeps it
  // from being offered. 1.0.4-rc.1 counts as older because a pre-release comes before its release.
  for (const char* version : {"1.0.4", "1.0.3", "1.0.4-rc.1", "0.9.0"}) {
    publish(version);
    auto found = Updater(config()).check();
    ASSERT_TRUE(found) << version << ": " << found.error().text;
    EXPECT_FALSE(found->has_value()) << version;
  }
  auto none = Updater(config("?status=204")).check();
  ASSERT_TRUE(none) << none.error().text;
  // No update is a success holding an empty optional, which callers must tell apart from a failed
  // check.
  EXPECT_FALSE(none->has_value());

  // Installing an offered version that is not newer is refused before any download.
  UpdateInfo stale{"1.0.4", "1.0.4", "", "", server->url("package.tar.gz"), "x"};
  // "x" is no signature, so Refused instead of Signature shows that the version is compared first.
  auto refused = Updater(config()).download_and_install(stale, [](const UpdateEvent&) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, UpdateError::Kind::Refused);
  EXPECT_EQ(server->request_count("package.tar.gz"), 0u);
}

// An older signed release offered as a newer version: the signature holds,
// but it names the version it signs, and that is not the one announced.
TEST_F(UpdaterTest, AnOlderSignedPackageAnnouncedAsNewerIsRefused) {
  write_text(temp.path() / "old-build" / "version.txt", "1.0.3");
  write_text(temp.path() / "old-build" / "quorvane", "older program");
  run("tar -czf '" + (served / "old.tar.gz").string() + "' -C '" + (temp.path() / "old-build").string() + "' .");
  // error is the whole expected text, and check and install must both give it. In the last case
  // signed_as carries a tab, so the comment ends up with two version fields; that counts as naming
  // none, even though one of them is the announced 1.0.5.
  struct Case {
    const char* name;
    std::string signed_as;
    std::string error;
  } cases[] = {
      {"signed as 1.0.3", "1.0.3", "refused update to 1.0.5: its package is signed as version 1.0.3"},
      {"signed as no version", "", "refused update to 1.0.5: its signature does not name the version it signs"},
      {"signed as two versions", "1.0.5\tversion:1.0.3",
       "refused update to 1.0.5: its signature does not name the version it signs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The null signer selects the fixture's own key, so the signature verifies and only the signed
    // version can cause the refusal.
    publish("1.0.5", "", nullptr, "", c.signed_as, "old.tar.gz");
    auto found = Updater(config()).check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, UpdateError::Kind::Refused);
    EXPECT_EQ(found.error().text, c.error);

    // Handed the same release anyway, the install downloads and verifies the
    // package, then refuses it before anything is unpacked.
    auto refused = Updater(config()).download_and_install(published(), [](const UpdateEvent&) {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, UpdateError::Kind::Refused);
    EXPECT_EQ(refused.error().text, c.error);
    EXPECT_EQ(read_text(app / "version.txt"), "1.0.4");
    EXPECT_EQ(read_text(app / "quorvane"), "old program");
    EXPECT_EQ(install_entries(), 1u);
  }

  // The same older package announced as what it is installs no update at all.
  publish("1.0.3", "", nullptr, "", std::nullopt, "old.tar.gz");
  auto older = Updater(config()).check();
  ASSERT_TRUE(older) << older.error().text;
  // Here the signed and announced versions agree on 1.0.3, so nothing is refused; the release is
  // merely not newer than 1.0.4.
  EXPECT_FALSE(older->has_value());
}

TEST_F(UpdaterTest, PlainHttpAddressesAreRefused) {
  auto http_endpoint = config();
  http_endpoint.endpoint =
      "http://127.0.0.1:" + std::to_string(server->port()) + "/updates/{{target}}/{{current_version}}";
  auto refused = Updater(http_endpoint).check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, UpdateError::Kind::Refused);
  EXPECT_NE(refused.error().text.find("only https"), std::string::npos);

  // The endpoint is https again and the signature is good, so the package address alone makes
  // check refuse.
  publish("1.0.5", "", nullptr, "http://127.0.0.1:" + std::to_string(server->port()) + "/package.tar.gz");
  refused = Updater(config()).check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, UpdateError::Kind::Refused);

  // Nor does a redirect lead to plain http (a server that would answer is there).
  auto plain_root = temp.path() / "plain";
  std::filesystem::create_directories(plain_root / "updates" / "linux-x86_64");
  std::filesystem::copy_file(served / "updates" / "linux-x86_64" / "1.0.4",
                             plain_root / "updates" / "linux-x86_64" / "1.0.4");
  // Serves a copy of the description without TLS. Had the redirect been followed, the request
  // would have been answered and counted, so the zero below means that none was sent.
  quorvane::test::LoopbackHttpServer plain_server(plain_root, false);
  auto redirected = config("?redirect=" + plain_server.url("updates/linux-x86_64/1.0.4"));
  refused = Updater(redirected).check();
  ASSERT_FALSE(refused);
  // The configured address is https and passes the first test, so the failure comes from the
  // transfer and is Network, not Refused.
  EXPECT_EQ(refused.error().kind, UpdateError::Kind::Network) << refused.error().text;
  EXPECT_EQ(plain_server.request_count("updates/linux-x86_64/1.0.4"), 0u);

  UpdateInfo plain{"1.0.5", "1.0.4", "", "", "http://127.0.0.1:1/package.tar.gz", "x"};
  // Refused, rather than Network or Signature, shows that the address is judged before any
  // connection or signature check.
  EXPECT_EQ(Updater(config()).download_and_install(plain, [](const UpdateEvent&) {}).error().kind,
            UpdateError::Kind::Refused);
  EXPECT_EQ(read_text(app / "version.txt"), "1.0.4");
}

TEST_F(UpdaterTest, BadSignaturesLeaveTheApplicationUntouched) {
  auto other = make_key(temp.path() / "keys", "other");
  // The first package is signed intact and altered only while it is served, so its trusted comment
  // holds and check offers it; the download then fails. The second fails in check already, because
  // the comment was signed with a key that is not the configured one.
  struct Case {
    const char* name;
    std::string query;
    const MinisignKey* signer;
    bool offered;  // whether the check can tell before the package is downloaded
  } cases[] = {{"flipped byte in transit", "?corrupt=1", nullptr, true},
               {"signed with another key", "", &other, false}};
  for (const auto& c : cases) {
    publish("1.0.5", c.query, c.signer);
    Updater updater(config());
    auto found = updater.check();
    if (c.offered) {
      ASSERT_TRUE(found && found->has_value()) << c.name;
    } else {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().kind, UpdateError::Kind::Signature) << c.name;
    }
    // Uses published() because found holds no update when check has refused. The install must
    // verify for itself and not rely on an earlier check.
    auto refused = updater.download_and_install(published(), [](const UpdateEvent&) {});
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().kind, UpdateError::Kind::Signature) << c.name;
    EXPECT_EQ(read_text(app / "version.txt"), "1.0.4") << c.name;
    EXPECT_EQ(install_entries(), 1u) << c.name << ": nothing unpacked beside the folder";
  }
  // No public key configured: no check at all.
  auto unkeyed = config();
  unkeyed.public_key.clear();
  auto refused = Updater(unkeyed).check();
  ASSERT_FALSE(refused);
  // A missing key is a configuration error; it does not turn signature checking off.
  EXPECT_EQ(refused.error().kind, UpdateError::Kind::Config);
}

TEST_F(UpdaterTest, AReadOnlyApplicationFolderIsNamedInTheError) {
  auto package = read_text(served / "package.tar.gz");
  std::vector<uint8_t> bytes(package.begin(), package.end());
  // Returns the error text, or an empty string on success, so that the result can also be sent
  // through a pipe as plain bytes.
  auto attempt = [&]() -> std::string {
    auto result = Updater(config()).install_package(bytes);
    return result ? "" : result.error().text;
  };

  std::string text;
  if (::geteuid() != 0) {
    // Write permission is taken from the parent folder, not from the application folder, because
    // the new folder has to be created and exchanged there.
    ASSERT_EQ(::chmod(install.c_str(), 0555), 0);
    text = attempt();
    ::chmod(install.c_str(), 0755);
  } else {
    // Root writes anywhere: try as an ordinary user in a child process.
    ::chmod(temp.path().c_str(), 0755);
    // The child has its own copy of memory after fork, so its error text has to come back through
    // a pipe.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      // The group is changed first, since a process that has given up root can no longer change
      // it. Exit code 3 makes the status check below fail.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
      auto result = attempt();
      (void)!::write(pipe_fds[1], result.data(), result.size());
      // _exit skips destructors and exit handlers, so the child does not tear down the fixture
      // that the parent still uses.
      _exit(0);
    }
    ::close(pipe_fds[1]);
    char buffer[1024];
    // The loop ends when read returns 0, which needs every write end closed: the parent closed its
    // own above, and the child's goes when it exits.
    ssize_t got;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_NE(text.find("the folder " + install.string() + " is not writable"), std::string::npos) << text;
  EXPECT_EQ(read_text(app / "version.txt"), "1.0.4");
  EXPECT_EQ(install_entries(), 1u);
}

TEST_F(UpdaterTest, ADamagedPackageIsAnInstallErrorAndChangesNothing) {
  std::vector<uint8_t> junk(4096, 0x42);
  // install_package receives no signature, so these bytes reach the unpacking step and fail there
  // as Install.
  auto refused = Updater(config()).install_package(junk);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, UpdateError::Kind::Install);
  EXPECT_NE(refused.error().text.find("could not be unpacked"), std::string::npos) << refused.error().text;
  EXPECT_EQ(read_text(app / "version.txt"), "1.0.4");
  EXPECT_EQ(install_entries(), 1u);
}

}  // namespace
}  // namespace quorvane::platform::updater

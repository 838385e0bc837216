// A download killed at any moment never leaves a file under its final name
// whose content does not match a catalog digest, and never a voice folder
// that mixes the files of two versions; what the killed download left behind
// goes when the library is next opened.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "catalog/catalog_records.hpp"
#include "catalog/voice_install.hpp"
#include "catalog_test_support.hpp"
#include "loopback_http_server.hpp"

extern char** environ;

namespace quorvane::catalog {
namespace {

namespace fs = std::filesystem;

struct Kind {
  const char* kind;
  const char* name;
  size_t size;
};
constexpr Kind kKinds[] = {
    {"net_g", "net_g.onnx", 200 * 1024}, {"index", "index.faiss", 64 * 1024}, {"metadata", "metadata.json", 300}};

// Two versions of voice "aria" served from side0/ and side1/, written as the
// catalog entries entry0.json and entry1.json; `queries` adds a query to a
// kind's address in one side's entry.
struct TwoVersions {
  explicit TwoVersions(const fs::path& dir, test::LoopbackHttpServer& server,
                       const std::map<std::pair<int, std::string>, std::string>& queries = {}) {
    for (int side = 0; side < 2; ++side) {
      CatalogVoice voice{"aria", "Aria", "D", "C", "starter", {}, std::nullopt, std::nullopt};
      for (const auto& k : kKinds) {
        const std::string content = test::pattern_bytes(k.size, 10 * side + static_cast<unsigned>(k.size % 7));
        const std::string path = "side" + std::to_string(side) + "/" + k.name;
        test::write_file(dir / "www" / path, content);
        std::string query = "slow=8&chunk=8192";
        if (auto q = queries.find({side, k.kind}); q != queries.end()) query = q->second;
        voice.files.push_back({k.kind, server.url(path + "?" + query), content.size(), test::sha256_hex(content)});
        digests[side][k.name] = test::sha256_hex(content);
      }
      test::write_file(dir / ("entry" + std::to_string(side) + ".json"), to_json(voice).dump());
    }
  }
  // The side whose file `name` the folder holds, or -1 for neither.
  int side_of(const fs::path& folder, const std::string& name) const {
    const std::string digest = test::sha256_hex(test::read_file(folder / name));
    for (int side = 0; side < 2; ++side) {
      if (digests[side].at(name) == digest) return side;
    }
    return -1;
  }
  std::map<std::string, std::string> digests[2];  // per side: file name -> digest
};

pid_t start_download_loop(const fs::path& dir) {
  std::string program = QUORVANE_DOWNLOAD_LOOP;
  std::string voicemods = (dir / "voicemods").string();
  std::string a = (dir / "entry0.json").string();
  std::string b = (dir / "entry1.json").string();
  char* argv[] = {program.data(), voicemods.data(), a.data(), b.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  return pid;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the helper stopped by itself (status " << status << ")";
}

// What a killed install left is gone once the library is opened again, and
// the voices folder holds nothing but the voice.
void expect_clean_after_open(const fs::path& voicemods) {
  open_voice_library(voicemods);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(voicemods)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"aria"});
}

// The kill lands while the second version is half fetched: its model is in,
// its index is on the way.
TEST(DownloadKill, AnUpdateKilledBetweenItsFilesLeavesThePreviousVersionWhole) {
  test::TempDir dir;
  test::LoopbackHttpServer server(dir.path() / "www");
  const TwoVersions versions(dir.path(), server, {{{1, "index"}, "stall=body"}});
  const pid_t pid = start_download_loop(dir.path());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const auto index_of_second_requested = [&] {
    for (const auto& r : server.requests()) {
      if (r["path"].get<std::string>().starts_with("/side1/index.faiss")) return true;
    }
    return false;
  };
  while (!index_of_second_requested() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill_and_reap(pid);
  ASSERT_TRUE(index_of_second_requested()) << "deadlock guard: the helper never got to the second index";

  const fs::path voice = dir.path() / "voicemods" / "aria";
  for (const auto& k : kKinds) EXPECT_EQ(versions.side_of(voice, k.name), 0) << k.name;
  expect_clean_after_open(dir.path() / "voicemods");
}

TEST(DownloadKill, KilledDownloadsLeaveOnlyVerifiedFilesUnderFinalNames) {
  test::TempDir dir;
  test::LoopbackHttpServer server(dir.path() / "www");
  const fs::path voicemods = dir.path() / "voicemods";
  const TwoVersions versions(dir.path(), server);

  std::mt19937 random(12345);
  // Kill points are counted in requests the helper has made, then a random
  // extra delay, so that they spread over all files however slow the machine.
  std::uniform_int_distribution<int> requests_before_kill(1, 5);
  std::uniform_int_distribution<int> delay_ms(0, 200);

  size_t checked_files = 0;
  for (int round = 0; round < 15; ++round) {
    const size_t seen = server.requests().size();
    const size_t wait_for = seen + static_cast<size_t>(requests_before_kill(random));
    const pid_t pid = start_download_loop(dir.path());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.requests().size() < wait_for && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    kill_and_reap(pid);

    // Installed means every file there, and all of one version.
    const fs::path voice = voicemods / "aria";
    if (!fs::exists(voice)) continue;
    std::set<int> sides;
    for (const auto& k : kKinds) {
      ASSERT_TRUE(fs::exists(voice / k.name)) << k.name << " after kill " << round;
      ++checked_files;
      const int side = versions.side_of(voice, k.name);
      EXPECT_NE(side, -1) << k.name << " after kill " << round;
      sides.insert(side);
    }
    EXPECT_EQ(sides.size(), 1u) << "files of two versions after kill " << round;
  }
  EXPECT_GT(checked_files, 0u) << "no kill landed after a voice was installed";
  expect_clean_after_open(voicemods);
}

}  // namespace
}  // namespace quorvane::catalog

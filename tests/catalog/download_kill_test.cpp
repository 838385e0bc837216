// A download killed at any moment never leaves a file under its final name
// whose content does not match a catalog digest.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <random>
#include <set>
#include <thread>

#include "catalog/catalog_records.hpp"
#include "catalog_test_support.hpp"
#include "loopback_http_server.hpp"

extern char** environ;

namespace quorvane::catalog {
namespace {

namespace fs = std::filesystem;

TEST(DownloadKill, KilledDownloadsLeaveOnlyVerifiedFilesUnderFinalNames) {
  test::TempDir dir;
  test::LoopbackHttpServer server(dir.path() / "www");
  const fs::path voicemods = dir.path() / "voicemods";

  struct Kind {
    const char* kind;
    const char* name;
    size_t size;
  };
  const Kind kinds[] = {{"net_g", "net_g.onnx", 200 * 1024}, {"index", "index.faiss", 64 * 1024},
                        {"metadata", "metadata.json", 300}};
  std::map<std::string, std::set<std::string>> allowed;  // file name -> digests
  for (int side = 0; side < 2; ++side) {
    CatalogVoice voice{"aria", "Aria", "D", "C", "starter", {}, std::nullopt, std::nullopt};
    for (const auto& k : kinds) {
      const std::string content = test::pattern_bytes(k.size, 10 * side + static_cast<unsigned>(k.size % 7));
      const std::string path = "side" + std::to_string(side) + "/" + k.name;
      test::write_file(dir.path() / "www" / path, content);
      voice.files.push_back({k.kind, server.url(path + "?slow=8&chunk=8192"), content.size(), test::sha256_hex(content)});
      allowed[k.name].insert(test::sha256_hex(content));
    }
    test::write_file(dir.path() / ("entry" + std::to_string(side) + ".json"), to_json(voice).dump());
  }

  std::mt19937 random(12345);
  // Kill points are counted in requests the helper has made, then a random
  // extra delay, so that they spread over all files however slow the machine.
  std::uniform_int_distribution<int> requests_before_kill(1, 5);
  std::uniform_int_distribution<int> delay_ms(0, 200);
  std::string program = QUORVANE_DOWNLOAD_LOOP;
  std::string voicemods_arg = voicemods.string();
  std::string a = (dir.path() / "entry0.json").string();
  std::string b = (dir.path() / "entry1.json").string();
  char* argv[] = {program.data(), voicemods_arg.data(), a.data(), b.data(), nullptr};

  size_t checked_files = 0;
  for (int round = 0; round < 15; ++round) {
    const size_t seen = server.requests().size();
    const size_t wait_for = seen + static_cast<size_t>(requests_before_kill(random));
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.requests().size() < wait_for && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the helper stopped by itself (status " << status << ")";

    for (const auto& k : kinds) {
      const fs::path target = voicemods / "aria" / k.name;
      if (!fs::exists(target)) continue;
      ++checked_files;
      EXPECT_TRUE(allowed[k.name].contains(test::sha256_hex(test::read_file(target))))
          << k.name << " after kill " << round;
    }
  }
  EXPECT_GT(checked_files, 0u) << "no kill landed after a file was installed";
}

}  // namespace
}  // namespace quorvane::catalog

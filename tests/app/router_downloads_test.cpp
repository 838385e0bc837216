// Voice downloads run on a small pool of their own: however many hang on a
// host that sends its head and then nothing, the other tasks still find a
// worker, and every download is answered once the host goes away.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_http_server.hpp"
#include "platform/net/sha256.hpp"
#include "router_fixture.hpp"

namespace quorvane::app::testing {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Every answer, by call, for calls made from the test's thread.
class Answers {
 public:
  AnswerFn for_call(size_t index) {
    std::lock_guard lock(mutex_);
    if (index >= counts_.size()) {
      counts_.resize(index + 1, 0);
      last_.resize(index + 1);
    }
    return [this, index](CommandAnswer answer) {
      std::lock_guard lock(mutex_);
      ++counts_[index];
      ++total_;
      last_[index] = std::move(answer);
      changed_.notify_all();
    };
  }
  // A guard against a deadlock only: generous.
  bool wait_for(size_t total, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return total_ >= total; });
  }
  size_t total() {
    std::lock_guard lock(mutex_);
    return total_;
  }
  std::vector<int> counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }
  CommandAnswer last(size_t index) {
    std::lock_guard lock(mutex_);
    return last_.at(index);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> counts_;
  std::vector<CommandAnswer> last_;
  size_t total_ = 0;
};

std::string sha256_hex(const std::string& content) {
  platform::net::Sha256 sha;
  sha.update(std::string_view(content));
  return sha.finish_hex();
}

using RouterDownloadsTest = RouterFixture;

TEST_F(RouterDownloadsTest, StalledDownloadsLeaveTheOtherTasksTheirWorkers) {
  const auto root = data_dir_ / "www";
  const std::string model(1000, 'm');
  write_file(root / "alto/net_g.onnx", model);
  write_file(root / "catalog.json", R"({"version":1,"updatedAt":"2026-12-01","voices":[]})");
  std::optional<test::LoopbackHttpServer> server(std::in_place, root);
  ::setenv("VELMORRA_CATALOG_URL", server->url("catalog.json").c_str(), 1);

  // More than the command pool has workers at most: each would hold one for
  // the whole of the total time-out.
  constexpr size_t kDownloads = 130;
  Answers downloads;
  for (size_t i = 0; i < kDownloads; ++i) {
    const ordered_json file = {{"kind", "net_g"},
                               {"url", server->url("alto/net_g.onnx?stall=body")},
                               {"size", model.size()},
                               {"sha256", sha256_hex(model)}};
    const ordered_json voice = {{"id", "v" + std::to_string(i)},
                                {"name", "V"},
                                {"description", "d"},
                                {"category", "c"},
                                {"tier", "starter"},
                                {"files", {file}}};
    const std::string name = i % 2 == 0 ? "download_starter_voice" : "download_premium_voice";
    ordered_json args = {{"voice", voice}};
    if (i % 2 == 1) args["bearerToken"] = "t0k";
    ASSERT_TRUE(router_->dispatch_text(name, args.dump(), downloads.for_call(i)));
  }
  // The first downloads are waiting on the host.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (server->request_count("alto/net_g.onnx") == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(server->request_count("alto/net_g.onnx"), 0u);

  Answers others;
  ASSERT_TRUE(router_->dispatch_text("studio_list_clips", "{}", others.for_call(0)));
  ASSERT_TRUE(router_->dispatch_text("fetch_voice_catalog", "{}", others.for_call(1)));
  const bool answered = others.wait_for(2);
  ::unsetenv("VELMORRA_CATALOG_URL");
  EXPECT_TRUE(answered) << "the clip list and the catalog fetch waited for the downloads";
  if (answered) {
    EXPECT_EQ(others.last(0).json, "[]");
    EXPECT_TRUE(others.last(1).ok) << others.last(1).json;
    EXPECT_EQ(others.last(1).json, R"({"version":1,"updatedAt":"2026-12-01","voices":[]})");
    EXPECT_LT(downloads.total(), kDownloads) << "the downloads were still held";
  }

  // The host goes away: every download, held or queued, is answered once.
  server.reset();
  ASSERT_TRUE(downloads.wait_for(kDownloads, 120s)) << downloads.total() << " of " << kDownloads << " answered";
  router_->wait_idle();
  for (size_t i = 0; i < kDownloads; ++i) {
    EXPECT_EQ(downloads.counts()[i], 1) << i;
    EXPECT_FALSE(downloads.last(i).ok) << i;
    EXPECT_NE(downloads.last(i).json.find("network: "), std::string::npos) << downloads.last(i).json;
  }
  EXPECT_TRUE(others.wait_for(2));
}

}  // namespace
}  // namespace quorvane::app::testing

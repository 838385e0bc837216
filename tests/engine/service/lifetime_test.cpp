// A destroyed service leaves no thread and no child behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/diag.hpp"
#include "engine/service/engine_service.hpp"
#include "engine/service/in_memory_backend.hpp"
#include "platform/audio_fake/fake_audio_host.hpp"
#include "platform/process/child_process.hpp"
#include "service_fixture.hpp"

namespace quorvane::engine::testing {
namespace {

using namespace std::chrono_literals;

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

size_t child_count() {
  const std::string self = std::to_string(::getpid());
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) ++n;
  }
  return n;
}

// The thread count once threads that earlier tests detached have ended.
size_t settled_thread_count() {
  // Some runtimes (ThreadSanitizer's) start a helper thread of their own with
  // the first thread a program makes: make one first, so it is counted here.
  std::thread([] {}).join();
  // The diagnostics writer starts with the first line and stays for the life
  // of the process: start it now, so it is counted here too.
  diag::line("[test] counting threads");
  // So does the reaper of child processes, with the first child.
  platform::SpawnOptions options;
  options.program = "/bin/true";
  if (auto child = platform::ChildProcess::spawn(options)) (void)child->wait();
  size_t last = thread_count();
  for (int same = 0; same < 3;) {
    std::this_thread::sleep_for(100ms);
    const size_t now = thread_count();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A backend that owns a child process, as the engine-sidecar backend does:
// destroying it kills the child and waits for it.
class ChildOwningBackend final : public EngineBackend {
 public:
  explicit ChildOwningBackend(platform::ChildProcess child) : child_(std::move(child)) {}
  ~ChildOwningBackend() override {
    (void)child_.kill();
    (void)child_.wait();
  }
  std::expected<void, EngineError> start() override { return {}; }
  std::expected<void, EngineError> stop() override { return {}; }
  std::expected<void, EngineError> set_input_device(std::string_view) override { return {}; }
  std::expected<void, EngineError> set_output_device(std::string_view) override { return {}; }
  std::expected<void, EngineError> set_voice_mod(std::optional<std::string_view>) override { return {}; }
  std::expected<std::string, EngineError> import_voice_model(const ImportRequest&) override { return "eng"; }
  std::expected<void, EngineError> delete_voice_model(std::string_view) override { return {}; }

 private:
  platform::ChildProcess child_;
};

std::expected<std::unique_ptr<EngineBackend>, std::string> start_cat_backend() {
  platform::SpawnOptions options;
  options.program = "/bin/cat";
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return std::unexpected(child.error().text);
  return std::make_unique<ChildOwningBackend>(std::move(*child));
}

std::unique_ptr<EngineService> make_service(std::shared_ptr<platform::FakeAudioHost> host, bool running) {
  EngineServiceConfig config;
  config.host = std::move(host);
  config.env = env_of({{"QUORVANE_ENGINE_BACKEND", "sidecar"}});
  config.sidecar_starter = &start_cat_backend;
  auto service = std::make_unique<EngineService>(std::move(config));
  if (running) {
    {
      auto state = service->lock_state();
      (**state).input_device_id = "wasapi:mic";
      (**state).output_device_id = "wasapi:cable";
    }
    EXPECT_TRUE(service->set_voice_mod("vfx_robot").has_value());
    EXPECT_TRUE(service->start().has_value());
  }
  return service;
}

TEST(EngineServiceLifetime, TwentyServicesLeaveNoThreadAndNoChild) {
  platform::ignore_sigpipe();
  auto host = std::make_shared<platform::FakeAudioHost>();
  host->add_device(platform::input_device("mic", "Mic"));
  host->add_device(platform::output_device("cable", "CABLE Input (VB-Audio Virtual Cable)"));
  const size_t threads_before = settled_thread_count();
  const size_t children_before = child_count();

  for (int i = 0; i < 20; ++i) {
    // Every other one is destroyed while its engine runs.
    auto service = make_service(host, i % 2 == 1);
    EXPECT_EQ(service->backend_label(), "sidecar");
    EXPECT_GE(thread_count(), threads_before + 2) << "audio thread and supervisor";
    EXPECT_EQ(child_count(), children_before + 1);
  }
  EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }))
      << thread_count() << " threads, " << threads_before << " before";
  EXPECT_EQ(child_count(), children_before);
}

}  // namespace
}  // namespace quorvane::engine::testing

// The PulseAudio host's device events, against a private server of the test's
// own (other tests load and unload sinks on the shared one all the time).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/pulse/pulse_host.hpp"
#include "pulse_test_support.hpp"

namespace quorvane::platform::pulse {
namespace {

using namespace std::chrono_literals;
namespace qt = quorvane::testing;

// Polls `done` every 10 ms; the bound only guards against a hang.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(PulseDeviceWatchTest, TellsOfDevicesThatComeAndGoAndOfAServerThatCameBack) {
  if (!qt::pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set: run through scripts/test.sh";
  qt::PrivateServer server("");
  ASSERT_TRUE(server.ok());
  PulseHostOptions options;
  options.server = server.address();
  PulseHost host(options);
  std::atomic<int> changes{0};
  auto watch = host.watch_devices([&] { changes.fetch_add(1); });
  ASSERT_TRUE(watch);

  // The subscription comes up on the watch's own thread: a sink loaded
  // before it goes unheard, so sinks come and go until one is heard.
  for (int i = 0; changes.load() == 0 && i < 60; ++i) {
    const int module = server.load_module("module-null-sink sink_name=early_" + std::to_string(i));
    ASSERT_GE(module, 0);
    if (wait_until([&] { return changes.load() > 0; }, 500ms)) break;
    server.pactl("unload-module " + std::to_string(module));
  }
  ASSERT_GT(changes.load(), 0) << "no device event came";

  struct Step {
    std::string what;
    std::string pactl;
  };
  const int sink = server.load_module("module-null-sink sink_name=phones");
  ASSERT_GE(sink, 0);
  for (const Step& step : {Step{"a source", "load-module module-null-source source_name=usb_mic"},
                           Step{"the default", "set-default-sink phones"},
                           Step{"a sink that leaves", "unload-module " + std::to_string(sink)}}) {
    SCOPED_TRACE(step.what);
    const int before = changes.load();
    ASSERT_EQ(server.pactl(step.pactl).status, 0);
    EXPECT_TRUE(wait_until([&] { return changes.load() > before; }));
  }

  // Gone and back: whatever it has now is news.
  const int before = changes.load();
  ASSERT_TRUE(server.restart());
  EXPECT_TRUE(wait_until([&] { return changes.load() > before; })) << "the watch did not come back with the server";

  // A server that hangs does not hold the end of the watch.
  server.freeze();
  std::atomic<bool> ended{false};
  std::thread end([&] {
    watch.reset();
    ended.store(true);
  });
  EXPECT_TRUE(wait_until([&] { return ended.load(); }));
  server.thaw();
  end.join();
}

}  // namespace
}  // namespace quorvane::platform::pulse

// The application's standard error is a pipe that nobody reads, and the audio
// sidecar writes lines to its own error stream for every block: the engine
// must not notice. Audio keeps flowing, a hung sidecar is still recovered,
// commands still answer. Real children (the test sidecar in place of the
// voice-conversion program) over the fake host, on the real clock.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "common/diag.hpp"
#include "common/event_sink.hpp"
#include "engine/service/engine_service.hpp"
#include "engine/service/recovery_dispatcher.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "env_fixture.hpp"
#include "platform/audio_fake/fake_audio_host.hpp"
#include "recording_backend.hpp"
#include "sidecar_test_support.hpp"

namespace quorvane::engine::testing {
namespace {

using namespace std::chrono_literals;
using platform::Direction;

constexpr size_t kBlock = 480;
constexpr long kBlocksBeforeHang = 150;

// Points standard error at a pipe while alive. The pipe is read by nobody
// once `stop_draining` has filled it; dropping it closes the read end, which
// frees any writer still stuck on it.
class UndrainedStderr {
 public:
  UndrainedStderr() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read_ = fds[0];
    write_ = fds[1];
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(write_, STDERR_FILENO);
  }
  ~UndrainedStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(write_);
    ::close(read_);
  }
  // Fills what room the pipe has left, so that every further write blocks.
  void fill() {
    const int flags = ::fcntl(write_, F_GETFL);
    ::fcntl(write_, F_SETFL, flags | O_NONBLOCK);  // the flag is the pipe's, shared with fd 2
    const std::string junk(4096, '#');
    while (::write(write_, junk.data(), junk.size()) > 0) {
    }
    while (::write(write_, junk.data(), 1) > 0) {
    }
    ::fcntl(write_, F_SETFL, flags);
  }
  // Bytes waiting in the pipe: the pipe's whole size while nobody reads.
  int waiting() const {
    int n = 0;
    ::ioctl(read_, FIONREAD, &n);
    return n;
  }

 private:
  int read_ = -1;
  int write_ = -1;
  int saved_ = -1;
};

// Runs `call` on a thread of its own and says whether it returned within
// `limit`; a call that never returns is left behind.
template <typename Call>
bool returns_within(Call call, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  std::thread([call = std::move(call), done] {
    call();
    done->set_value();
  }).detach();
  return future.wait_for(limit) == std::future_status::ready;
}

TEST(BlockedStderr, AChattyChildCannotStopTheAudioTheSupervisorOrTheCommands) {
  reset_engine_settings();
  install_test_sidecar_as_rvc();
  ScopedSidecarArgs args({"--chatter=4", "--hang-after=" + std::to_string(kBlocksBeforeHang)});

  auto host = std::make_shared<platform::FakeAudioHost>();
  host->add_device(platform::input_device("mic", "Microphone (USB)"));
  host->add_device(platform::output_device("cable", "CABLE Input (VB-Audio Virtual Cable)"));
  auto sink = std::make_shared<RecordingEventSink>();
  std::optional<std::thread> dispatcher;
  struct JoinAtEnd {
    std::optional<std::thread>& thread;
    ~JoinAtEnd() {
      if (thread && thread->joinable()) thread->join();  // it ends with the service
    }
  } join_dispatcher{dispatcher};
  {
    std::shared_ptr<EngineService> service;
    std::jthread device;  // plays the devices' callback thread
    // Declared last, so closed first: a device or service thread stuck on
    // the pipe could not end.
    UndrainedStderr stderr_pipe;
    EngineServiceConfig config;
    config.host = host;
    config.env = env_of({{"QUORVANE_SUPERVISOR_HANG_MS", "1000"}, {"QUORVANE_SUPERVISOR_STARTUP_GRACE_MS", "0"}});
    config.backend = std::make_unique<RecordingBackend>(std::make_shared<BackendLog>());
    config.rearm_prewarm = [] {};
    service = std::make_shared<EngineService>(std::move(config));
    auto started_dispatcher = start_recovery_dispatcher(service, sink);
    ASSERT_TRUE(started_dispatcher.has_value() && started_dispatcher->has_value());
    dispatcher = std::move(**started_dispatcher);
    {
      auto state = service->lock_state();
      ASSERT_TRUE(state.has_value());
      (**state).input_device_id = "wasapi:mic";
      (**state).output_device_id = "wasapi:cable";
    }
    ASSERT_TRUE(service->register_local_voice_mod("vm_chatty", "/voices/chatty.onnx", "", 0.0f, 0.5f, 0.0f));
    ASSERT_TRUE(service->set_voice_mod("vm_chatty"));
    ASSERT_TRUE(service->start().has_value());

    stderr_pipe.fill();
    const int full = stderr_pipe.waiting();
    ASSERT_GT(full, 0);

    std::atomic<size_t> audible_blocks{0};
    device = std::jthread([&](std::stop_token stop) {
      std::vector<float> tone(kBlock);
      for (size_t i = 0; i < kBlock; ++i) tone[i] = 0.25f * std::sin(static_cast<float>(i) * 0.05f);
      std::vector<float> played(kBlock);
      while (!stop.stop_requested()) {
        // The streams of the current run (a recovery builds new ones).
        auto mic = host->latest_stream("mic", Direction::Input);
        auto cable = host->latest_stream("cable", Direction::Output);
        if (mic) mic->pump_input(tone);
        std::this_thread::sleep_for(2ms);
        if (cable && cable->pump_output(played)) {
          float peak = 0.0f;
          for (float v : played) peak = std::fmax(peak, std::fabs(v));
          if (peak > 0.1f) audible_blocks.fetch_add(1);
        }
      }
    });
    auto within = [](std::chrono::seconds limit, auto done) {
      const auto end = std::chrono::steady_clock::now() + limit;
      while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
      return done();
    };

    // Audio flows through the chatty child while nothing of ours can be written.
    EXPECT_TRUE(within(30s, [&] { return audible_blocks.load() >= 100; }))
        << audible_blocks.load() << " blocks: the audio path waited for the error stream";
    EXPECT_EQ(stderr_pipe.waiting(), full) << "the pipe stayed full: nothing was read from it";

    // Commands answer.
    EXPECT_TRUE(returns_within([service] { (void)service->set_voice_mod("vm_chatty"); }, 10s))
        << "set_voice_mod waited for the error stream";

    // The child stops answering: the supervisor sees the hang and the
    // dispatcher restarts the engine.
    ASSERT_TRUE(within(30s, [&] { return !sink->events().empty(); }))
        << "no recovery while the error stream was blocked";
    EXPECT_EQ(sink->events().at(0).first, "qm-engine-recovered");
    EXPECT_EQ(sink->events().at(0).second["success"], true);
    EXPECT_GE(service->health()->recovery_count.load(), 1u);

    EXPECT_TRUE(returns_within([service] { (void)service->stop(); }, 20s));
  }  // the pipe closes (a writer still stuck on it gets an error and moves on), then the service goes
  EXPECT_TRUE(diag::flush(20s));
  reset_engine_settings();
}

}  // namespace
}  // namespace quorvane::engine::testing

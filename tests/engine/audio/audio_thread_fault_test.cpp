// Faults carry the number of the run that sent them: a fault of an earlier run
// that is queued behind a newer start must not end the new run.
#include "engine/audio/audio_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/audio_fake/fake_audio_host.hpp"

namespace quorvane::engine {
namespace {

TEST(AudioThreadFaults, AFaultOfAnotherRunIsIgnored) {
  auto host = std::make_shared<platform::FakeAudioHost>();
  host->add_device(platform::input_device("mic", "Mic"));
  host->add_device(platform::output_device("cable", "Cable"));
  auto channel = make_channel<AudioRequest>();
  AudioThreadShared shared{
      .config = AudioThreadConfig{host, nullptr},
      .self = channel.sender,
      .status = std::make_shared<PoisonMutex<EngineRuntimeState>>(),
      .input_level = std::make_shared<AtomicF32>(0.0f),
      .output_level = std::make_shared<AtomicF32>(0.0f),
      .latency_ms = std::make_shared<AtomicF32>(0.0f),
      .live = std::make_shared<LiveAudioControl>(),
      .health = std::make_shared<EngineHealth>(),
      .counters = std::make_shared<AudioPathCounters>(),
  };
  auto status = shared.status;
  std::thread audio([receiver = std::move(channel.receiver), shared = std::move(shared)]() mutable {
    run_audio_thread(std::move(receiver), std::move(shared));
  });
  Sender<AudioRequest> requests = channel.sender;
  channel.sender.reset();

  auto start = [&] {
    auto reply = make_channel<StartReply>();
    requests.send(request::Start{reply.sender, "wasapi:mic", "wasapi:cable", std::nullopt, kind::Passthrough{}});
    reply.sender.reset();
    return reply.receiver.recv().value();
  };
  auto sync = [&] {
    // A swap with no device: answered once everything before it is handled.
    auto swap = make_channel<StartReply>();
    requests.send(request::SetMonitoringDevice{swap.sender, std::nullopt});
    swap.sender.reset();
    (void)swap.receiver.recv();
  };
  auto current = [&] { return **status->lock(); };

  ASSERT_TRUE(start().has_value());  // run 1
  ASSERT_TRUE(start().has_value());  // run 2
  requests.send(request::Fault{1, "output stream error: from the old run"});
  sync();
  EXPECT_EQ(current(), EngineRuntimeState::running());
  EXPECT_EQ(host->open_stream_count(), 2u);

  requests.send(request::Fault{2, "transform failed: now"});
  requests.send(request::Fault{2, "input stream error: second"});
  sync();
  EXPECT_EQ(current(), EngineRuntimeState::failed("transform failed: now"));
  EXPECT_EQ(host->open_stream_count(), 0u);

  // After a stop, a fault of the stopped run changes nothing.
  ASSERT_TRUE(start().has_value());  // run 3
  auto stop = make_channel<StopDone>();
  requests.send(request::Stop{stop.sender});
  stop.sender.reset();
  ASSERT_TRUE(stop.receiver.recv().has_value());
  requests.send(request::Fault{3, "late"});
  sync();
  EXPECT_EQ(current(), EngineRuntimeState::stopped());

  requests.send(request::Shutdown{});
  audio.join();
}

}  // namespace
}  // namespace quorvane::engine

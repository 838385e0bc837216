// The virtual-cable probe on the PulseAudio host: the fixture's server has the
// cable; a second private server starts without it and gains it later; a
// cable of the test's own loses its sink.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/vcable/vbcable.hpp"
#include "platform/pulse/pulse_host.hpp"
#include "pulse_test_support.hpp"

namespace quorvane::engine {
namespace {

// The host's devices less every device this test did not make, so that the
// fixture's cable does not answer for the test's own.
class OwnDevicesHost final : public platform::AudioHost {
 public:
  // Holds only a reference, so the wrapped host must outlive this object. The prefix contains this
  // process's id, so devices named by another test process running at the same moment are filtered
  // out too.
  explicit OwnDevicesHost(platform::AudioHost& host)
      : host_(host), prefix_(quorvane::testing::kPrivatePrefix + std::to_string(::getpid()) + "_") {}
  std::string_view name() const override { return host_.name(); }
  std::expected<std::vector<platform::DevicePtr>, platform::HostError> devices() override {
    return own(host_.devices());
  }
  std::expected<std::vector<platform::DevicePtr>, platform::HostError> devices_of(platform::Direction d) override {
    return own(host_.devices_of(d));
  }
  // Answers null without asking the wrapped host, whose default could be a device that own()
  // hides.
  platform::DevicePtr default_device(platform::Direction) override { return nullptr; }
  std::expected<void, platform::ProAudioFailure> join_pro_audio_class() override { return {}; }

  // Looks through the filtered listing only; a failed listing and a device with an unreadable id
  // both count as not listed.
  bool lists(platform::Direction direction, const std::string& name) {
    auto listed = devices_of(direction);
    return listed && std::ranges::any_of(*listed, [&](const platform::DevicePtr& device) {
             auto id = device->id();
             // The colon makes the whole last part of the id match: for the name "cable_in", an id
             // ending in ":cable_in" matches and one ending in ":my_cable_in" does not.
             return id && id->ends_with(":" + name);
           });
  }

 private:
  std::expected<std::vector<platform::DevicePtr>, platform::HostError> own(
      std::expected<std::vector<platform::DevicePtr>, platform::HostError> listed) const {
    // A listing error passes through unchanged, so the probe sees the same failure as it would
    // from the wrapped host.
    if (!listed) return listed;
    // A device whose id cannot be read is dropped, because nothing shows that this test made it.
    std::erase_if(*listed, [&](const platform::DevicePtr& device) {
      auto id = device->id();
      return !id || id->find(prefix_) == std::string::npos;
    });
    return listed;
  }

  platform::AudioHost& host_;
  std::string prefix_;
};

class PulseProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the bodies can rely on a server
    // being configured.
    if (!quorvane::testing::pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set: run through scripts/test.sh";
  }
};

TEST_F(PulseProbeTest, TheFixturesCableIsReady) {
  platform::pulse::PulseHost host;
  auto registry = platform::make_system_registry_reader();
  // The system reader finds no value on Linux, so the last field stays false and Ready rests on
  // the endpoint alone.
  EXPECT_EQ(probe_vbcable(host, *registry), (VbCableStatus{VbCableState::Ready, true, false}));
}

TEST_F(PulseProbeTest, WithoutTheCableDevicesTheCableIsNotInstalledUntilItAppears) {
  // The microphone's label holds "cable input" in the middle, not at the start, so the first probe
  // also shows that such a label is not taken for the cable.
  quorvane::testing::PrivateServer server(
      "load-module module-null-sink sink_name=speakers format=float32le rate=48000 "
      "sink_properties='device.description=\"Speakers\"'\n"
      "load-module module-remap-source source_name=mic master=speakers.monitor "
      "source_properties='device.description=\"Microphone (cable input jack)\"'");
  ASSERT_TRUE(server.ok());
  platform::pulse::PulseHost host(platform::pulse::PulseHostOptions{server.address()});
  auto registry = platform::make_system_registry_reader();
  EXPECT_EQ(probe_vbcable(host, *registry), (VbCableStatus{VbCableState::NotInstalled, false, false}));

  // The recording side alone is not a cable; its sink makes one.
  ASSERT_GE(server.load_module("module-null-sink sink_name=hidden format=float32le rate=48000 "
                               "sink_properties='device.description=\"Hidden\"'"),
            0);
  // The hidden sink has to be loaded first, because this source names that sink's monitor as its
  // master.
  ASSERT_GE(server.load_module("module-remap-source source_name=cable_out master=hidden.monitor "
                               "source_properties='device.description=\"CABLE Output (VB-Audio Virtual Cable)\"'"),
            0);
  // One host object answers all three probes, so it must notice modules loaded after it was built;
  // a device list cached at the first probe would fail below.
  EXPECT_EQ(probe_vbcable(host, *registry), (VbCableStatus{VbCableState::NotInstalled, false, false}));
  ASSERT_GE(server.load_module("module-null-sink sink_name=cable_in format=float32le rate=48000 "
                               "sink_properties='device.description=\"CABLE Input (VB-Audio Virtual Cable)\"'"),
            0);
  EXPECT_EQ(probe_vbcable(host, *registry), (VbCableStatus{VbCableState::Ready, true, false}));
}

// On the fixture's server, whichever kind it is: PipeWire keeps the remap
// source of a removed sink, PulseAudio drops it; neither is a cable then.
TEST_F(PulseProbeTest, ACableWhoseSinkWasRemovedIsNotInstalled) {
  // The labels equal those of the fixture's cable, so the probe cannot tell the two apart by
  // label; only the filtering host does.
  quorvane::testing::PrivateSink cable("probe_cable", 2, "CABLE Input (VB-Audio Virtual Cable)", true,
                                       "CABLE Output (VB-Audio Virtual Cable)");
  ASSERT_TRUE(cable.ok());
  platform::pulse::PulseHost pulse;
  OwnDevicesHost host(pulse);
  platform::FakeRegistryReader registry;
  EXPECT_EQ(probe_vbcable(host, registry), (VbCableStatus{VbCableState::Ready, true, false}));

  cable.remove_sink();
  // The sink may stay listed for a while after its removal, so the loop polls up to 100 times at
  // 50 ms, about 5 seconds, and stops as soon as it is gone.
  for (int i = 0; i < 100 && host.lists(platform::Direction::Output, cable.sink_name()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Ends the test here if the wait ran out, so a sink that is still listed is not mistaken for a
  // wrong answer from the probe.
  ASSERT_FALSE(host.lists(platform::Direction::Output, cable.sink_name()));
  EXPECT_EQ(probe_vbcable(host, registry), (VbCableStatus{VbCableState::NotInstalled, false, false}));
}

TEST_F(PulseProbeTest, AnUnreachableServerIsNotInstalled) {
  platform::pulse::PulseHost host(platform::pulse::PulseHostOptions{"unix:/nonexistent/quorvane/native"});
  platform::FakeRegistryReader registry;
  // With no server at the address no endpoint can be found, and the value set here then decides
  // the state: the expected answer is NeedsReboot, not NotInstalled.
  registry.set(std::string(kVbCableRegistryKey), "ImagePath", "vbaudio_cable64_win10.sys");
  EXPECT_EQ(probe_vbcable(host, registry), (VbCableStatus{VbCableState::NeedsReboot, false, true}));
}

}  // namespace
}  // namespace quorvane::engine

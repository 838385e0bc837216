// The virtual-cable probe on the PulseAudio host: the fixture's server has the
// cable; a second private server starts without it and gains it later.
#include <gtest/gtest.h>

#include "engine/vcable/vbcable.hpp"
#include "platform/pulse/pulse_host.hpp"
#include "pulse_test_support.hpp"

namespace quorvane::engine {
namespace {

class PulseProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quorvane::testing::pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set: run through scripts/test.sh";
  }
};

TEST_F(PulseProbeTest, TheFixturesCableIsReady) {
  platform::pulse::PulseHost host;
  auto registry = platform::make_system_registry_reader();
  EXPECT_EQ(probe_vbcable(host, *registry), (VbCableStatus{VbCableState::Ready, true, false}));
}

TEST_F(PulseProbeTest, WithoutTheCableDevicesTheCableIsNotInstalledUntilItAppears) {
  quorvane::testing::PrivateServer server(
      "load-module module-null-sink sink_name=speakers format=float32le rate=48000 "
      "sink_properties='device.description=\"Speakers\"'\n"
      "load-module module-remap-source source_name=mic master=speakers.monitor "
      "source_properties='device.description=\"Microphone (cable input jack)\"'");
  ASSERT_TRUE(server.ok());
  platform::pulse::PulseHost host(platform::pulse::PulseHostOptions{server.address()});
  auto registry = platform::make_system_registry_reader();
  EXPECT_EQ(probe_vbcable(host, *registry), (VbCableStatus{VbCableState::NotInstalled, false, false}));

  // Only the recording side present is enough.
  ASSERT_GE(server.load_module("module-null-sink sink_name=hidden format=float32le rate=48000 "
                               "sink_properties='device.description=\"Hidden\"'"),
            0);
  ASSERT_GE(server.load_module("module-remap-source source_name=cable_out master=hidden.monitor "
                               "source_properties='device.description=\"CABLE Output (VB-Audio Virtual Cable)\"'"),
            0);
  EXPECT_EQ(probe_vbcable(host, *registry), (VbCableStatus{VbCableState::Ready, true, false}));
}

TEST_F(PulseProbeTest, AnUnreachableServerIsNotInstalled) {
  platform::pulse::PulseHost host(platform::pulse::PulseHostOptions{"unix:/nonexistent/quorvane/native"});
  platform::FakeRegistryReader registry;
  registry.set(std::string(kVbCableRegistryKey), "ImagePath", "vbaudio_cable64_win10.sys");
  EXPECT_EQ(probe_vbcable(host, registry), (VbCableStatus{VbCableState::NeedsReboot, false, true}));
}

}  // namespace
}  // namespace quorvane::engine

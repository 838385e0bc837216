// Enumeration on the PulseAudio host against the private audio server.
#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/devices/enumerate.hpp"
#include "platform/pulse/pulse_host.hpp"
#include "pulse_test_support.hpp"

namespace quorvane::engine {
namespace {

using namespace std::chrono_literals;

// Guards each test of the group: a skip in SetUp keeps the test body from running, so without a
// server the tests count as skipped, not as failed.
class PulseEnumerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quorvane::testing::pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set: run through scripts/test.sh";
  }
};

// Checks the full content and order of the listing, inputs before outputs, so a change to the
// server's fixture devices needs the same change here.
TEST_F(PulseEnumerationTest, ListsExactlyTheFixturesDevices) {
  platform::pulse::PulseHost host;
  auto devices = enumerate_audio_devices(host);
  ASSERT_TRUE(devices.has_value()) << devices.error().display();
  // Tests running beside this one load private sinks of their own.
  const std::string theirs = fmt::format("pulse:{}", quorvane::testing::kPrivatePrefix);
  // Ids carry the host's name in front, so the prefix to remove starts with "pulse:" too. Removal
  // has to come before the comparison, which allows no extra device.
  std::erase_if(*devices, [&](const AudioDeviceInfo& d) { return d.id.starts_with(theirs); });
  const std::vector<AudioDeviceInfo> expected{
      {"pulse:quorvane_mic", "Quorvane Test Microphone", DeviceDirection::Input, DeviceKind::Physical, std::nullopt,
       true, 1, 48000},
      {"pulse:quorvane_cable_output", "CABLE Output (VB-Audio Virtual Cable)", DeviceDirection::Input,
       DeviceKind::VirtualSource, "vb-cable", false, 2, 48000},
      {"pulse:quorvane_headphones", "Quorvane Headphones", DeviceDirection::Output, DeviceKind::Physical, std::nullopt,
       true, 2, 48000},
      {"pulse:quorvane_mic_feed", "Quorvane Mic Feed", DeviceDirection::Output, DeviceKind::Physical, std::nullopt,
       false, 1, 48000},
      {"pulse:quorvane_cable", "CABLE Input (VB-Audio Virtual Cable)", DeviceDirection::Output, DeviceKind::VirtualSink,
       "vb-cable", false, 2, 48000},
  };
  // Indented JSON is compared in place of the records so that a mismatch shows as a readable
  // difference of lines.
  EXPECT_EQ(device_list_json(*devices).dump(2), device_list_json(expected).dump(2));
}

TEST_F(PulseEnumerationTest, WithNoServerReachableFailsWithinThreeSeconds) {
  // The socket path does not exist, so the failure must come from connecting and reach the caller
  // as an error value.
  platform::pulse::PulseHost host(platform::pulse::PulseHostOptions{"unix:/nonexistent/quorvane/native"});
  // The clock starts after the host is constructed, so only the enumeration counts towards the
  // limit. A steady clock is not moved by changes to the system time.
  auto started = std::chrono::steady_clock::now();
  auto devices = enumerate_audio_devices(host);
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().kind, EngineError::Kind::BackendFailure);
  EXPECT_TRUE(devices.error().message.starts_with("input device enumeration failed: ")) << devices.error().message;
  // The prefix alone is not enough: some reason from the host has to follow it.
  EXPECT_GT(devices.error().message.size(), std::string("input device enumeration failed: ").size());
  EXPECT_LT(elapsed, 3s);
}

}  // namespace
}  // namespace quorvane::engine

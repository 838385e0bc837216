// The device, routing and virtual-cable command bodies: JSON answers in the
// page's shapes, failures as the engine error's display text.
#include <gtest/gtest.h>

#include "../service/service_fixture.hpp"
#include "command_results.hpp"
#include "engine/commands/device_commands.hpp"

namespace quorvane::engine::testing {
namespace {

using namespace commands;
using nlohmann::ordered_json;

// Adds a pair of headphones to the fixture's microphone and cable, so that there is a physical
// output to monitor on and to route to by mistake.
class DeviceCommands : public ServiceFixture {
 protected:
  // The headphones are added before the base SetUp, so the first listing already has three devices
  // without a refresh.
  void SetUp() override {
    host_->add_device(platform::output_device("phones", "Headphones", 2));
    ServiceFixture::SetUp();
  }
};

TEST_F(DeviceCommands, ListAndRefreshAnswerTheDeviceRecords) {
  const ordered_json listed = ok(list_audio_devices(*service_));
  ASSERT_EQ(listed.size(), 3u);
  // The raw string needs the delimiter j because the label ends in a parenthesis followed by a
  // quote, which would close a plain raw string early.
  EXPECT_EQ(listed[0].dump(),
            R"j({"id":"wasapi:mic","label":"Microphone (USB)","direction":"input","origin":"physical","family":null,)j"
            R"j("isDefault":false,"channels":1,"sampleRate":48000})j");
  EXPECT_EQ(listed[2]["origin"], "virtual_sink");
  EXPECT_EQ(listed[2]["family"], "vb-cable");

  // Listing reads the cache; a refresh asks the host.
  const size_t asked = host_->listing_calls(platform::Direction::Input);
  // The listing count taken before this call is unchanged after it, which proves that the answer
  // came from the cache.
  EXPECT_EQ(ok(list_audio_devices(*service_)).size(), 3u);
  EXPECT_EQ(host_->listing_calls(platform::Direction::Input), asked);
  host_->add_device(platform::output_device("dock", "Dock"));
  EXPECT_EQ(ok(refresh_audio_devices(*service_)).size(), 4u);
  EXPECT_EQ(ok(list_audio_devices(*service_)).size(), 4u);

  // A failed refresh reports the error but keeps the cache: the four devices found before are
  // still listed.
  host_->fail_enumeration("server gone");
  EXPECT_EQ(err(refresh_audio_devices(*service_)),
            "engine backend failure: input device enumeration failed: server gone");
  EXPECT_EQ(ok(list_audio_devices(*service_)).size(), 4u);
}

TEST_F(DeviceCommands, RoutingBodiesAnswerThePagesShapes) {
  EXPECT_EQ(ok(get_routing_status(*service_)).dump(),
            R"({"inputDeviceId":null,"outputDeviceId":null,"monitoringDeviceId":null,"readiness":"not_ready",)"
            R"("warnings":[]})");
  // A blank id and an unknown id are refused with different texts.
  EXPECT_EQ(err(set_input_device(*service_, "  ")), "input device id is required");
  EXPECT_EQ(err(set_input_device(*service_, "wasapi:elsewhere")), "Selected input device is no longer present.");
  EXPECT_EQ(ok(set_input_device(*service_, "wasapi:mic")), nullptr);
  EXPECT_EQ(ok(set_output_device(*service_, "wasapi:cable")), nullptr);
  EXPECT_EQ(ok(set_monitoring_device(*service_, "wasapi:phones")), nullptr);
  EXPECT_EQ(ok(get_routing_status(*service_)).dump(),
            R"({"inputDeviceId":"wasapi:mic","outputDeviceId":"wasapi:cable","monitoringDeviceId":"wasapi:phones",)"
            R"("readiness":"ready","warnings":[]})");

  // The headphones are a physical output, and the last field leaves monitoring unset. Such a plan
  // is degraded, with a warning, but it can still be applied.
  const RoutingPlanInput physical{"wasapi:mic", "wasapi:phones", std::nullopt};
  EXPECT_EQ(ok(validate_routing_setup(*service_, physical)).dump(),
            "{\"readiness\":\"degraded\",\"warnings\":[{\"code\":\"output_not_virtual_sink\",\"message\":\"Selected "
            "output is not a virtual mic \u2014 other apps won't see Velmorra as a microphone.\",\"severity\":"
            "\"warning\"}]}");

  // An error from the engine while the plan is applied reaches the caller as the body's error. The
  // same plan goes through once the failure is cleared.
  log_->fail("set_output_device", EngineError::backend_failure("endpoint busy"));
  EXPECT_EQ(err(apply_routing_plan(*service_, physical)), "engine backend failure: endpoint busy");
  log_->failures.clear();
  const ordered_json applied = ok(apply_routing_plan(*service_, physical));
  EXPECT_EQ(applied["outputDeviceId"], "wasapi:phones");
  // Monitoring was on the headphones before; a plan without a monitoring device clears it instead
  // of keeping the old choice.
  EXPECT_EQ(applied["monitoringDeviceId"], nullptr);
  EXPECT_EQ(applied["readiness"], "degraded");

  EXPECT_EQ(ok(detect_recommended_virtual_devices(*service_)).dump(),
            R"({"recommendedOutputDeviceId":"wasapi:cable","recommendedFamily":"vb-cable",)"
            R"("installedFamilies":["vb-cable"]})");
}

TEST_F(DeviceCommands, VirtualCableProbeAndInstall) {
  platform::FakeRegistryReader registry;
  // A visible endpoint is enough for ready, even with nothing in the registry.
  EXPECT_EQ(ok(detect_vbcable(*host_, registry)).dump(),
            R"({"status":"ready","endpoint_visible":true,"registry_present":false})");
  host_->remove_device("cable");
  // Now it is the other way round: the driver's service key is present but the endpoint is gone,
  // which is answered as a pending reboot.
  registry.set("SYSTEM\\CurrentControlSet\\Services\\VBAudioVACWDM", "ImagePath", "\\SystemRoot\\vbaudio.sys");
  EXPECT_EQ(ok(detect_vbcable(*host_, registry)).dump(),
            R"({"status":"needs_reboot","endpoint_visible":false,"registry_present":true})");
  // A host that cannot list its devices counts as one without the endpoint, so the probe still
  // answers a status and not an error.
  host_->fail_enumeration("server gone");
  platform::AbsentRegistryReader absent;
  EXPECT_EQ(ok(detect_vbcable(*host_, absent)).dump(),
            R"({"status":"not_installed","endpoint_visible":false,"registry_present":false})");

  platform::FakeCableInstaller installed;
  // A lasting install answers plain null; the object with lastsUntilServerRestart is given just
  // for a cable that will not survive the server.
  EXPECT_EQ(ok(install_vbcable(installed)), nullptr);
  EXPECT_EQ(installed.installs(), 1);
  // A cable that the server loses at its next start says so.
  platform::FakeCableInstaller for_now(platform::CableLifetime::UntilServerRestart);
  EXPECT_EQ(ok(install_vbcable(for_now)).dump(), R"({"lastsUntilServerRestart":true})");
  platform::FakeCableInstaller refused(
      std::unexpected(platform::CableInstallError{platform::CableInstallError::NotCreated{"Connection refused"}}));
  EXPECT_EQ(err(install_vbcable(refused)),
            "could not create the virtual cable on the audio server: Connection refused");
}

}  // namespace
}  // namespace quorvane::engine::testing

// The virtual-cable probe and install on scripted platform layers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/vcable/vbcable.hpp"
#include "scripted_audio_host.hpp"

namespace quorvane::engine {
namespace {

using quorvane::testing::scripted_device;
using quorvane::testing::ScriptedAudioHost;

// The label has to begin with "cable input" or "cable output" in any letter case. What follows is
// free, so "cable inputs and more" passes, while a leading space or a missing inner space fails.
TEST(IsVbCableEndpoint, TestsTheLowerCasedLabelsPrefix) {
  const std::pair<const char*, bool> cases[] = {
      {"CABLE Input (VB-Audio Virtual Cable)", true},
      {"CABLE Output (VB-Audio Virtual Cable)", true},
      {"cAbLe InPuT 16ch", true},
      {"Cable OUTPUT", true},
      {"cable inputs and more", true},
      {"My CABLE Input (VB-Audio Virtual Cable)", false},
      {"Speakers (CABLE Output)", false},
      {" CABLE Input", false},
      {"CABLEInput", false},
      {"Cable", false},
      {"", false},
  };
  for (const auto& [label, expected] : cases) {
    SCOPED_TRACE(label);
    // The id is the same for each label, so only the label can change the answer.
    auto device = scripted_device("x", label);
    EXPECT_EQ(is_vbcable_endpoint(*device), expected);
  }
}

TEST(IsVbCableEndpoint, UsesTheDescriptionWithoutAFriendlyName) {
  auto described = scripted_device("x", "ignored");
  described->friendly = std::unexpected(platform::HostError{"unreadable"});
  // The description is consulted once the friendly name holds an error; the name given at creation
  // no longer plays a part.
  described->desc = "CABLE Output (VB-Audio Virtual Cable)";
  EXPECT_TRUE(is_vbcable_endpoint(*described));
  described->desc = std::unexpected(platform::HostError{"unreadable"});
  // With both texts unreadable there is nothing to compare, and the answer is false, not an error.
  EXPECT_FALSE(is_vbcable_endpoint(*described));
}

// One row of the probe table: which cable endpoints exist, what the registry holds and the status
// that must result.
struct ProbeCase {
  const char* name;
  bool cable_on_capture;
  bool cable_on_render;
  // An empty optional means the value does not exist, while an empty string means it exists
  // without text; the table expects the same status for both.
  std::optional<std::string> image_path;
  VbCableStatus expected;
};

// A render endpoint gives Ready whatever the registry says. Without one, a registry value with
// visible text gives NeedsReboot, and a missing or blank value gives NotInstalled. The capture
// endpoint changes nothing: with it alone and no value the row expects {NotInstalled, false,
// false}, just as with no cable device at all.
TEST(ProbeVbCable, CombinesTheEndpointsAndTheRegistry) {
  const ProbeCase cases[] = {
      {"endpoints, no registry value (portable driver)", true, true, std::nullopt, {VbCableState::Ready, true, false}},
      {"render endpoint only", false, true, std::nullopt, {VbCableState::Ready, true, false}},
      {"endpoints and registry",
       true,
       true,
       "system32\\drivers\\vbaudio_cable64_win10.sys",
       {VbCableState::Ready, true, true}},
      {"capture endpoint left without its render side",
       true,
       false,
       std::nullopt,
       {VbCableState::NotInstalled, false, false}},
      {"capture endpoint only, registry value present",
       true,
       false,
       "system32\\drivers\\vbaudio_cable64_win10.sys",
       {VbCableState::NeedsReboot, false, true}},
      {"registry only: reboot pending",
       false,
       false,
       "system32\\drivers\\vbaudio_cable64_win10.sys",
       {VbCableState::NeedsReboot, false, true}},
      {"white-space value counts as absent", false, false, " \t\r\n ", {VbCableState::NotInstalled, false, false}},
      {"empty value", false, false, "", {VbCableState::NotInstalled, false, false}},
      {"nothing", false, false, std::nullopt, {VbCableState::NotInstalled, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAudioHost host;
    // Ordinary devices are present in each case, so the probe has to pick the cable out of a list
    // and cannot answer from the list being non-empty.
    host.inputs = {scripted_device("mic", "Microphone")};
    host.outputs = {scripted_device("speakers", "Speakers")};
    if (c.cable_on_capture)
      host.inputs.push_back(scripted_device("cable-out", "CABLE Output (VB-Audio Virtual Cable)"));
    if (c.cable_on_render) host.outputs.push_back(scripted_device("cable-in", "CABLE Input (VB-Audio Virtual Cable)"));
    platform::FakeRegistryReader registry;
    // Without an image path the fake is left untouched, which makes the value absent and not
    // merely empty.
    if (c.image_path) registry.set(std::string(kVbCableRegistryKey), "ImagePath", *c.image_path);
    EXPECT_EQ(probe_vbcable(host, registry), c.expected);
    // The registry is read exactly once even when the endpoint already settles the state, because
    // the status reports the registry's presence as a field of its own.
    ASSERT_EQ(registry.reads().size(), 1u);
    // The key and value name are written out here, not taken from the constants, so a mistaken
    // change to either constant fails the test.
    EXPECT_EQ(registry.reads()[0].first, "SYSTEM\\CurrentControlSet\\Services\\VBAudioVACWDM");
    EXPECT_EQ(registry.reads()[0].second, "ImagePath");
  }
}

TEST(ProbeVbCable, ListsOnlyRenderEndpointsAndTreatsAListingFailureAsNothingFound) {
  ScriptedAudioHost host;
  host.inputs = {scripted_device("cable-out", "CABLE Output (VB-Audio Virtual Cable)")};
  // The cable comes second and in lower case, so neither looking at the first device only nor
  // comparing case-sensitively would find it.
  host.outputs = {scripted_device("speakers", "Speakers"), scripted_device("cable-in", "cable input 16ch")};
  platform::FakeRegistryReader registry;
  EXPECT_EQ(probe_vbcable(host, registry), (VbCableStatus{VbCableState::Ready, true, false}));
  // The input list is never requested, although it holds a device with a cable label.
  EXPECT_EQ(host.input_listings, 0);

  ScriptedAudioHost failing;
  failing.inputs = {scripted_device("cable-out", "CABLE Output (VB-Audio Virtual Cable)")};
  // Only the output listing fails. The capture endpoint is still there, and the result shows that
  // it does not stand in for the missing render list.
  failing.output_error = "server gone";
  EXPECT_EQ(probe_vbcable(failing, registry), (VbCableStatus{VbCableState::NotInstalled, false, false}));
}

// The dumped text is compared whole, so the order of the keys is part of what is checked, along
// with their names and the state's spelling.
TEST(ProbeVbCable, AnswersInSnakeCase) {
  EXPECT_EQ(vbcable_status_json({VbCableState::NeedsReboot, false, true}).dump(),
            R"({"status":"needs_reboot","endpoint_visible":false,"registry_present":true})");
  EXPECT_EQ(vbcable_status_json({VbCableState::Ready, true, false}).dump(),
            R"({"status":"ready","endpoint_visible":true,"registry_present":false})");
  EXPECT_EQ(vbcable_state_name(VbCableState::NotInstalled), "not_installed");
}

// The elevated installer (the Windows form) behind the platform's interface.
TEST(InstallVbCable, LaunchesTheBundledInstallerFromTheResourceDirectory) {
  // The test keeps its own share of the launcher so that it can read the recorded launches
  // afterwards. The code 42 is above 32 and therefore counts as success.
  auto launcher = std::make_shared<platform::FakeElevatedLauncher>(42);
  platform::ElevatedCableInstaller installer(std::make_shared<platform::FixedResourceDirectory>("/opt/velmorra"),
                                             launcher);
  EXPECT_TRUE(install_vbcable(installer).has_value());
  ASSERT_EQ(launcher->launches().size(), 1u);
  // The installer's relative path is joined to the resource directory, and the launcher receives
  // the full path.
  EXPECT_EQ(launcher->launches()[0], std::filesystem::path("/opt/velmorra/resources/vbcable/VBCABLE_Setup_x64.exe"));
}

TEST(InstallVbCable, ReportsTheShellsCodeAtOrBelow32) {
  // 33 and 32 stand on either side of the limit; zero and a negative code must fail as well.
  const std::pair<int, bool> codes[] = {{33, true}, {32, false}, {5, false}, {2, false}, {0, false}, {-1, false}};
  for (auto [code, succeeds] : codes) {
    SCOPED_TRACE(code);
    platform::ElevatedCableInstaller installer(std::make_shared<platform::FixedResourceDirectory>("/opt/velmorra"),
                                               std::make_shared<platform::FakeElevatedLauncher>(code));
    auto result = install_vbcable(installer);
    EXPECT_EQ(result.has_value(), succeeds);
    if (!succeeds) {
      // The code appears in the message exactly as the launcher returned it, so -1 reads "returned
      // -1".
      EXPECT_EQ(result.error(), fmt::format("Failed to launch VB-Cable installer (ShellExecuteW returned {}). If you "
                                            "cancelled the Windows admin prompt, try again from Settings > Audio > "
                                            "Reinstall virtual audio device.",
                                            code));
    }
  }
}

TEST(InstallVbCable, WithoutAResourceDirectoryLaunchesNothing) {
  auto launcher = std::make_shared<platform::FakeElevatedLauncher>();
  platform::ElevatedCableInstaller installer(std::make_shared<platform::MissingResourceDirectory>(), launcher);
  auto result = install_vbcable(installer);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Bundled VB-Cable installer not found in resources. Reinstall Velmorra from a fresh download to repair.");
  // The directory is resolved before anything is launched, so a failure there must leave the
  // launcher unused.
  EXPECT_TRUE(launcher->launches().empty());
}

// The Linux layers: no registry, so never "needs_reboot"; the resource
// directory is the executable's folder.
TEST(VbCableOnLinux, TheRegistryIsAbsent) {
  auto registry = platform::make_system_registry_reader();
  // A missing registry reads as an absent value, the same answer as for a value that does not
  // exist, so the probe needs no special case for Linux.
  EXPECT_EQ(registry->read_local_machine_text(kVbCableRegistryKey, kVbCableRegistryValue), std::nullopt);

  platform::ExecutableResourceDirectory beside_executable;
  auto resolved = beside_executable.resolve(platform::kVbCableInstallerPath);
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  // The "/bin/" part is the folder of the test executable itself, so this holds only while the
  // build places the tests in a folder of that name.
  EXPECT_TRUE(resolved->string().ends_with("/bin/resources/vbcable/VBCABLE_Setup_x64.exe")) << resolved->string();
}

}  // namespace
}  // namespace quorvane::engine

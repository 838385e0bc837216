// Device records: classification by label, one record per device, the
// enumeration's order and failures, and the JSON form the page reads.
#include <gtest/gtest.h>

#include "engine/devices/audio_device_info.hpp"
#include "engine/devices/classify.hpp"
#include "engine/devices/enumerate.hpp"
#include "scripted_audio_host.hpp"

namespace quorvane::engine {
namespace {

using quorvane::testing::scripted_device;
using quorvane::testing::ScriptedAudioHost;
using quorvane::testing::ScriptedDevice;

// One row of the table: label and direction go in, kind and family are expected back. A family of
// nullopt means that no family row matched, which holds for physical devices and for labels that
// only look virtual.
struct ClassificationCase {
  const char* label;
  DeviceDirection direction;
  DeviceKind kind;
  std::optional<std::string> family;
};

// A family pattern is looked for anywhere in the lowered label and only among the rows of the
// given direction, so text before or after it, as in "Speakers - ... #2", does no harm. Labels
// without a family hit fall back to generic words, which give UnknownVirtual without a family.
// Whatever is left, the empty label included, is Physical. The row with the bytes ff and fe is not
// valid UTF-8 and must still match its family.
TEST(ClassifyVirtualDevice, FollowsTheFamilyTableThenTheGenericWords) {
  constexpr auto In = DeviceDirection::Input;
  constexpr auto Out = DeviceDirection::Output;
  const ClassificationCase cases[] = {
      {"CABLE Input (VB-Audio Virtual Cable)", Out, DeviceKind::VirtualSink, "vb-cable"},
      {"cAbLe InPuT (vb-AUDIO virtual CABLE)", Out, DeviceKind::VirtualSink, "vb-cable"},
      {"Speakers - CABLE Input (VB-Audio Virtual Cable) #2", Out, DeviceKind::VirtualSink, "vb-cable"},
      {"CABLE Output (VB-Audio Virtual Cable)", In, DeviceKind::VirtualSource, "vb-cable"},
      // The pattern of the other direction matches no row; the label still looks virtual.
      {"CABLE Input (VB-Audio Virtual Cable)", In, DeviceKind::UnknownVirtual, std::nullopt},
      {"CABLE Output (VB-Audio Virtual Cable)", Out, DeviceKind::UnknownVirtual, std::nullopt},
      {"VoiceMeeter Input (VB-Audio VoiceMeeter VAIO)", Out, DeviceKind::VirtualSink, "voicemeeter-vaio"},
      {"VoiceMeeter Output (VB-Audio VoiceMeeter VAIO)", In, DeviceKind::VirtualSource, "voicemeeter-vaio"},
      // Not a substring of the plain Voicemeeter pattern: the Aux row decides.
      {"VoiceMeeter Aux Input (VB-Audio VoiceMeeter AUX VAIO)", Out, DeviceKind::VirtualSink, "voicemeeter-aux"},
      {"VoiceMeeter Aux Output (VB-Audio VoiceMeeter AUX VAIO)", In, DeviceKind::VirtualSource, "voicemeeter-aux"},
      {"VoiceMeeter VAIO3 Input (VB-Audio VoiceMeeter VAIO3)", Out, DeviceKind::VirtualSink, "voicemeeter-vaio3"},
      {"VoiceMeeter VAIO3 Output (VB-Audio VoiceMeeter VAIO3)", In, DeviceKind::VirtualSource, "voicemeeter-vaio3"},
      {"Monitor of Built-in Audio LoopBack", In, DeviceKind::UnknownVirtual, std::nullopt},
      {"Virtual Surround 7.1", Out, DeviceKind::UnknownVirtual, std::nullopt},
      {"USB Headset (cable)", Out, DeviceKind::UnknownVirtual, std::nullopt},
      {"Focusrite VAIO bridge", In, DeviceKind::UnknownVirtual, std::nullopt},
      {"Speakers (Realtek High Definition Audio)", Out, DeviceKind::Physical, std::nullopt},
      {"Microphone Array", In, DeviceKind::Physical, std::nullopt},
      {"", In, DeviceKind::Physical, std::nullopt},
      // Lower-casing is Unicode-wide and leaves the rest of the label alone.
      {"ÉCOUTEURS CABLE INPUT (VB-AUDIO VIRTUAL CABLE)", Out, DeviceKind::VirtualSink, "vb-cable"},
      {"КАБЕЛЬ VIRTUAL", In, DeviceKind::UnknownVirtual, std::nullopt},
      {"MIKROFON ÄÖÜ", In, DeviceKind::Physical, std::nullopt},
      {"\xff\xfe CABLE Output (VB-Audio Virtual Cable)", In, DeviceKind::VirtualSource, "vb-cable"},
  };
  for (const auto& c : cases) {
    // The trace puts the label into each failure message, since both expectations below share
    // their source lines across all rows.
    SCOPED_TRACE(c.label);
    VirtualClassification result = classify_virtual_device(c.label, c.direction);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.family, c.family);
  }
}

// The two capital sigmas lower differently: the first becomes σ and the one that ends the word
// becomes ς. Lowering therefore depends on the neighbouring letters, and a plain letter-by-letter
// map would fail here.
TEST(ClassifyVirtualDevice, LowersNonAsciiLetters) {
  EXPECT_EQ(unicode_lower("ÄÖÜ ÉÈ ΣΑΣ Ж"), "äöü éè σας ж");
  EXPECT_EQ(unicode_lower("CABLE"), "cable");
}

TEST(BuildDeviceInfo, TakesTheIdNamesAndDefaultConfiguration) {
  auto device = scripted_device("{0.0.1}.{abc}", "CABLE Input (VB-Audio Virtual Cable)", 8, 44100);
  // The default's id is passed with the "wasapi:" prefix because scripted_device puts that prefix
  // on the device's own id, and the two are compared whole.
  auto info = build_device_info(*device, DeviceDirection::Output, std::string("wasapi:{0.0.1}.{abc}"));
  ASSERT_TRUE(info.has_value());
  // The whole record is compared at once. The 8 channels and 44100 Hz come from the device's
  // default configuration, and neither equals the fallback of 2 channels and 48000 Hz, so a lost
  // configuration would show.
  EXPECT_EQ(*info, (AudioDeviceInfo{"wasapi:{0.0.1}.{abc}", "CABLE Input (VB-Audio Virtual Cable)",
                                    DeviceDirection::Output, DeviceKind::VirtualSink, "vb-cable", true, 8, 44100}));

  // Only the case of "abc" differs from the device's id, which is enough to make it another
  // device.
  auto other_default = build_device_info(*device, DeviceDirection::Output, std::string("wasapi:{0.0.1}.{ABC}"));
  ASSERT_TRUE(other_default.has_value());
  EXPECT_FALSE(other_default->is_default) << "ids are compared byte for byte";
  // Without a known default id the record is still built, only not marked as default.
  auto no_default = build_device_info(*device, DeviceDirection::Output, std::nullopt);
  ASSERT_TRUE(no_default.has_value());
  EXPECT_FALSE(no_default->is_default);
}

TEST(BuildDeviceInfo, UsesTheDescriptionWithoutAFriendlyNameAndLeavesOutNamelessDevices) {
  auto described = scripted_device("a", "ignored");
  // The friendly name has to be an error for the description to be asked; a readable one would
  // win.
  described->friendly = std::unexpected(platform::HostError{"unreadable"});
  described->desc = "Headphones";
  auto info = build_device_info(*described, DeviceDirection::Output, std::nullopt);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->label, "Headphones");

  // The description is not set here and keeps the error that ScriptedDevice starts with, so both
  // sources of a label fail and no record comes back.
  auto nameless = scripted_device("b", "ignored");
  nameless->friendly = std::unexpected(platform::HostError{"unreadable"});
  EXPECT_FALSE(build_device_info(*nameless, DeviceDirection::Input, std::nullopt).has_value());

  // A readable name does not make up for a missing id: the device is left out all the same.
  auto no_id = scripted_device("c", "Microphone");
  no_id->id_text = std::unexpected(platform::HostError{"no id"});
  EXPECT_FALSE(build_device_info(*no_id, DeviceDirection::Input, std::nullopt).has_value());
}

// An unreadable configuration does not drop the device, unlike an unreadable id or label. The
// direction asked for picks the channel count: 1 for input and 2 for output, both at 48000 Hz.
TEST(BuildDeviceInfo, FallsBackTo48kHzAndOneOrTwoChannelsWhenTheDefaultIsUnreadable) {
  auto device = scripted_device("d", "Mystery");
  // Both configurations are replaced because scripted_device fills both, and each of the two calls
  // below must meet an error.
  device->input_config = std::unexpected(platform::HostError{"busy"});
  device->output_config = std::unexpected(platform::HostError{"busy"});
  auto input = build_device_info(*device, DeviceDirection::Input, std::nullopt);
  auto output = build_device_info(*device, DeviceDirection::Output, std::nullopt);
  ASSERT_TRUE(input && output);
  EXPECT_EQ(input->channels, 1);
  EXPECT_EQ(input->sample_rate, 48000u);
  EXPECT_EQ(output->channels, 2);
  EXPECT_EQ(output->sample_rate, 48000u);
}

// Builds the host that the enumeration tests start from. The headset is one shared device listed
// in both directions but the default for input only, so a default decided by id alone, without the
// direction, would mark it twice.
ScriptedAudioHost two_by_two() {
  ScriptedAudioHost host;
  auto mic = scripted_device("mic", "Microphone", 1);
  auto duplex = scripted_device("duplex", "Headset");
  auto speakers = scripted_device("speakers", "Speakers");
  host.inputs = {mic, duplex};
  host.outputs = {speakers, duplex};
  host.default_input = duplex;
  host.default_output = speakers;
  return host;
}

// A device listed in both directions gives two records with the same id. Only the pair of id and
// direction tells them apart, and the list must not be thinned out by id.
TEST(EnumerateAudioDevices, ListsInputsThenOutputsInHostOrderWithTheirDefaults) {
  ScriptedAudioHost host = two_by_two();
  auto devices = enumerate_audio_devices(host);
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 4u);
  // Tuples in a vector compare the order as well as the content, so swapped records fail even when
  // all four are there.
  std::vector<std::tuple<std::string, DeviceDirection, bool>> seen;
  for (const auto& d : *devices) seen.emplace_back(d.id, d.direction, d.is_default);
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, DeviceDirection, bool>>{
                      {"wasapi:mic", DeviceDirection::Input, false},
                      {"wasapi:duplex", DeviceDirection::Input, true},
                      {"wasapi:speakers", DeviceDirection::Output, true},
                      {"wasapi:duplex", DeviceDirection::Output, false},
                  }));
}

TEST(EnumerateAudioDevices, WithoutADefaultOutputNoOutputIsDefaultAndLeftOutDevicesAreSkipped) {
  ScriptedAudioHost host = two_by_two();
  // A null default means that the host has no default output. This must not fail the enumeration
  // or promote the first output.
  host.default_output = nullptr;
  auto nameless = scripted_device("nameless", "x");
  nameless->friendly = std::unexpected(platform::HostError{"gone"});
  // The unreadable device goes to the front of the outputs, so stopping at it, rather than
  // skipping it, would lose the two good ones behind it.
  host.outputs.insert(host.outputs.begin(), nameless);
  auto devices = enumerate_audio_devices(host);
  ASSERT_TRUE(devices.has_value());
  // Two inputs and three outputs are listed and the nameless output is dropped: 2 + 3 - 1 = 4.
  ASSERT_EQ(devices->size(), 4u);
  for (const auto& d : *devices) {
    if (d.direction == DeviceDirection::Output) {
      EXPECT_FALSE(d.is_default) << d.id;
    }
    EXPECT_NE(d.id, "wasapi:nameless");
  }
}

TEST(EnumerateAudioDevices, AFailedListingFailsTheWholeEnumeration) {
  ScriptedAudioHost input_fails = two_by_two();
  input_fails.input_error = "Connection refused";
  auto result = enumerate_audio_devices(input_fails);
  ASSERT_FALSE(result.has_value());
  // The message names the direction that failed and then gives the host's own text unchanged;
  // display() puts the kind of error in front of it.
  EXPECT_EQ(result.error(), EngineError::backend_failure("input device enumeration failed: Connection refused"));
  EXPECT_EQ(result.error().display(), "engine backend failure: input device enumeration failed: Connection refused");
  // Inputs are listed first and their failure ends the work, so the outputs are not even asked
  // for.
  EXPECT_EQ(input_fails.output_listings, 0);

  // The other half of the rule: here the inputs have already been listed successfully, and they
  // are still not returned once the outputs fail.
  ScriptedAudioHost output_fails = two_by_two();
  output_fails.output_error = "timed out";
  result = enumerate_audio_devices(output_fails);
  ASSERT_FALSE(result.has_value()) << "no partial list";
  EXPECT_EQ(result.error(), EngineError::backend_failure("output device enumeration failed: timed out"));
}

// The expected value is the dumped text, not a parsed object, because only text shows the order of
// the keys. A missing family must be written as null and not left out.
TEST(DeviceInfoJson, WritesTheKeysInOrderWithNullForNoFamily) {
  AudioDeviceInfo cable{"pulse:quorvane_cable",
                        "CABLE Input (VB-Audio Virtual Cable)",
                        DeviceDirection::Output,
                        DeviceKind::VirtualSink,
                        "vb-cable",
                        false,
                        2,
                        48000};
  AudioDeviceInfo mic{"pulse:mic", "Mic", DeviceDirection::Input, DeviceKind::UnknownVirtual, std::nullopt, true,
                      1,           44100};
  EXPECT_EQ(device_list_json({cable, mic}).dump(),
            R"j([{"id":"pulse:quorvane_cable","label":"CABLE Input (VB-Audio Virtual Cable)","direction":"output",)j"
            R"j("origin":"virtual_sink","family":"vb-cable","isDefault":false,"channels":2,"sampleRate":48000},)j"
            R"j({"id":"pulse:mic","label":"Mic","direction":"input","origin":"unknown_virtual","family":null,)j"
            R"j("isDefault":true,"channels":1,"sampleRate":44100}])j");
  // The two names checked here belong to kinds that the records above do not use.
  EXPECT_EQ(device_kind_name(DeviceKind::Physical), "physical");
  EXPECT_EQ(device_kind_name(DeviceKind::VirtualSource), "virtual_source");
  // An empty list is still an array, not null.
  EXPECT_EQ(device_list_json({}).dump(), "[]");
}

}  // namespace
}  // namespace quorvane::engine

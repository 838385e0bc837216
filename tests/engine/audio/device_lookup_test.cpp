/*
 * Checks how a stream configuration is picked from what a device advertises, how an endpoint id is
 * resolved to a device, and which name a device is shown under. The configuration test is a plain
 * table: a row gives a default config and ranges, and choose_stream_config must answer with a
 * config or a reason. The lookup test runs its table against one fake host with four devices and
 * makes enumeration fail after the table, since the rows need a host that can be enumerated. The
 * name test fills a host of its own and reads the devices back by position.
 */
#include "engine/audio/device_lookup.hpp"

#include <gtest/gtest.h>

#include "platform/audio_fake/fake_audio_host.hpp"

namespace quorvane::engine {
namespace {

using platform::ConfigRange;
using platform::Direction;
using platform::FakeAudioHost;
using platform::SampleFormat;
using platform::StreamConfig;

// The two rates sit side by side with the same type, so swapping them would still compile: the
// lower bound comes first. The trailing braces value-initialize the last member.
ConfigRange range(SampleFormat format, uint16_t channels, uint32_t min_rate, uint32_t max_rate) {
  return ConfigRange{format, channels, min_rate, max_rate, {}};
}
StreamConfig config(SampleFormat format, uint16_t channels, uint32_t rate) {
  return StreamConfig{format, channels, rate, {}};
}

TEST(ChooseStreamConfig, EdgeCases) {
  using R = UnsupportedReason;
  // A row with channels set expects a config and checks alternate; a row with nullopt expects an
  // error and checks reason. The field of the other branch is not looked at, which is why the
  // successful rows leave reason at its default.
  struct Case {
    const char* what;
    StreamConfig default_config;
    std::vector<ConfigRange> ranges;
    std::optional<uint16_t> channels;  // chosen channel count, or nothing
    // True when the config comes from one of the ranges, false when the default itself is taken.
    bool alternate = false;
    R reason = R::NoF32;
  };
  // Channel counts differ between candidates so that the result tells which one was chosen:
  // 44100..96000 and 48000..48000 both contain 48000, and 4 channels rather than 1 shows that the
  // first was taken. The error rows judge the ranges alone: an f32 default without ranges still
  // gives NoF32. An f32 range up to 44100 beside an I16 range at 48000 gives F32And48kApart; once
  // the I16 range also ends at 44100, the answer is No48k.
  const std::vector<Case> cases = {
      {"I16 at 44.1 kHz default, f32 range 8..192 kHz: that range at 48 kHz",
       config(SampleFormat::I16, 2, 44100),
       {range(SampleFormat::I16, 2, 44100, 44100), range(SampleFormat::F32, 6, 8000, 192000)},
       6,
       true},
      {"f32/48 kHz default is taken unchanged even if a range qualifies",
       config(SampleFormat::F32, 2, 48000),
       {range(SampleFormat::F32, 8, 48000, 48000)},
       2,
       false},
      {"two qualifying ranges: the first in host order wins",
       config(SampleFormat::I24, 2, 96000),
       {range(SampleFormat::F32, 4, 44100, 96000), range(SampleFormat::F32, 1, 48000, 48000)},
       4,
       true},
      {"range edges are inclusive",
       config(SampleFormat::F32, 2, 44100),
       {range(SampleFormat::F32, 3, 48000, 48000)},
       3,
       true},
      {"f32 default at the wrong rate, no ranges",
       config(SampleFormat::F32, 2, 44100),
       {},
       std::nullopt,
       false,
       R::NoF32},
      {"f32 only 8..44.1 kHz and I16 at 48 kHz: apart",
       config(SampleFormat::F32, 2, 44100),
       {range(SampleFormat::F32, 2, 8000, 44100), range(SampleFormat::I16, 2, 48000, 48000)},
       std::nullopt,
       false,
       R::F32And48kApart},
      {"f32 only up to 44.1 kHz, nothing at 48 kHz",
       config(SampleFormat::F32, 2, 44100),
       {range(SampleFormat::F32, 2, 8000, 44100), range(SampleFormat::I16, 2, 8000, 44100)},
       std::nullopt,
       false,
       R::No48k},
      {"f32 only above 48 kHz; an I16 default at 48 kHz is not a range",
       config(SampleFormat::I16, 2, 48000),
       {range(SampleFormat::F32, 2, 88200, 192000)},
       std::nullopt,
       false,
       R::No48k},
      {"no f32 at all",
       config(SampleFormat::I16, 2, 48000),
       {range(SampleFormat::I16, 2, 8000, 192000)},
       std::nullopt,
       false,
       R::NoF32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto chosen = choose_stream_config(c.default_config, c.ranges);
    if (c.channels) {
      // Has to be an ASSERT: the checks below dereference the result, which is undefined when it
      // holds an error.
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(chosen->config.format, SampleFormat::F32);
      EXPECT_EQ(chosen->config.sample_rate, 48000u);
      EXPECT_EQ(chosen->config.channels, *c.channels);
      EXPECT_EQ(chosen->alternate, c.alternate);
    } else {
      ASSERT_FALSE(chosen.has_value());
      EXPECT_EQ(chosen.error(), c.reason);
    }
  }
}

TEST(FindAudioDevice, EdgeCases) {
  auto host = std::make_shared<FakeAudioHost>();
  host->add_device(platform::input_device("mic", "Mic"));
  host->add_device(platform::output_device("speakers", "Speakers"));
  // Listed in both directions, so the same id has to resolve as input and as output.
  host->add_device(platform::duplex_device("headset", "Headset"));
  // Listed as capture, but its default input query fails: the parsed lookup
  // skips it and the exact-text lookup among capture devices still finds it.
  host->add_device(platform::input_device("flaky", "Flaky"));
  host->fail_default_config("flaky", Direction::Input, "E_FAIL");

  struct Case {
    const char* what;
    Direction direction;
    std::string id;
    std::string found;  // endpoint id, or the error's display text
    bool ok;
  };
  // The part before the colon is matched in any case, the rest exactly: `WASAPI:mic` finds the
  // device, whose own id reads `wasapi:mic`, while `wasapi:MIC` finds nothing. Failing rows expect
  // the id quoted just as it was passed, even when it is empty.
  const std::vector<Case> cases = {
      {"input by id", Direction::Input, "wasapi:mic", "wasapi:mic", true},
      {"host part in any case", Direction::Input, "WASAPI:mic", "wasapi:mic", true},
      {"duplex device as output", Direction::Output, "wasapi:headset", "wasapi:headset", true},
      {"duplex device as input", Direction::Input, "wasapi:headset", "wasapi:headset", true},
      {"default query fails, exact text still matches", Direction::Input, "wasapi:flaky", "wasapi:flaky", true},
      {"output-only device as input", Direction::Input, "wasapi:speakers",
       "input device not found for id `wasapi:speakers`", false},
      {"input-only device as output", Direction::Output, "wasapi:mic", "output device not found for id `wasapi:mic`",
       false},
      {"unknown endpoint", Direction::Output, "wasapi:gone", "output device not found for id `wasapi:gone`", false},
      {"endpoint without host part", Direction::Input, "mic", "input device not found for id `mic`", false},
      {"another host's id", Direction::Input, "pulse:mic", "input device not found for id `pulse:mic`", false},
      {"endpoint text is compared exactly", Direction::Input, "wasapi:MIC",
       "input device not found for id `wasapi:MIC`", false},
      {"empty id", Direction::Input, "", "input device not found for id ``", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = find_audio_device(*host, c.direction, c.id);
    if (c.ok) {
      // The streamed error text is evaluated only when the assertion fails, so error() is not
      // called on a result that holds a device.
      ASSERT_TRUE(device.has_value()) << device.error().display();
      EXPECT_EQ((*device)->id().value(), c.found);
    } else {
      ASSERT_FALSE(device.has_value());
      // Malformed ids, ids of another host and unknown endpoints share this kind; the display text
      // adds the direction and the id.
      EXPECT_EQ(device.error().kind, AudioError::Kind::DeviceNotFound);
      EXPECT_EQ(device.error().display(), c.found);
    }
  }

  host->fail_enumeration("AUDCLNT_E_SERVICE_NOT_RUNNING");
  auto input = find_audio_device(*host, Direction::Input, "wasapi:mic");
  ASSERT_FALSE(input.has_value());
  EXPECT_EQ(input.error().display(), "audio host error: input enumeration: AUDCLNT_E_SERVICE_NOT_RUNNING");
  // This id has no host part and could not match in any case, yet the enumeration error is what
  // must be reported, not a missing device.
  auto output = find_audio_device(*host, Direction::Output, "speakers");
  ASSERT_FALSE(output.has_value());
  EXPECT_EQ(output.error().display(), "audio host error: output enumeration: AUDCLNT_E_SERVICE_NOT_RUNNING");
}

TEST(DeviceName, FriendlyNameThenDescriptionThenUnknown) {
  auto host = std::make_shared<FakeAudioHost>();
  auto spec = platform::input_device("a", "Friendly");
  spec.description = "Description";
  host->add_device(spec);
  // The name given here is cleared on the next line, so the description is the one name left.
  spec = platform::input_device("b", "x");
  spec.friendly_name.reset();
  spec.description = "Only description";
  host->add_device(spec);
  spec = platform::input_device("c", "x");
  spec.friendly_name.reset();
  spec.description.reset();
  host->add_device(spec);
  // The indexes below rely on the host listing its devices in the order they were added.
  auto devices = host->devices().value();
  EXPECT_EQ(device_name(*devices[0]), "Friendly");
  EXPECT_EQ(device_name(*devices[1]), "Only description");
  EXPECT_EQ(device_name(*devices[2]), "<unknown device>");
}

}  // namespace
}  // namespace quorvane::engine

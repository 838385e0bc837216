// Audio-stream protocol encoding, statistics lines and the level meter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/audio/sidecar/audio_sidecar_transform.hpp"
#include "engine/audio/sidecar/audio_stream_protocol.hpp"
#include "engine/audio/sidecar/output_guard.hpp"
#include "engine/audio/sidecar/sidecar_stats.hpp"
#include "engine/audio/sidecar/stat_line.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "sidecar_stats_reset.hpp"

namespace quorvane::engine {
namespace {

// The length is passed explicitly, so zero bytes inside a frame survive; the expected strings
// below give their length for the same reason.
std::string as_text(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(AudioStreamProtocol, HeaderAndControlFramesAreLittleEndian) {
  auto header = audio_stream::encode_header(2);
  // Twelve bytes: the magic, the version as 02 00 00 00, then 480 (0x1e0) as e0 01 00 00. Without
  // the length 12 the literal would end at its first zero byte.
  EXPECT_EQ(as_text(header), std::string("VAUS\x02\x00\x00\x00\xe0\x01\x00\x00", 12));
  uint32_t magic;
  std::memcpy(&magic, header.data(), 4);
  // memcpy reads in host order, so this value matches on a little-endian host, where 'V' (0x56) is
  // the lowest byte.
  EXPECT_EQ(magic, 0x53554156u);

  // The type byte 7 comes first, then the float's four bytes from lowest to highest.
  auto frame = audio_stream::encode_control_frame(audio_stream::FrameType::ChunkMs, 1000.0f);
  EXPECT_EQ(as_text(frame), std::string("\x07\x00\x00\x7a\x44", 5));  // 1000.0f = 0x447a0000
  EXPECT_EQ(audio_stream::byte_list(audio_stream::kAck), "[86, 65, 79, 75]");
}

// Each float is printed as the double it widens to, so 0.1f becomes 0.10000000149011612 and not
// 0.1. Whole numbers keep their ".0", and NaN and infinity, which JSON cannot express, become
// null. The keys come out in alphabetical order, not in the order of the request's fields.
TEST(AudioStreamProtocol, VoiceSwapJsonWidensFloatsAndKeepsKeyOrder) {
  struct Case {
    VoiceSwapRequest request;
    std::string json;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Between them the rows cover a missing index path, backslashes and quotes that need escaping,
  // and a non-ASCII letter that passes through unescaped.
  const Case cases[] = {
      {{"m.onnx", "i.faiss", 12.0f, 0.75f},
       R"({"index_path":"i.faiss","index_rate":0.75,"model_path":"m.onnx","pitch":12.0})"},
      {{"m.onnx", std::nullopt, 0.0f, 0.1f},
       R"({"index_path":null,"index_rate":0.10000000149011612,"model_path":"m.onnx","pitch":0.0})"},
      {{R"(C:\voices\a "b"\net_g.onnx)", std::nullopt, -3.5f, nan},
       R"({"index_path":null,"index_rate":null,"model_path":"C:\\voices\\a \"b\"\\net_g.onnx","pitch":-3.5})"},
      {{"stimme/ü.onnx", "x", std::numeric_limits<float>::infinity(), 1.0f},
       R"({"index_path":"x","index_rate":1.0,"model_path":"stimme/ü.onnx","pitch":null})"},
  };
  for (const auto& c : cases) {
    auto json = audio_stream::encode_voice_swap_json(c.request);
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(*json, c.json);
    auto frame = audio_stream::encode_voice_swap_frame(c.request);
    ASSERT_TRUE(frame);
    // Five bytes stand before the JSON: one for the type and four for the length.
    ASSERT_EQ(frame->size(), 5 + c.json.size());
    EXPECT_EQ((*frame)[0], '\x05');
    // The only big-endian integer of the protocol.
    uint32_t length = static_cast<uint32_t>(static_cast<unsigned char>((*frame)[1])) << 24 |
                      static_cast<unsigned char>((*frame)[2]) << 16 | static_cast<unsigned char>((*frame)[3]) << 8 |
                      static_cast<unsigned char>((*frame)[4]);
    // The length counts bytes and not characters, which differ in the row with the ü.
    EXPECT_EQ(length, c.json.size());
    EXPECT_EQ(frame->substr(5), c.json);
  }
}

TEST(AudioStreamProtocol, VoiceSwapWithInvalidUtf8FailsToEncode) {
  // The byte 0xff cannot occur in UTF-8, so encoding has to answer with an error instead of
  // emitting broken JSON.
  auto json = audio_stream::encode_voice_swap_json({"bad\xff.onnx", std::nullopt, 0.0f, 0.0f});
  ASSERT_FALSE(json);
  EXPECT_NE(json.error().find("invalid UTF-8"), std::string::npos) << json.error();
}

TEST(StatLine, RecognisesKeysAnywhereAndParsesStrictly) {
  using namespace sidecar_stat;
  // Blanks and the carriage return around the value are stripped, but the plus sign stays in it
  // and is left to parse_stat_u32.
  auto drop = find_stat("12:00:01 INFO STAT input_backlog_drop_ms= +40 \r");
  ASSERT_TRUE(drop);
  EXPECT_EQ(drop->key, StatKey::Drop);
  EXPECT_EQ(drop->value, "+40");
  // The drop key wins over a later-tested key even when it stands later.
  auto both = find_stat("STAT acceleration=cuda STAT input_backlog_drop_ms=5");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->key, StatKey::Drop);
  EXPECT_EQ(both->value, "5");
  EXPECT_FALSE(find_stat("STAT something_else=1"));
  // The match is case-sensitive, so a lower-case "stat" is ordinary text.
  EXPECT_FALSE(find_stat("stat input_backlog_drop_ms=1"));

  struct Case {
    std::string_view text;
    std::optional<uint32_t> value;
  };
  // One leading plus and leading zeros are accepted, and the whole text must be digits after that.
  // 4294967295 is the largest value that fits; one more gives no value instead of wrapping to 0.
  const Case cases[] = {{"0", 0u},
                        {"+7", 7u},
                        {"4294967295", 4294967295u},
                        {"4294967296", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"-1", std::nullopt},
                        {"12ms", std::nullopt},
                        {"1 2", std::nullopt},
                        {"0042", 42u},
                        {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_stat_u32(c.text), c.value) << c.text;
}

// The counters and the settings are shared by the whole process, so both are reset before and
// after each test. Otherwise the exact counts below would depend on which tests ran earlier.
class SidecarStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_sidecar_stats();
    testing::reset_engine_settings();
  }
  void TearDown() override {
    testing::reset_sidecar_stats();
    testing::reset_engine_settings();
  }
  SidecarStats& stats = sidecar_stats();
  // Copies the text out while the guard is held; the lock ends with the return. A lock that cannot
  // be had and a text that was never set both come back as nullopt.
  std::optional<std::string> acceleration() {
    auto guard = engine_settings().acceleration_info.lock();
    return guard ? **guard : std::nullopt;
  }
};

TEST_F(SidecarStatsTest, DropLinesCountEvenWhenTheValueDoesNotParse) {
  apply_stat_line("STAT input_backlog_drop_ms=30");
  apply_stat_line("[rvc] STAT input_backlog_drop_ms=+120");
  apply_stat_line("STAT input_backlog_drop_ms=lots");
  // The line with "lots" raises the event count to 3 but adds nothing to the total (30 + 120 =
  // 150) or the maximum.
  EXPECT_EQ(stats.drop_events.load(), 3u);
  EXPECT_EQ(stats.dropped_ms_total.load(), 150u);
  EXPECT_EQ(stats.dropped_ms_max.load(), 120u);
  // The total wraps.
  apply_stat_line("STAT input_backlog_drop_ms=4294967295");
  // 150 + 4294967295 is 149 modulo 2^32. The maximum is kept separately, so the wrap does not
  // disturb it.
  EXPECT_EQ(stats.dropped_ms_total.load(), 149u);
  EXPECT_EQ(stats.dropped_ms_max.load(), 4294967295u);
}

TEST_F(SidecarStatsTest, ExcessBelow200ResetsTheRun) {
  struct Step {
    std::string_view line;
    uint32_t after;
  };
  // A value of exactly 200 already extends the run and 199 ends it. Text that is no number leaves
  // the run as it was, so "abc" keeps the 2.
  const Step steps[] = {{"STAT input_backlog_excess_ms=200", 1}, {"STAT input_backlog_excess_ms=+900", 2},
                        {"STAT input_backlog_excess_ms=abc", 2}, {"STAT input_backlog_excess_ms=199", 0},
                        {"STAT input_backlog_excess_ms=250", 1}, {"STAT input_backlog_excess_ms=0", 0}};
  for (const auto& step : steps) {
    apply_stat_line(step.line);
    EXPECT_EQ(stats.consecutive_excess.load(), step.after) << step.line;
  }
}

TEST_F(SidecarStatsTest, AccelerationTextIsReplacedOnlyByNonEmptyValues) {
  EXPECT_EQ(acceleration(), std::nullopt);
  // Blanks are trimmed at both ends while those inside the text stay. The blank value further down
  // therefore trims to nothing and leaves the earlier text in place.
  apply_stat_line("STAT acceleration=  DirectML (GPU 0)  ");
  EXPECT_EQ(acceleration(), "DirectML (GPU 0)");
  apply_stat_line("STAT acceleration=   ");
  EXPECT_EQ(acceleration(), "DirectML (GPU 0)");
  // A line with a drop key updates only the drop counters.
  apply_stat_line("STAT input_backlog_drop_ms=1 STAT acceleration=cpu");
  EXPECT_EQ(acceleration(), "DirectML (GPU 0)");
  EXPECT_EQ(stats.drop_events.load(), 1u);
  apply_stat_line("[x] STAT acceleration=cpu");
  EXPECT_EQ(acceleration(), "cpu");
}

TEST(SidecarBlockMeter, ReportsEvery100BlocksWithDbfsText) {
  SidecarBlockMeter meter;
  std::vector<float> block(480, 0.5f);
  // A negative sample holds the largest magnitude, so the peak of 0.75 shows that absolute values
  // are compared. The RMS is sqrt((479 * 0.25 + 0.5625) / 480), about 0.50065.
  block[7] = -0.75f;
  std::optional<SidecarBlockMeter::Report> report;
  for (int i = 0; i < 99; ++i) EXPECT_FALSE(meter.add(block));
  report = meter.add(block);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->blocks, 100u);
  EXPECT_FLOAT_EQ(report->peak, 0.75f);
  EXPECT_NEAR(report->rms, 0.50065, 1e-5);
  EXPECT_EQ(sidecar_level_line("input", *report),
            "[quorvane] sidecar input block diag: rms=0.50065 (-6.0 dBFS)  peak=0.75000 (-2.5 dBFS) over 100 blocks");

  // The second hundred blocks must report 0 for both figures, which also shows that the sums and
  // the peak start afresh after a report. The logarithm of 0 is printed as -inf.
  std::vector<float> silence(480, 0.0f);
  for (int i = 0; i < 99; ++i) EXPECT_FALSE(meter.add(silence));
  report = meter.add(silence);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->rms, 0.0f);
  EXPECT_EQ(sidecar_level_line("output", *report),
            "[quorvane] sidecar output block diag: rms=0.00000 (-inf dBFS)  peak=0.00000 (-inf dBFS) over 100 blocks");
}

TEST(SidecarOutputGuard, MendsEverySampleIntoFullScale) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // NaN and both infinities become 0, while finite samples beyond full scale are clamped to 1 or
  // -1, however large. Samples already in range stay as they are.
  std::vector<float> block = {kNan, kInf, -kInf, 1e6f, -1.7e38f, 16.5f, 1.5f, -3.0f, 1.0f, -0.0f, 0.25f, -0.999f};
  SidecarOutputGuard guard(480);
  // Six of these twelve samples are not audio, far fewer than the 480 the guard was made for, so
  // it still answers true.
  EXPECT_TRUE(guard.mend(block));
  // Float comparison treats 0 and -0.0 as equal, so this does not check the sign of the zero.
  EXPECT_EQ(block, (std::vector<float>{0, 0, 0, 1, -1, 1, 1, -1, 1, -0.0f, 0.25f, -0.999f}));
}

// Samples that are not audio (not finite, or beyond 16) count toward a run
// that ends with the first block without any; a block's worth of them in a
// run is a broken sidecar.
TEST(SidecarOutputGuard, ABlocksWorthOfWhatIsNotAudioInARunIsABrokenSidecar) {
  // Puts the bad samples at the front and leaves the rest at 0.5, so block_with(0) is a block
  // without any.
  const auto block_with = [](size_t bad, float value = std::numeric_limits<float>::quiet_NaN()) {
    std::vector<float> block(480, 0.5f);
    std::fill_n(block.begin(), bad, value);
    return block;
  };
  struct Case {
    const char* what;
    std::vector<std::vector<float>> blocks;
    bool broken_at_last;  // what the last block answers; all before answer true
  };
  // Counts add up across blocks: 300 + 180 reaches 480, and so does one NaN in each of 480 blocks,
  // though the bad samples are never adjacent. With a clean block between them, 300 and 300 stay
  // two separate runs. Exactly 16.0 still counts as audio.
  const Case cases[] = {
      {"a whole block of NaN", {block_with(480)}, true},
      {"a whole block of huge values", {block_with(480, 1e6f)}, true},
      {"one short of a block", {block_with(479)}, false},
      {"a run across blocks", {block_with(300), block_with(180, -1e30f)}, true},
      {"a clean block ends the run", {block_with(300), block_with(0), block_with(300)}, false},
      {"loud but audio is no run", {block_with(480, 16.0f), block_with(480, -2.0f)}, false},
      {"a NaN in every block", std::vector<std::vector<float>>(480, block_with(1)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new guard for each case, since the run is carried from one call to the next.
    SidecarOutputGuard guard(480);
    // mend changes the block in place, so each one is copied out of the const table first. Writing
    // i + 1 < size avoids subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < c.blocks.size(); ++i) {
      auto block = c.blocks[i];
      ASSERT_TRUE(guard.mend(block)) << "block " << i;
    }
    auto last = c.blocks.back();
    EXPECT_EQ(!guard.mend(last), c.broken_at_last);
  }
}

}  // namespace
}  // namespace quorvane::engine

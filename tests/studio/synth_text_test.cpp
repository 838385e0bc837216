// Clip ids and derived titles.
#include <gtest/gtest.h>

#include "studio/storage.hpp"
#include "studio/synth.hpp"

namespace quorvane::studio {
namespace {

TEST(ClipIds, FormAndPathCheck) {
  // Both numbers are written in lower-case hex, padded with zeros to 13 and 8 digits: 123456700 is
  // 75bccbc and becomes 075bccbc.
  EXPECT_EQ(format_clip_id(1'765'800'000'000ULL, 123'456'700), "clip-0019b21e1ba00-075bccbc");
  EXPECT_EQ(format_clip_id(0, 0), "clip-0000000000000-00000000");
  auto id = new_clip_id();
  EXPECT_TRUE(is_valid_clip_id(id)) << id;
  // Upper-case digits, a part one digit short, a wrong separator and trailing characters are
  // refused just like path fragments, and both path functions answer an error for them.
  for (const char* bad : {"", "..", "../x", "a/b", "\\..\\a", "clip-0019B21E1BA00-075BCCBC",
                          "clip-019b21e1ba00-075bccbc", "clip-0019b21e1ba00-75bccbc", "clip-0019b21e1ba00-075bccbc/",
                          "clip-0019b21e1ba00_075bccbc", "clip-0019b21e1ba00-075bccbcx"}) {
    EXPECT_FALSE(is_valid_clip_id(bad)) << bad;
    auto path = clip_audio_path("/clips", bad);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().display(), std::string("clip not found: ") + bad);
    EXPECT_FALSE(clip_source_audio_path("/clips", bad));
  }
  EXPECT_EQ(clip_source_audio_path("/clips", "clip-0019b21e1ba00-075bccbc")->string(),
            "/clips/clip-0019b21e1ba00-075bccbc.source.wav");
}

TEST(ClipTitles, DerivedFromTheFirstNonBlankLine) {
  EXPECT_EQ(clip_title("\n\n   Hello world   \nsecond"), "Hello world");
  EXPECT_EQ(clip_title(std::string(61, 'a')), std::string(60, 'a') + "\u2026");
  EXPECT_EQ(clip_title(std::string(60, 'a')), std::string(60, 'a'));
  std::string accented;
  // The limit of 60 counts characters, not bytes: 61 of these two-byte letters take 122 bytes, yet
  // 60 of them are kept before the ellipsis.
  for (int i = 0; i < 61; ++i) accented += "\u00e9";
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "\u00e9";
  EXPECT_EQ(clip_title(accented), sixty + "\u2026");
  EXPECT_EQ(clip_title(" \n \t\n"), "Untitled clip");
}

}  // namespace
}  // namespace quorvane::studio

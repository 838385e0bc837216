#include "common/unicode_text.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(UnicodeText, TrimsWhiteSpaceAndCountsScalars) {
  EXPECT_EQ(trim_unicode("\u3000\u00a0 Intro \u2029\n"), "Intro");
  EXPECT_EQ(trim_unicode("\u0085\u1680\u2000\u200a\u202f\u205fX\u2028"), "X");
  EXPECT_EQ(trim_unicode("\u200bX"), "\u200bX");  // a zero-width space is not white space
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode("\xff "), "\xff");  // an invalid byte is kept, not trimmed
  EXPECT_TRUE(is_blank_unicode(""));
  EXPECT_TRUE(is_blank_unicode(" \t\u3000"));
  EXPECT_FALSE(is_blank_unicode(" a "));
  EXPECT_EQ(count_scalars("\u00e9\u00e9x\U0001F600"), 4u);
  EXPECT_EQ(first_scalars("\u00e9\u00e9x", 2), "\u00e9\u00e9");
}

TEST(UnicodeText, MalformedFormsAreNeitherWhiteSpaceNorValid) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"voice \xE2\x80\x94 mod", true},
      {"\xEF\xBF\xBD", true},  // U+FFFD itself is fine
      {"\xC0\xA0", false},                                     // an overlong space
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},       // overlong slash, surrogate
      {"\xF4\x90\x80\x80", false},
      {"\xE2\x80", false},         // past U+10FFFF, cut short
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
  EXPECT_EQ(trim_unicode("\xC0\xA0x\xC0\xA0"), "\xC0\xA0x\xC0\xA0");
}

}  // namespace
}  // namespace quorvane

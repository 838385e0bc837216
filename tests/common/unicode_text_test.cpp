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

}  // namespace
}  // namespace quorvane

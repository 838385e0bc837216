#include "common/text.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Text, DebugQuotedEscapes) {
  EXPECT_EQ(debug_quoted("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
}

TEST(Text, SanitizeUtf8ReplacesInvalidBytes) {
  EXPECT_EQ(sanitize_utf8("ok\xff!"), "ok\xEF\xBF\xBD!");
  EXPECT_EQ(sanitize_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Text, BlankMeansEmptyAfterTrim) {
  EXPECT_TRUE(is_blank(" \t\n"));
  EXPECT_FALSE(is_blank(" a "));
  EXPECT_EQ(trim("  a b "), "a b");
}

}  // namespace
}  // namespace quorvane

/*
 * Checks version parsing and ordering: a list sorted from oldest to newest is compared pair by
 * pair, and malformed texts must yield no version.
 */
#include "platform/updater/version.hpp"

#include <gtest/gtest.h>

namespace quorvane::platform::updater {
namespace {

TEST(UpdaterVersion, PrecedenceFollowsSemanticVersioning) {
  // Each version is strictly older than the next one.
  const char* ordered[] = {
      "0.9.9",      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1", "1.0.0",       "1.0.4",         "1.0.10",           "1.2.0",      "2.0.0"};
  // Compares neighbours in both directions, so a new entry must go in its sorted place. beta.2
  // before beta.11 holds only if numeric parts compare as numbers; as text, "11" would come first.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto older = parse_version(ordered[i]);
    auto newer = parse_version(ordered[i + 1]);
    ASSERT_TRUE(older && newer) << ordered[i] << " / " << ordered[i + 1];
    EXPECT_EQ(compare_versions(*older, *newer), std::strong_ordering::less) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(compare_versions(*newer, *older), std::strong_ordering::greater) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata does not affect precedence, and a leading "v" is accepted.
  EXPECT_EQ(compare_versions(*parse_version("1.0.4+build.7"), *parse_version("v1.0.4")), std::strong_ordering::equal);
}

TEST(UpdaterVersion, InvalidVersionsAreRefused) {
  // Among these are leading zeros, empty parts, a character not allowed in a pre-release,
  // surrounding space and a number too large for 64 bits.
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-01", "1.0.0+", "1..0",
                           "1.0.0-a_b", "99999999999999999999.0.0", " 1.0.0"})
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
}

}  // namespace
}  // namespace quorvane::platform::updater

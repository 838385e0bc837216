#include "common/text.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Text, DebugQuotedEscapes) { EXPECT_EQ(debug_quoted("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\""); }

TEST(Text, SafeQuoteEscapesWhatWouldBreakOrHideALine) {
  struct Case {
    std::string_view value;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"vm_plain-id.1", "vm_plain-id.1"},
      {"caf\u00e9 \U0001F600 \\path\\ \"q\"", "caf\u00e9 \U0001F600 \\path\\ \"q\""},  // kept as they are
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string_view("nul\0end", 7), "nul\\0end"},
      {"\x1b[31mred\x1b[0m", "\\u{1b}[31mred\\u{1b}[0m"},  // terminal escapes
      {"del\x7f", "del\\u{7f}"},
      {"next\u0085line", "next\\u{85}line"},             // C1 control
      {"sep\u2028para\u2029", "sep\\u{2028}para\\u{2029}"},  // Unicode line breaks
      {"abc\u202etxt.exe", "abc\\u{202e}txt.exe"},        // bidirectional override
      {"bad\xff\xc0\xafutf8", "bad\uFFFD\uFFFD\uFFFDutf8"},  // invalid bytes, overlong slash
  };
  for (const Case& c : cases) EXPECT_EQ(safe_quote(c.value), c.quoted) << c.value;
}

TEST(Text, LongValuesAreCutWithAMarkerSayingHowMuch) {
  const std::string id(10 * 1024 * 1024, 'a');
  const std::string quoted = safe_quote(id);
  EXPECT_EQ(quoted, std::string(200, 'a') + "\u2026 (10485560 bytes cut)");

  // The limit counts characters, never splitting one; escapes do not count.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\u00e9";
  EXPECT_EQ(safe_quote(accents, 3), "\u00e9\u00e9\u00e9\u2026 (594 bytes cut)");
  EXPECT_EQ(safe_quote("\n\n\nxyz", 4), "\\n\\n\\nx\u2026 (2 bytes cut)");
  EXPECT_EQ(safe_quote(std::string(200, 'b')), std::string(200, 'b')) << "exactly the limit is not cut";

  EXPECT_EQ(debug_quoted(id).substr(200), "a\"\u2026 (10485560 bytes cut)") << "the marker follows the quote";
  EXPECT_EQ(debug_quoted(id, kQuotedMessageLimit).size(),
            2002 + std::string_view("\u2026 (10483760 bytes cut)").size());

  // A whole text keeps its line feeds; only its length and its UTF-8 are mended.
  EXPECT_EQ(bounded_text("line 1\nline 2\xff", 100), "line 1\nline 2\uFFFD");
  EXPECT_EQ(bounded_text(id, 4), "aaaa\u2026 (10485756 bytes cut)");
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

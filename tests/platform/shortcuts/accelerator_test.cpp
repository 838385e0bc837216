/*
 * Feeds shortcut texts to parse_accelerator and compares the canonical form or the error kind.
 * Accepted texts may vary in letter case, modifier order and key aliases, yet texts for the same
 * combination give one spelling, so ctrl+shift+m and Shift+CommandOrControl+M both become
 * CmdOrCtrl+Shift+M.
 */
#include "platform/shortcuts/accelerator.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quorvane::platform::shortcuts {
namespace {

TEST(Accelerator, PageTextsParseToOneCanonicalForm) {
  struct Case {
    const char* text;
    const char* canonical;
  } cases[] = {
      {"CmdOrCtrl+Shift+M", "CmdOrCtrl+Shift+M"},
      {"ctrl+shift+m", "CmdOrCtrl+Shift+M"},
      {"Shift+CommandOrControl+M", "CmdOrCtrl+Shift+M"},
      {"F9", "F9"},
      {"f24", "F24"},
      {"Num5", "Num5"},
      {"Alt+/", "Alt+/"},
      {"CmdOrCtrl+\\", "CmdOrCtrl+\\"},
      {"Alt+`", "Alt+`"},
      {"PageUp", "PageUp"},
      {"CmdOrCtrl+Alt+Shift+Space", "CmdOrCtrl+Alt+Shift+Space"},
      {"Super+Return", "Super+Enter"},
      {"CmdOrCtrl+7", "CmdOrCtrl+7"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text;
    EXPECT_EQ(parsed->canonical(), c.canonical) << c.text;
  }
}

TEST(Accelerator, UnknownKeysAndModifiersAreRefused) {
  // F0 and F25 lie just outside the accepted F1 to F24, and F09 shows that a leading zero is
  // refused.
  for (const char* text : {"", "Ctrl+", "+", "Ctrl+Ctrl+M", "Hyper+M", "F0", "F25", "F09", "Num10", "CapsLock",
                           "Ctrl+MM", "Ctrl+é", "Ctrl+!"}) {
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().kind, ShortcutError::Kind::Invalid);
  }
  // 70 letters plus the 11 characters of +Ctrl+Alt+M make 81.
  EXPECT_FALSE(parse_accelerator(fmt::format("{}+Ctrl+Alt+M", std::string(70, 'x'))));  // over 79 characters
}

}  // namespace
}  // namespace quorvane::platform::shortcuts

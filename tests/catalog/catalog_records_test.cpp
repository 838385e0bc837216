/*
 * Pins how catalog text and single voice values are turned into records and written back as JSON.
 * The text readers take a whole catalog and end their errors with a line and column; the voice
 * readers take JSON that is already parsed and give the same messages without a position. Small
 * builders splice JSON fragments together, so a case can break one spot and leave the rest valid.
 * Success is checked on the dumped output or on fields, failure on the message.
 */
#include "catalog/catalog_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::catalog {
namespace {

const char* kFile = R"({"kind":"net_g","url":"https://h/a","size":3,"sha256":"ab"})";

// `extra` is pasted in right after the `files` array, so it has to be blank or start with a comma.
// That also lets a case repeat a key, as with a second `id`.
std::string voice_with(const std::string& extra) {
  return R"({"id":"v1","name":"N","description":"D","category":"C","tier":"starter","files":[)" + std::string(kFile) +
         "]" + extra + "}";
}
// `version` is inserted as raw JSON, not as a quoted string, so a case can pass `1.0`, `-1` or a
// text with its own quotes.
std::string catalog_with(const std::string& voices, const std::string& version = "1") {
  return R"({"version":)" + version + R"(,"updatedAt":"2024-01-01","voices":[)" + voices + "]}";
}

TEST(VoiceCatalogReader, WritesBackKnownKeysInOrderAndDropsTheRest) {
  const std::string text =
      catalog_with(
          voice_with(R"(,"demoUrl":null,"premiumOnly":{"x":[1,2]},"coverUrl":"")") + "," +
          R"({"tier":"starter","id":"v2","name":"N2","description":"D2","category":"C2","files":[],"demoUrl":"https://d"})") +
      "\n";
  auto catalog = read_voice_catalog(text);
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  // Output follows the record's key order, not the input's: the second voice gives `tier` first
  // and gets it back after `category`. Null `demoUrl` and the unknown `premiumOnly` are left out.
  EXPECT_EQ(to_json(*catalog).dump(),
            R"({"version":1,"updatedAt":"2024-01-01","voices":[)"
            R"({"id":"v1","name":"N","description":"D","category":"C","tier":"starter","files":[)"
            R"({"kind":"net_g","url":"https://h/a","size":3,"sha256":"ab"}],"coverUrl":""},)"
            R"({"id":"v2","name":"N2","description":"D2","category":"C2","tier":"starter","files":[],)"
            R"("demoUrl":"https://d"}]})");
}

TEST(VoiceCatalogReader, AcceptsRecordsGivenAsArraysOfTheirValues) {
  // Values are matched by position: id, name, description, category, tier, files, demoUrl,
  // coverUrl. An optional value needs a null to hold its place, or `"c"` would be read as the demo
  // address.
  const std::string text = catalog_with(R"(["v1","N","D","C","starter",[["net_g","u",0,"ab"]],null,"c"])");
  auto catalog = read_voice_catalog(text);
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  EXPECT_EQ(catalog->voices[0].files[0].size, 0u);
  EXPECT_FALSE(catalog->voices[0].demo_url.has_value());
  EXPECT_EQ(catalog->voices[0].cover_url, "c");
}

TEST(VoiceCatalogReader, RefusesWhatTheFormatDoesNotAllow) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  const std::string no_files = R"({"id":"v1","name":"N","description":"D","category":"C","tier":"t"})";
  std::string deep = "1";
  // 127 arrays inside the catalog object make 128 nested containers, the first depth that is
  // refused. The limit counts even under a key the reader skips.
  for (int i = 0; i < 127; ++i) deep = "[" + deep + "]";
  // A missing field is reported for version 2 just as for version 1, since the reader does not
  // judge the version. 4294967296 is 2^32, one more than a u32 holds. The size cases take the
  // offset from a second, identical string and replace the 8 characters of `"size":3`; `1e3` is
  // refused although it is a whole number, because its notation makes it floating point.
  const Case cases[] = {
      {catalog_with(no_files), "missing field `files`"},
      {catalog_with(no_files, "2"), "missing field `files`"},
      {R"({"voices":[]})", "missing field `version`"},
      {catalog_with("", "1.0"), "invalid type: floating point `1.0`, expected u32"},
      {catalog_with("", "\"1\""), "invalid type: string \"1\", expected u32"},
      {catalog_with("", "-1"), "invalid value: integer `-1`, expected u32"},
      {catalog_with("", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {catalog_with(voice_with("").replace(voice_with("").find("\"size\":3"), 8, "\"size\":1.5")),
       "invalid type: floating point `1.5`, expected u64"},
      {catalog_with(voice_with("").replace(voice_with("").find("\"size\":3"), 8, "\"size\":-1")),
       "invalid value: integer `-1`, expected u64"},
      {catalog_with(voice_with("").replace(voice_with("").find("\"size\":3"), 8, "\"size\":1e3")), "expected u64"},
      {catalog_with(voice_with(R"(,"id":"again")")), "duplicate field `id`"},
      {catalog_with(voice_with(R"(,"demoUrl":5)")), "invalid type: integer `5`, expected a string"},
      {catalog_with("5"), "invalid type: integer `5`, expected struct CatalogVoice"},
      {catalog_with(R"(["v1","N","D","C","starter",[],null])"),
       "invalid length 7, expected struct CatalogVoice with 8 elements"},
      {catalog_with(R"({"id":"v","name":"N","description":"D","category":"C","tier":"t","files":[["k","u",1]]})"),
       "expected struct CatalogVoiceFile with 4 elements"},
      {R"({"version":1,"updatedAt":"x","voices":"none"})", "expected a sequence"},
      {R"([1,"x"])", "expected struct VoiceCatalog with 3 elements"},
      {catalog_with("") + "x", "parse error"},
      {"", "parse error"},
      {"\xEF\xBB\xBF" + catalog_with(""), "expected value at line 1 column 1"},
      {R"({"version":1,"updatedAt":"x","voices":[],"deep":)" + deep + "}", "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    auto catalog = read_voice_catalog(c.text);
    ASSERT_FALSE(catalog.has_value()) << c.text;
    // Only a part is compared because the text reader adds the position behind the message; the
    // next check makes sure that one is there.
    EXPECT_NE(catalog.error().find(c.message_part), std::string::npos) << c.text << "\n -> " << catalog.error();
    EXPECT_NE(catalog.error().find("line "), std::string::npos) << catalog.error();
  }
  // One level less than the limit is fine; unknown keys and duplicates of
  // unknown keys are skipped.
  std::string shallow = "1";
  // 126 arrays and the catalog object make 127 levels, the deepest that is accepted.
  for (int i = 0; i < 126; ++i) shallow = "[" + shallow + "]";
  EXPECT_TRUE(read_voice_catalog(R"({"version":1,"updatedAt":"x","voices":[],"deep":)" + shallow + R"(,"deep":0})")
                  .has_value());
}

TEST(VoiceCatalogReader, PositionsPointAtTheFault) {
  auto catalog = read_voice_catalog("{\n  \"version\": 1,\n  \"updatedAt\": \"x\"\n}");
  ASSERT_FALSE(catalog.has_value());
  // A missing field can only be known once its object ends, so the position is that of the closing
  // brace, alone on the fourth line.
  EXPECT_EQ(catalog.error(), "missing field `voices` at line 4 column 1");
}

TEST(CatalogVoiceArgument, ReadsTheSameRulesWithoutPositions) {
  auto voice = read_catalog_voice(nlohmann::json::parse(voice_with(R"(,"demoUrl":null)")));
  ASSERT_TRUE(voice.has_value()) << voice.error();
  EXPECT_EQ(voice->id, "v1");
  EXPECT_EQ(voice->files.size(), 1u);

  auto missing = read_catalog_voice(nlohmann::ordered_json::parse(R"({"id":"v1","name":"N"})"));
  ASSERT_FALSE(missing.has_value());
  // `category`, `tier` and `files` are missing as well; the first absent field in record order is
  // the one named.
  EXPECT_EQ(missing.error(), "missing field `description`");

  nlohmann::json deep = 1;
  // The nesting is built as a value because this reader gets parsed JSON and must check the depth
  // itself. Each pass moves the value so far into a new one-element array.
  for (int i = 0; i < 5000; ++i) deep = nlohmann::json::array({std::move(deep)});
  auto nested = nlohmann::json::parse(voice_with(""));
  nested["extra"] = std::move(deep);
  auto too_deep = read_catalog_voice(nested);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded");

  auto wrong = read_catalog_voice(nlohmann::json("text"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "invalid type: string \"text\", expected struct CatalogVoice");
}

TEST(PremiumCatalogReader, KeepsDefaultsOpaqueSortedAndDropsNoneValues) {
  const std::string text =
      R"({"version":1,"updatedAt":"u","extra":true,"voices":[)"
      R"({"id":"p","name":"N","description":"D","category":"C","files":[],"coverUrl":null,)"
      R"("defaults":{"b":1,"a":{"z":1.5,"y":[true,null]},"b":2},"tier":"x"},)"
      R"({"id":"p","name":"N","description":"D","category":"C","files":[],"defaults":null,"demoUrl":"d"}]})";
  // Inside `defaults` the keys are sorted at each level and the later of two equal keys wins, so
  // `b` is 2. A null within it is data and stays, while a null `coverUrl` or `defaults` is
  // dropped. `tier` is unknown to premium voices, and two voices may share an id.
  auto catalog = read_premium_catalog(text);
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  EXPECT_EQ(
      to_json(*catalog).dump(),
      R"({"version":1,"updatedAt":"u","voices":[)"
      R"({"id":"p","name":"N","description":"D","category":"C","files":[],"defaults":{"a":{"y":[true,null],"z":1.5},"b":2}},)"
      R"({"id":"p","name":"N","description":"D","category":"C","files":[],"demoUrl":"d"}]})");

  // The voice also lacks required fields, yet the duplicate is what gets reported: it is found
  // while keys are read, before the check for missing ones.
  const std::string dup = R"({"version":1,"updatedAt":"u","voices":[{"id":"p","id":"q","name":"N"}]})";
  auto duplicated = read_premium_catalog(dup);
  ASSERT_FALSE(duplicated.has_value());
  EXPECT_NE(duplicated.error().find("duplicate field `id`"), std::string::npos);

  auto wrong = read_premium_catalog(R"({"version":1,"updatedAt":"u","voices":[7]})");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().find("expected struct PremiumCatalogVoice"), std::string::npos) << wrong.error();

  auto missing = read_premium_catalog(R"({"version":2,"updatedAt":"u"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing field `voices`"), std::string::npos);
}

TEST(PremiumVoiceArgument, RoundTripsTheWrittenForm) {
  const auto written = nlohmann::ordered_json::parse(
      R"({"id":"p","name":"N","description":"D","category":"C","files":[{"kind":"net_g","url":"u","size":18446744073709551615,"sha256":"s"}],"defaults":{"pitchSemitones":-2}})");
  auto voice = read_premium_catalog_voice(written);
  ASSERT_TRUE(voice.has_value()) << voice.error();
  // This is 2^64 - 1, the largest u64. A signed integer or a double on the way would not bring it
  // back exactly.
  EXPECT_EQ(voice->files[0].size, 18446744073709551615ull);
  EXPECT_EQ(to_json(*voice), written);
}

}  // namespace
}  // namespace quorvane::catalog

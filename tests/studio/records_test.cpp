// The studio's records: reading the page's synthesis input and the index
// entries, writing them back, and the error texts.
#include <gtest/gtest.h>

#include "studio/errors.hpp"
#include "studio/types.hpp"

namespace quorvane::studio {
namespace {

// Checks how JSON text becomes the studio's records and how the records and errors become text
// again. parse_json_strict yields a Json value, which read_synth_input or read_clip_meta turns
// into a record or an error text; index_text and parse_index_text do the same for a whole list of
// clips. The last test covers the display texts of errors wrapped in one another. This helper
// dereferences the result unchecked, so it may be given only text that parse_json_strict accepts;
// input that should fail to parse must be passed to that function directly.
Json parse(const char* text) { return *parse_json_strict(text); }

TEST(SynthInput, RequiredKeysOnlyTakeTheDefaults) {
  auto input = read_synth_input(parse(R"({"text":"Hi","ttsVoiceId":"bella","targetVoiceId":"v","targetVoiceName":"V",
                                          "targetVoicePath":"/v"})"));
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->pitch_st, 0.0f);
  EXPECT_EQ(input->speaking_rate, 1.0f);
  EXPECT_EQ(input->index_rate, 0.85f);
  EXPECT_EQ(input->title, "");
  EXPECT_EQ(input->tts_engine, "kokoro");
  // Optional values have no default: a missing key leaves them unset, unlike title and tts_engine
  // above.
  EXPECT_FALSE(input->target_index_path || input->tts_model || input->tts_instructions || input->worker_url ||
               input->auth_token);
}

TEST(SynthInput, ReadingRules) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads
  };
  // A null is not the same as a missing key. title and ttsEngine have defaults but refuse null,
  // while the optional ttsModel accepts it. A whole number is accepted for a float, a number in
  // quotes is not, and unknown keys are ignored whatever they hold.
  const Case cases[] = {
      {R"({"ttsVoiceId":"b"})", "missing field `text`"},
      {R"({"text":"t","ttsVoiceId":"b","targetVoiceId":"v","targetVoiceName":"V","targetVoicePath":"/v","title":null})",
       "invalid type: null, expected a string (field `title`)"},
      {R"({"text":"t","ttsVoiceId":"b","targetVoiceId":"v","targetVoiceName":"V","targetVoicePath":"/v","ttsEngine":null})",
       "invalid type: null, expected a string (field `ttsEngine`)"},
      {R"({"text":"t","ttsVoiceId":"b","targetVoiceId":"v","targetVoiceName":"V","targetVoicePath":"/v","ttsModel":null})",
       nullptr},
      {R"({"text":"t","ttsVoiceId":"b","targetVoiceId":"v","targetVoiceName":"V","targetVoicePath":"/v","pitchSt":2})",
       nullptr},
      {R"({"text":"t","ttsVoiceId":"b","targetVoiceId":"v","targetVoiceName":"V","targetVoicePath":"/v","pitchSt":"2"})",
       "invalid type: string \"2\", expected f32 (field `pitchSt`)"},
      {R"({"text":"t","ttsVoiceId":"b","targetVoiceId":"v","targetVoiceName":"V","targetVoicePath":"/v","extra":[1,{}],"x":null})",
       nullptr},
      // A number beyond the float range would be infinite: refused.
      {R"({"text":"t","ttsVoiceId":"b","targetVoiceId":"v","targetVoiceName":"V","targetVoicePath":"/v","pitchSt":1e39})",
       "invalid value: floating point `1e+39`, expected a finite f32 (field `pitchSt`)"},
      {R"(["t","b","v","V"])", "invalid length 4, expected struct StudioSynthInput with 15 elements"},
      {R"(["t","b","v","V","/v",null,2.5])", nullptr},
      {R"("text")", "invalid type: string \"text\", expected struct StudioSynthInput"},
      {"null", "invalid type: null, expected struct StudioSynthInput"},
  };
  for (const auto& c : cases) {
    auto input = read_synth_input(parse(c.json));
    if (c.error) {
      ASSERT_FALSE(input) << c.json;
      EXPECT_EQ(input.error(), c.error) << c.json;
    } else {
      // The streamed part is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(input) << c.json << ": " << input.error();
    }
  }
  // In array form the first five places are the required strings, null leaves the sixth unset and
  // 2.5 lands in pitch_st. The remaining eight of the 15 places may be left off the end.
  EXPECT_EQ(read_synth_input(parse(R"(["t","b","v","V","/v",null,2.5])"))->pitch_st, 2.5f);
  EXPECT_EQ(
      read_synth_input(
          parse(
              R"({"text":"t","ttsVoiceId":"b","targetVoiceId":"v","targetVoiceName":"V","targetVoicePath":"/v","pitchSt":2})"))
          ->pitch_st,
      2.0f);
}

TEST(StrictJson, RefusesDuplicateKeysAndOverflow) {
  // The repeated key sits in an inner object, so the check has to reach every level and not just
  // the top one.
  auto duplicate = parse_json_strict(R"({"a":1,"b":{"c":1,"c":2}})");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "duplicate field `c`");
  EXPECT_TRUE(parse_json_strict(R"([{"c":1},{"c":2}])"));  // same key in two objects is fine
  // 1e400 is beyond the range of a double, about 1.8e308, and is refused instead of becoming
  // infinity.
  EXPECT_FALSE(parse_json_strict("1e400"));
  EXPECT_FALSE(parse_json_strict("[1] x"));
  EXPECT_FALSE(parse_json_strict("NaN"));
}

// Compared byte for byte with the compact output, and edited by text search in the bad-entry test.
// Key order, spacing and the spelling of the numbers all matter, and "48000" and "1765800000" must
// not turn up earlier in the text.
const char* kEntry =
    R"({"id":"clip-0019b21e1ba00-075bccbc","title":"T","ttsVoiceId":"m","targetVoiceId":"v","targetVoiceName":"V",)"
    R"("createdAt":1765800000,"durationS":1.5,"sampleRate":48000,"charCount":5,"sourceText":"Hello","pitchSt":0.0,)"
    R"("speakingRate":1.0,"indexRate":0.85})";

TEST(ClipMetaRecord, IndexRoundTripKeepsNumbersExact) {
  auto meta = read_clip_meta(parse(kEntry));
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(clip_meta_json(*meta).dump(), kEntry);  // compact form: keys in table order, 0.85, 1.0, 0.0
  // Two entries with the same id are written and read back: neither index_text nor
  // parse_index_text refuses duplicates.
  auto text = index_text({*meta, *meta});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->substr(0, 12), "[\n  {\n    \"i");
  EXPECT_NE(text->find("    \"indexRate\": 0.85\n  },\n  {"), std::string::npos);
  EXPECT_EQ(text->back(), ']');
  // The text ends at the bracket, with no newline after it.
  EXPECT_EQ(text->substr(text->size() - 6), "\n  }\n]");
  auto back = parse_index_text(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at(1), *meta);
  // An empty list stays on one line, without the indented layout.
  EXPECT_EQ(*index_text({}), "[]");
}

TEST(ClipMetaRecord, BadEntriesFailTheWholeIndex) {
  std::string missing_index_rate = kEntry;
  // The 17 characters are the comma, the quoted key (11), the colon and "0.85". Taking the comma
  // along keeps the JSON valid, so the failure comes from the missing field and not from the
  // syntax.
  missing_index_rate.replace(missing_index_rate.find(",\"indexRate\":0.85"), 17, "");
  struct Case {
    std::string json;
    std::string error;
  };
  std::string fraction = kEntry;
  fraction.replace(fraction.find("1765800000"), 10, "1.5");
  std::string negative_rate = kEntry;
  negative_rate.replace(negative_rate.find("48000"), 5, "-1");
  std::string huge_rate = kEntry;
  // 4294967296 is 2^32, one more than a u32 can hold; it must be refused, not wrapped round to 0.
  huge_rate.replace(huge_rate.find("48000"), 5, "4294967296");
  const Case cases[] = {
      {"[" + missing_index_rate + "]", "missing field `indexRate`"},
      {"[" + fraction + "]", "invalid type: floating point `1.5`, expected i64 (field `createdAt`)"},
      {"[" + negative_rate + "]", "invalid value: integer `-1`, expected u32 (field `sampleRate`)"},
      {"[" + huge_rate + "]", "invalid value: integer `4294967296`, expected u32 (field `sampleRate`)"},
      {"[" + std::string(kEntry) + ",[1,2]]", "invalid length 2, expected struct ClipMeta with 13 elements"},
      {" ",
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    // A good entry does not save the list: in the case with [1,2] the first clip is valid, yet no
    // clips are returned.
    auto clips = parse_index_text(c.json);
    ASSERT_FALSE(clips) << c.json;
    EXPECT_EQ(clips.error(), c.error);
  }
}

TEST(ClipMetaRecord, NonFiniteNumbersAreNeverWritten) {
  ClipMeta meta;
  meta.id = "clip-0019b21e1ba00-075bccbc";
  meta.duration_s = std::numeric_limits<double>::infinity();
  // JSON has no way to write infinity, and nlohmann's dump would put null in its place, so
  // index_text has to fail instead.
  EXPECT_FALSE(index_text({meta}));
}

TEST(StudioErrors, DisplayTextsNest) {
  EXPECT_EQ(StudioError::text_too_long(5001, 5000).display(), "text too long: 5001 chars (max 5000)");
  EXPECT_EQ(StudioError::worker_reported("busy", "Another clip is generating (job x).").display(),
            "worker reported error [busy]: Another clip is generating (job x).");
  // Wrapping an error puts the outer kind's prefix in front of the inner text, which itself stays
  // unchanged.
  EXPECT_EQ(StudioError(StorageError::not_found("clip-x")).display(), "storage error: clip not found: clip-x");
  // The bytes received are shown as decimal numbers, so they stay readable even when they are not
  // letters: 'H' is 72.
  EXPECT_EQ(StudioError(ClipWorkerError::not_ready({'H', 'E', 'L', 'O'})).display(),
            "worker error: worker did not signal ready (got magic [72, 69, 76, 79])");
  // Three levels deep: each wrapper adds its own prefix once, the outermost first.
  EXPECT_EQ(StudioError(ClipWorkerError::protocol(FrameProtocolError::unknown_magic({'C', 'R', 'E', 'Q'}))).display(),
            "worker error: protocol error: unknown frame magic: [67, 82, 69, 81]");
  EXPECT_EQ(StudioError(ClipWorkerError::handshake(IoError::early_eof())).display(),
            "worker error: io error during handshake: early eof");
  EXPECT_EQ(StudioError(ClipWorkerError::gone()).display(), "worker error: worker process is gone");
  EXPECT_EQ(StudioError::voicemod_not_found("/x").display(), "voicemod not found at path: /x");
  EXPECT_EQ(StudioError::text_empty().display(), "text is empty");
}

}  // namespace
}  // namespace quorvane::studio

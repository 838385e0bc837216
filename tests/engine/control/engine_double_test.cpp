// engine_double's handling of request lines, in-process: validation, the
// state it keeps, minted ids and the replies' form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine_double.hpp"

namespace quorvane::engine_double {
namespace {

using Json = nlohmann::json;

// Feeds request lines straight to answer_line. Each test has a fresh state_, which the helpers
// share, so a test can look at what a request stored as well as at its reply.
class EngineDoubleTest : public ::testing::Test {
 protected:
  // The reply to one line, as JSON; fails the test when there is none.
  Json reply(std::string_view line) {
    auto out = answer_line(state_, line);
    EXPECT_TRUE(out.has_value()) << line;
    if (!out) return Json();
    EXPECT_TRUE(out->ends_with('\n'));
    // The first newline must be the last character, so a newline inside a message has to arrive
    // escaped.
    EXPECT_EQ(out->find('\n'), out->size() - 1) << "one line per reply";
    Json parsed = Json::parse(*out);
    // Checked on the raw text because the parsed Json sorts its keys and would hide their order.
    EXPECT_EQ(out->substr(0, 8), "{\"type\":") << "type first";
    return parsed;
  }
  std::string err_of(std::string_view line) {
    Json r = reply(line);
    EXPECT_EQ(r.value("type", ""), "err") << line;
    return r.value("message", "");
  }
  void expect_ok(std::string_view line) { EXPECT_EQ(reply(line), Json({{"type", "ok"}})) << line; }
  // The model path names no real file; the import is accepted all the same, so a path is stored
  // without being opened.
  std::string import(std::string_view name = "Alto") {
    Json r = reply(Json({{"type", "import_voice_model"},
                         {"name", name},
                         {"model_type", "RVC"},
                         {"model_path", "/nowhere/net_g.onnx"},
                         {"index_path", ""}})
                       .dump());
    EXPECT_EQ(r.value("type", ""), "imported");
    return r.value("engine_model_id", "");
  }

  EngineDoubleState state_;
};

TEST(EngineModelId, IsTheImportNumberAndTheSubSecondClockInHex) {
  // 500,000,000 nanoseconds is 1dcd6500 in hex. The largest sub-second value, 999,999,999, is
  // 3b9ac9ff, so eight digits are enough and the id keeps its length.
  EXPECT_EQ(engine_model_id(1, 500'000'000), "eng_sidecar_00000001_1dcd6500");
  EXPECT_EQ(engine_model_id(0xffffffffu, 999'999'999), "eng_sidecar_ffffffff_3b9ac9ff");
  EXPECT_EQ(engine_model_id(0, 0), "eng_sidecar_00000000_00000000");
}

TEST_F(EngineDoubleTest, BlankLinesGetNoReply) {
  // Blank covers Unicode white space too: the ideographic space, the line separator and the
  // no-break space.
  for (std::string_view line : {"", "\n", "\r\n", "   \n", "\t \r\n", "\u3000\n", "\u2028\u00a0"}) {
    EXPECT_FALSE(answer_line(state_, line).has_value()) << line;
  }
  expect_ok("{\"type\":\"start\"}\r\n");
  expect_ok("{\"type\":\"start\"}");  // a last line without LF
}

TEST_F(EngineDoubleTest, StartAndStopAreAlwaysOk) {
  expect_ok(R"({"type":"stop"})");
  expect_ok(R"({"type":"start"})");
  expect_ok(R"({"type":"start"})");
  EXPECT_TRUE(state_.running);
  // A request may also come as an array with its type first, and it acts just like the object
  // form.
  expect_ok(R"(["stop"])");
  EXPECT_FALSE(state_.running);
}

TEST_F(EngineDoubleTest, DevicesAreStoredUntrimmedAndBlankIdsRefused) {
  // The fields may come in another order and the unknown one is ignored. The id is stored with its
  // spaces: trimming serves just to decide whether it is blank.
  expect_ok(R"({"device_id":" Mic ","type":"set_input_device","extra":1})");
  EXPECT_EQ(state_.input_device_id, " Mic ");
  EXPECT_EQ(err_of(R"({"type":"set_input_device","device_id":"   "})"), "input device id is required");
  // The escape is part of the JSON text, so the space exists only after decoding; the check for
  // blank ids must run on the decoded value.
  EXPECT_EQ(err_of("{\"type\":\"set_output_device\",\"device_id\":\"\\u3000\"}"), "output device id is required");
  EXPECT_EQ(state_.input_device_id, " Mic ");
  EXPECT_FALSE(state_.output_device_id.has_value());
  expect_ok(R"({"type":"set_output_device","device_id":"wasapi:cable"})");
  EXPECT_EQ(state_.output_device_id, "wasapi:cable");
}

TEST_F(EngineDoubleTest, ImportsMintIdsAndRefusedImportsCountNothing) {
  const std::string first = import();
  ASSERT_TRUE(first.starts_with("eng_sidecar_")) << first;
  // The number starts at position 12, after "eng_sidecar_". It is read from the id and not assumed
  // to be 1, so the test does not depend on how many imports came before.
  const uint32_t number = static_cast<uint32_t>(std::stoul(first.substr(12, 8), nullptr, 16));
  EXPECT_EQ(first.size(), 12u + 8 + 1 + 8);
  // Searching from position 12, the first character that is not a lower-case hex digit is the
  // underscore at 12 + 8 = 20.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 12), 20u);

  // This request lacks a path as well, yet the name is what gets reported: the checks stop at the
  // first one that fails.
  EXPECT_EQ(err_of(R"({"type":"import_voice_model","name":" ","model_type":"RVC","model_path":"","index_path":""})"),
            "voice model name is required");
  EXPECT_EQ(err_of(R"({"type":"import_voice_model","name":"A","model_type":"  ","model_path":"p","index_path":""})"),
            "model type is required");
  EXPECT_EQ(err_of(R"({"type":"import_voice_model","name":"A","model_type":"RVC","model_path":"","index_path":""})"),
            "model file path is required");

  const std::string second = import("Bass");
  // Three refused imports lie between the two ids, and the number has still gone up by one. The
  // comparison stops at 20 characters because the clock part differs from import to import.
  EXPECT_EQ(second.substr(0, 20), engine_model_id(number + 1, 0).substr(0, 20));
  ASSERT_EQ(state_.models.size(), 2u);
  EXPECT_EQ(state_.models.at(second).name, "Bass");
  EXPECT_EQ(state_.models.at(second).model_path, "/nowhere/net_g.onnx");
}

TEST_F(EngineDoubleTest, OnlyIdsMintedHereCanBeSelected) {
  // Null and a missing field both mean no voice, and both are accepted; an empty string below is
  // taken as an id and is unknown.
  expect_ok(R"({"type":"set_voice_mod","engine_model_id":null})");
  expect_ok(R"({"type":"set_voice_mod"})");
  EXPECT_EQ(err_of(R"({"type":"set_voice_mod","engine_model_id":"local_alto"})"),
            "unknown engine model id: local_alto");
  EXPECT_EQ(err_of(R"({"type":"set_voice_mod","engine_model_id":""})"), "unknown engine model id: ");

  const std::string id = import();
  expect_ok(Json({{"type", "set_voice_mod"}, {"engine_model_id", id}}).dump());
  EXPECT_EQ(state_.engine_model_id, id);
  EXPECT_EQ(err_of(R"({"type":"set_voice_mod","engine_model_id":"local_alto"})"),
            "unknown engine model id: local_alto");
  EXPECT_EQ(state_.engine_model_id, id) << "a refused selection changes nothing";

  // Deleting keeps the selection but the id is refused from then on.
  expect_ok(Json({{"type", "delete_voice_model"}, {"engine_model_id", id}}).dump());
  EXPECT_EQ(state_.engine_model_id, id);
  EXPECT_EQ(err_of(Json({{"type", "set_voice_mod"}, {"engine_model_id", id}}).dump()),
            "unknown engine model id: " + id);
  // Deleting an id that was never imported is ok, so a delete can be repeated; a blank id is still
  // refused.
  expect_ok(R"({"type":"delete_voice_model","engine_model_id":"never-imported"})");
  EXPECT_EQ(err_of(R"({"type":"delete_voice_model","engine_model_id":" "})"), "engine model id is required");
}

TEST_F(EngineDoubleTest, UnreadableLinesAreAnsweredWithTheDecodersDescription) {
  const std::string trailing = err_of(R"({"type":"start"} x)");
  EXPECT_TRUE(trailing.starts_with("invalid request: trailing characters")) << trailing;
  // The request takes 16 characters and the space is the 17th, so the stray x is at column 18.
  EXPECT_TRUE(trailing.ends_with(" at line 1 column 18")) << trailing;
  EXPECT_EQ(err_of(R"({"type":"set_input_device"})"), "invalid request: missing field `device_id`");
  const std::string syntax = err_of("{\"type\":");
  // Just the prefix and the position are fixed here; the wording between them is left open.
  EXPECT_TRUE(syntax.starts_with("invalid request: ")) << syntax;
  EXPECT_TRUE(syntax.ends_with(" at line 1 column 8")) << syntax;
  // A line of other Unicode white space around JSON is not blank, and not JSON.
  EXPECT_TRUE(err_of("\u3000{\"type\":\"start\"}").starts_with("invalid request: "));
}

TEST_F(EngineDoubleTest, EchoedTextWithQuotesAndControlCharactersStaysOneLine) {
  // The id holds a quote, a newline, a control character and a line separator. reply() already
  // checks that the answer is one line, and the comparison below shows that decoding gives the
  // same characters back.
  const Json r = reply("{\"type\":\"set_voice_mod\",\"engine_model_id\":\"a\\\"b\\n\\u0001\\u2028\"}");
  EXPECT_EQ(r.value("message", ""), "unknown engine model id: a\"b\n\x01\u2028");
}

// The descriptions are protocol text: the values in them are the ones
// received, whole, escaped once by the reply's JSON and by nothing else.
TEST_F(EngineDoubleTest, DescriptionsCarryTheValuesAsReceived) {
  const std::string variants =
      "expected one of `start`, `stop`, `set_input_device`, `set_output_device`, `set_voice_mod`, "
      "`import_voice_model`, `delete_voice_model`";
  // Compared as raw text, since parsing would undo the escaping that is being tested. Column 17 is
  // the closing quote of the type's value, counted in the line as it was sent.
  EXPECT_EQ(answer_line(state_, R"({"type":"a\"b\nc"})"),
            R"({"type":"err","message":"invalid request: unknown variant `a\"b\nc`, )" + variants +
                R"( at line 1 column 17"})" + "\n");

  const std::string tag(300, 't');
  const std::string text(300, 's');
  const std::string digits(250, '7');
  struct Case {
    std::string line;
    std::string message;
  };
  const Case cases[] = {
      {R"({"type":")" + tag + R"("})", "unknown variant `" + tag + "`, " + variants + " at line 1 column 310"},
      {R"({"type":"del\u007f bidi\u202e bell\u0007"})",
       "unknown variant `del\x7f bidi\u202e bell\x07`, " + variants + " at line 1 column 41"},
      {R"(")" + text + R"(")",
       "invalid type: string \"" + text + "\", expected internally tagged enum Request at line 1 column 302"},
      {R"(["set_output_device",)" + digits + "]", "invalid type: floating point `" + digits + "`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(err_of(c.line), "invalid request: " + c.message) << c.line.substr(0, 60);

  // The reader's own description keeps all it quotes of the line.
  const std::string unterminated = err_of(R"({"type":"start","x":")" + text);
  EXPECT_TRUE(unterminated.starts_with("invalid request: ")) << unterminated;
  // The apostrophe right after the 300 letters closes the quotation, so finding both together
  // shows that the end of the text was not cut off.
  EXPECT_NE(unterminated.find(text + "'"), std::string::npos) << unterminated;
}

}  // namespace
}  // namespace quorvane::engine_double

// The engine-control protocol's messages: exact request bytes, reply reading,
// the double's request decoding and its reply encoding.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/control/protocol.hpp"

namespace quorvane::engine::control {
namespace {

// Checks literal messages held in memory, with no child process: requests pass through
// encode_request and decode_request, replies through encode_response and parse_response. This
// helper unwraps encode_request. When encoding fails it records a test failure and returns an
// empty string, so the caller's comparison still runs. The decoder tests also use it to turn a
// decoded Request back into text, so a fault in encode_request can show up there as well.
std::string encoded(const Request& request) {
  auto line = encode_request(request);
  EXPECT_TRUE(line.has_value()) << line.error();
  return line.value_or("");
}

TEST(RequestLine, EveryOperationHasItsExactBytes) {
  struct Case {
    Request request;
    std::string_view bytes;
  };
  // Optional and empty values keep their keys: std::nullopt becomes an explicit null and an empty
  // index_path becomes "". The keys of an import stand in a fixed order after the type: name,
  // model_type, model_path, index_path.
  const Case cases[] = {
      {Start{}, R"({"type":"start"})"},
      {Stop{}, R"({"type":"stop"})"},
      {SetInputDevice{"wasapi:mic"}, R"({"type":"set_input_device","device_id":"wasapi:mic"})"},
      {SetOutputDevice{"wasapi:cable"}, R"({"type":"set_output_device","device_id":"wasapi:cable"})"},
      {SetVoiceMod{"eng_sidecar_00000001_1dcd6500"},
       R"({"type":"set_voice_mod","engine_model_id":"eng_sidecar_00000001_1dcd6500"})"},
      {SetVoiceMod{std::nullopt}, R"({"type":"set_voice_mod","engine_model_id":null})"},
      {ImportVoiceModel{"Alto", "RVC", "/m/net_g.onnx", ""},
       R"({"type":"import_voice_model","name":"Alto","model_type":"RVC","model_path":"/m/net_g.onnx","index_path":""})"},
      {DeleteVoiceModel{"eng_sidecar_00000002_00000000"},
       R"({"type":"delete_voice_model","engine_model_id":"eng_sidecar_00000002_00000000"})"},
  };
  // The comparison is on bytes, not on parsed JSON, so a changed key order or an added space fails
  // here even though a JSON reader would see no difference.
  for (const Case& c : cases) EXPECT_EQ(encoded(c.request), c.bytes);
}

TEST(RequestLine, StringsAreEscapedAndNeverHoldALineFeed) {
  // Mixes the kinds of character that are treated differently: quote and backslash, control
  // characters with a short escape (\n, \r, \t), control characters without one (0x01, 0x1f), DEL,
  // and text of two, three and four UTF-8 bytes.
  const std::string id =
      "a\"b\\c\nd\re\tf\x01g\x1f"
      "h\x7f"
      "Ä€𝄞";
  const std::string line = encoded(SetInputDevice{id});
  EXPECT_EQ(line,
            "{\"type\":\"set_input_device\",\"device_id\":\"a\\\"b\\\\c\\nd\\re\\tf\\u0001g\\u001fh\x7f"
            "Ä€𝄞\"}");
  // One message takes one line, so a raw line feed inside a string would split the request in two
  // for a child that reads line by line.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // What the child unescapes is the id as it was.
  EXPECT_EQ(nlohmann::json::parse(line).at("device_id").get<std::string>(), id);
}

TEST(RequestLine, TextThatIsNotUtf8CannotBeWritten) {
  // The index in the error counts bytes from zero: b, a and d are 0 to 2, so the bad byte 0xFF is
  // at 3.
  auto line = encode_request(SetOutputDevice{"bad\xff"});
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error(), "invalid UTF-8 byte at index 3: 0xFF");
}

TEST(ReplyReader, ReadsTheThreeKindsWhateverTheKeyOrder) {
  struct Case {
    std::string_view text;
    Response expected;
  };
  // Fields that the chosen kind doesn't use are skipped without a type check: a numeric
  // engine_model_id is fine in an ok reply, and so is a numeric message in an imported one. The
  // type may come last, so the fields before it have to be kept until the kind is known.
  const Case cases[] = {
      {R"({"type":"ok"})", OkReply{}},
      {R"({"type":"ok","engine_model_id":5,"extra":[1,{"a":2}]})", OkReply{}},
      {R"({"extra":null,"type":"ok"})", OkReply{}},
      {R"({"type":"imported","engine_model_id":"eng_sidecar_1"})", ImportedReply{"eng_sidecar_1"}},
      {R"({"engine_model_id":"x","type":"imported","message":3})", ImportedReply{"x"}},
      {R"({"message":"boom \"quoted\"\n","type":"err"})", ErrReply{"boom \"quoted\"\n"}},
      {R"({"type":"err","message":""})", ErrReply{""}},
      {R"({"type":"ok","x":1,"x":2})", OkReply{}},  // only known keys are checked for duplicates
      {"  {\"type\" : \"ok\"}\t", OkReply{}},
  };
  for (const Case& c : cases) {
    auto reply = parse_response(c.text);
    ASSERT_TRUE(reply.has_value()) << c.text << ": " << reply.error();
    EXPECT_EQ(*reply, c.expected) << c.text;
  }
}

TEST(ReplyReader, RefusesWhatIsNotOneWholeReply) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Errors met while looking for the tag carry a position, while errors in the fields of a known
  // kind carry none. Columns count from 1 and point at the last character read: in the duplicate
  // `type` case the second key covers columns 14 to 19, so its closing quote gives 19. For
  // trailing characters the column is that of the first extra one, here the second brace at 15.
  const Case cases[] = {
      {R"({"message":"x"})", "missing field `type` at line 1 column 15"},
      {R"({"type":"ok","type":"ok"})", "duplicate field `type` at line 1 column 19"},
      {R"({"type":"fine"})", "unknown variant `fine`, expected one of `ok`, `imported`, `err` at line 1 column 14"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":"imported"})", "missing field `engine_model_id`"},
      {R"({"type":"imported","engine_model_id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"imported","engine_model_id":"a","engine_model_id":"b"})", "duplicate field `engine_model_id`"},
      {R"({"type":"err"})", "missing field `message`"},
      {R"({"type":"err","message":{"a":1}})", "invalid type: map, expected a string"},
      {R"({"type":"err","message":null})", "invalid type: null, expected a string"},
      {R"({"type":"ok"} {"type":"ok"})", "trailing characters at line 1 column 15"},
      {R"("ok")", "invalid type: string \"ok\", expected internally tagged enum Response at line 1 column 4"},
      {R"(true)", "invalid type: boolean `true`, expected internally tagged enum Response at line 1 column 4"},
  };
  for (const Case& c : cases) {
    auto reply = parse_response(c.text);
    // This has to be an ASSERT: calling error() on a result that holds a value is undefined, so
    // the test must stop here if a bad text is accepted.
    ASSERT_FALSE(reply.has_value()) << c.text;
    EXPECT_EQ(reply.error(), c.error) << c.text;
  }
}

TEST(ReplyReader, SyntaxErrorsCarryThePosition) {
  // Only the presence of a position is checked, not the wording. The list covers empty input,
  // objects cut short, plain text, a trailing comma, and a second line that starts after a
  // complete reply.
  for (std::string_view text : {"", "{", R"({"type":"ok")", "not json", R"({"type":"ok",})", "{\"type\":\"ok\"}\n{"}) {
    auto reply = parse_response(text);
    ASSERT_FALSE(reply.has_value()) << text;
    EXPECT_TRUE(reply.error().find(" at line ") != std::string::npos) << reply.error();
  }
}

TEST(ResponseLine, TypeComesFirstAndTextIsEscaped) {
  EXPECT_EQ(encode_response(OkReply{}), R"({"type":"ok"})");
  EXPECT_EQ(encode_response(ImportedReply{"eng_sidecar_00000001_1dcd6500"}),
            R"({"type":"imported","engine_model_id":"eng_sidecar_00000001_1dcd6500"})");
  EXPECT_EQ(encode_response(ErrReply{"unknown engine model id: a\"\b\f\x02\n"}),
            R"({"type":"err","message":"unknown engine model id: a\"\b\f\u0002\n"})");
}

TEST(ResponseLine, TextThatCannotBeWrittenGivesAnEscapedSerialisationError) {
  // 0xc3 opens a two-byte UTF-8 sequence that never gets its second byte, so this message can't be
  // encoded. encode_response returns a plain string with no error channel, so the failure itself
  // has to travel as an err reply.
  const std::string line = encode_response(ErrReply{"\"quoted\" \xc3"});
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto reply = parse_response(line);
  ASSERT_TRUE(reply.has_value()) << line;
  // get_if gives null when the reply is of another kind, hence the ASSERT before the message is
  // read.
  const auto* err = std::get_if<ErrReply>(&*reply);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(err->message.starts_with("serialize: ")) << err->message;
}

TEST(RequestDecoder, AcceptsBothFormsWithFreeMemberOrder) {
  struct Case {
    std::string_view line;
    std::string_view retyped;  // the request written back
  };
  // A request is either an object or an array with the tag first and the fields after it by
  // position, so n, t, p, i become name, model_type, model_path and index_path. Unknown members
  // are dropped, and spaces inside a string are kept. A set_voice_mod object without
  // engine_model_id means null; the array form has no such default.
  const Case cases[] = {
      {R"({"type":"start","device_id":5})", R"({"type":"start"})"},
      {R"(["stop"])", R"({"type":"stop"})"},
      {R"({"device_id":"Mic","type":"set_input_device","extra":1})",
       R"({"type":"set_input_device","device_id":"Mic"})"},
      {R"(["set_output_device"," x "])", R"({"type":"set_output_device","device_id":" x "})"},
      {R"({"type":"set_voice_mod"})", R"({"type":"set_voice_mod","engine_model_id":null})"},
      {R"({"type":"set_voice_mod","engine_model_id":null})", R"({"type":"set_voice_mod","engine_model_id":null})"},
      {R"(["set_voice_mod",null])", R"({"type":"set_voice_mod","engine_model_id":null})"},
      {R"(["set_voice_mod","id"])", R"({"type":"set_voice_mod","engine_model_id":"id"})"},
      {R"({"index_path":"","model_path":"p","model_type":"t","name":"n","type":"import_voice_model"})",
       R"({"type":"import_voice_model","name":"n","model_type":"t","model_path":"p","index_path":""})"},
      {R"(["import_voice_model","n","t","p","i"])",
       R"({"type":"import_voice_model","name":"n","model_type":"t","model_path":"p","index_path":"i"})"},
      {" \t{\"type\":\"delete_voice_model\",\"engine_model_id\":\"\\u00e9\"}\r ",
       R"({"type":"delete_voice_model","engine_model_id":"é"})"},
  };
  for (const Case& c : cases) {
    auto request = decode_request(c.line);
    ASSERT_TRUE(request.has_value()) << c.line << ": " << request.error();
    // Comparing the re-encoded text checks the kind and the fields together, and shows that both
    // input forms lead to the same request.
    EXPECT_EQ(encoded(*request), c.retyped) << c.line;
  }
}

TEST(RequestDecoder, DescribesEachProblem) {
  struct Case {
    std::string_view line;
    std::string_view error;
  };
  // Array lengths leave out the tag: ["import_voice_model","n","t"] has length 2. Too few elements
  // name the variant, too many only give the expected count. When several fields are missing, the
  // first in declaration order is reported: with both model_type and index_path absent, the error
  // names model_type.
  const Case cases[] = {
      {R"({"device_id":"x"})", "missing field `type` at line 1 column 17"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"({"type":"start","type":"stop"})", "duplicate field `type` at line 1 column 22"},
      {R"({"type":"begin"})",
       "unknown variant `begin`, expected one of `start`, `stop`, `set_input_device`, `set_output_device`, "
       "`set_voice_mod`, `import_voice_model`, `delete_voice_model` at line 1 column 15"},
      {R"({"type":12})", "invalid type: integer `12`, expected variant identifier at line 1 column 10"},
      {R"([1.5])", "invalid type: floating point `1.5`, expected variant identifier at line 1 column 4"},
      {R"(null)", "invalid type: null, expected internally tagged enum Request at line 1 column 4"},
      {R"({"type":"set_input_device"})", "missing field `device_id`"},
      {R"({"type":"delete_voice_model"})", "missing field `engine_model_id`"},
      {R"({"type":"import_voice_model","model_path":"p","name":"n"})", "missing field `model_type`"},
      {R"({"type":"import_voice_model","name":"n","model_type":"t","model_path":"p"})", "missing field `index_path`"},
      {R"({"type":"set_output_device","device_id":"a","device_id":"b"})", "duplicate field `device_id`"},
      {R"({"type":"set_output_device","device_id":["a"]})", "invalid type: sequence, expected a string"},
      {R"({"type":"set_voice_mod","engine_model_id":false})", "invalid type: boolean `false`, expected a string"},
      {R"(["set_input_device"])", "invalid length 0, expected struct variant Request::SetInputDevice with 1 element"},
      {R"(["set_voice_mod"])", "invalid length 0, expected struct variant Request::SetVoiceMod with 1 element"},
      {R"(["import_voice_model","n","t"])",
       "invalid length 2, expected struct variant Request::ImportVoiceModel with 4 elements"},
      {R"(["delete_voice_model","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["import_voice_model","n","t","p","i","x"])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["start",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"start"} x)", "trailing characters at line 1 column 18"},
      // A problem in the fields is found before what follows the value.
      {R"({"type":"set_input_device"} x)", "missing field `device_id`"},
      // The tag is read where it stands, before a later syntax error.
      {R"({"type":"begin","x":)",
       "unknown variant `begin`, expected one of `start`, `stop`, `set_input_device`, "
       "`set_output_device`, `set_voice_mod`, `import_voice_model`, "
       "`delete_voice_model` at line 1 column 15"},
  };
  for (const Case& c : cases) {
    auto request = decode_request(c.line);
    ASSERT_FALSE(request.has_value()) << c.line;
    // The whole text is compared, so rewording a message or moving a column by one breaks this
    // test.
    EXPECT_EQ(request.error(), c.error) << c.line;
  }
}

TEST(RequestDecoder, NestingDeepOrWideStaysCheap) {
  // The reader is not recursive: deep nesting is a plain syntax error or an
  // ignored member, never a crash.
  const std::string deep(100'000, '[');
  // None of the 100,000 brackets is closed, so the text must be refused; the wording of the error
  // is left open.
  EXPECT_FALSE(decode_request(deep).has_value());
  // Here the brackets balance, 50,000 each way, and sit under a member that start doesn't use. The
  // reader has to step over the whole value to reach the closing brace, and the request is still
  // accepted.
  const std::string nested = R"({"type":"start","x":)" + std::string(50'000, '[') + std::string(50'000, ']') + "}";
  EXPECT_TRUE(decode_request(nested).has_value());
}

}  // namespace
}  // namespace quorvane::engine::control

// The router's mechanics: names, argument extraction and its texts, injected
// state, the answer's JSON, exceptions and raw-bytes payloads.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <thread>

#include "app/command_table.hpp"
#include "engine/commands/engine_commands.hpp"
#include "engine/commands/settings_commands.hpp"
#include "router_fixture.hpp"

namespace quorvane::app::testing {
namespace {

using nlohmann::ordered_json;
namespace cmd = engine::commands;

// Turns a body's own result into the form that `call` returns, so a row can follow the body's text
// without repeating it. `<ok>` equals no answer of `call`: a body that succeeds where an error was
// expected fails the comparison.
std::string err_of(const cmd::CommandResult& result) { return result ? "<ok>" : "err " + result.error(); }

using RouterTest = RouterFixture;

// The rows run in order against one fixture and share its state. `get_muted` with the payload
// `null` expects true because earlier rows have set muted to true, so moving or removing rows can
// change what later ones must expect.
TEST_F(RouterTest, EdgeCasesOfExtractionAnswerByteExactTexts) {
  struct Case {
    const char* name;
    const char* args;
    // A std::string and not a pointer, because some rows build their text at run time.
    std::string expected;
  };
  // The whole list is built before the first row runs, including the direct calls to bodies that
  // supply expected texts. The integer rows sit just outside their types: 300 is above the u8
  // maximum of 255, and 4294967296 is 2^32, one more than a u32 holds. Mode 3 fits a u8, so it
  // passes extraction and the answer is the body's own.
  const std::vector<Case> cases = {
      // Names: exact and case-sensitive.
      {"get_mute", "{}", "err Command get_mute not found"},
      {"Get_Muted", "{}", "err Command Get_Muted not found"},
      {"", "{}", "err Command  not found"},
      // Missing, null and mistyped values.
      {"set_muted_cmd", "{}",
       "err invalid args `muted` for command `set_muted_cmd`: command set_muted_cmd missing required key muted"},
      {"set_muted_cmd", R"({"muted":"yes"})",
       "err invalid args `muted` for command `set_muted_cmd`: invalid type: string \"yes\", expected a boolean"},
      {"set_ptt_key_held_cmd", R"({"held":null})",
       "err invalid args `held` for command `set_ptt_key_held_cmd`: invalid type: null, expected a boolean"},
      {"set_input_device", R"({"deviceId":7})",
       "err invalid args `deviceId` for command `set_input_device`: invalid type: integer `7`, expected a string"},
      {"set_input_device", R"({"deviceId":null})",
       "err invalid args `deviceId` for command `set_input_device`: invalid type: null, expected a string"},
      {"set_vad_output_gate_cmd", R"({"enabled":true,"threshold":"high"})",
       "err invalid args `threshold` for command `set_vad_output_gate_cmd`: invalid type: string \"high\", expected "
       "f32"},
      {"update_voice_mod_settings", R"({"id":"x","indexRate":[1]})",
       "err invalid args `indexRate` for command `update_voice_mod_settings`: invalid type: sequence, expected f32"},
      // Integers: range, sign, fractions.
      {"set_acceleration_mode_cmd", R"({"mode":300})",
       "err invalid args `mode` for command `set_acceleration_mode_cmd`: invalid value: integer `300`, expected u8"},
      {"set_acceleration_mode_cmd", R"({"mode":-1})",
       "err invalid args `mode` for command `set_acceleration_mode_cmd`: invalid value: integer `-1`, expected u8"},
      {"set_acceleration_mode_cmd", R"({"mode":1.5})",
       "err invalid args `mode` for command `set_acceleration_mode_cmd`: invalid type: floating point `1.5`, "
       "expected u8"},
      {"set_acceleration_mode_cmd", R"({"mode":3})", err_of(cmd::set_acceleration_mode_cmd(3))},
      {"set_chunk_size_override_ms_cmd", R"({"ms":4294967296})",
       "err invalid args `ms` for command `set_chunk_size_override_ms_cmd`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"set_noise_suppression_level_cmd", R"({"level":true})",
       "err invalid args `level` for command `set_noise_suppression_level_cmd`: invalid type: boolean `true`, "
       "expected u8"},
      // Order: the first failing argument in row order is the one named.
      {"set_vad_output_gate_cmd", R"({"threshold":"x"})",
       "err invalid args `enabled` for command `set_vad_output_gate_cmd`: command set_vad_output_gate_cmd missing "
       "required key enabled"},
      {"register_local_voicemod_cmd", "{}",
       "err invalid args `voiceModId` for command `register_local_voicemod_cmd`: command register_local_voicemod_cmd "
       "missing required key voiceModId"},
      {"register_local_voicemod_cmd", R"({"voiceModId":"v","pitchSemitones":0,"indexRate":0})",
       "err invalid args `outputVolumeDb` for command `register_local_voicemod_cmd`: command "
       "register_local_voicemod_cmd missing required key outputVolumeDb"},
      // Optional kinds: null and absence both mean none.
      {"set_monitoring_device", R"({"deviceId":null})", "ok null"},
      {"set_monitoring_device", "{}", "ok null"},
      {"update_voice_mod_settings", R"({"id":"robot","pitchSemitones":null})",
       cmd::update_voice_mod_settings(*state_->service, "robot", std::nullopt, std::nullopt, std::nullopt)
           ? std::string("ok null")
           : err_of(
                 cmd::update_voice_mod_settings(*state_->service, "robot", std::nullopt, std::nullopt, std::nullopt))},
      // Extra keys are ignored, a value under an injected key too; a payload
      // that is not an object has no keys.
      {"set_muted_cmd", R"({"muted":true,"extra":{"deep":[1,2]}})", "ok null"},
      {"get_engine_info", R"({"service":"not a service"})",
       R"(ok {"backend":"memory","audioServer":null,"voiceConversion":false})"},
      {"set_muted_cmd", "[true]",
       "err invalid args `muted` for command `set_muted_cmd`: command set_muted_cmd missing required key muted"},
      {"get_muted", "null", "ok true"},
      // Records.
      {"validate_routing_setup", R"({"plan":null})",
       "err invalid args `plan` for command `validate_routing_setup`: " +
           engine::routing_plan_from_json(nlohmann::json(nullptr)).error()},
      {"import_voice_model",
       R"({"input":{"voiceModId":"a","name":"n","modelType":"RVC","modelPath":"/m","indexPath":"","voiceModId":"b"}})",
       "err invalid args `input` for command `import_voice_model`: duplicate field `voiceModId`"},
      {"import_voice_model",
       R"({"input":{"voiceModId":"a","name":"n","modelType":"RVC","modelPath":"/m","indexPath":"","pitchSemitones":null}})",
       "err invalid args `input` for command `import_voice_model`: invalid type: null, expected f32 (field "
       "`pitchSemitones`)"},
      {"import_voice_model", R"({"input":{"voiceModId":"a","name":"n","modelType":"RVC","modelPath":"/m"}})",
       "err invalid args `input` for command `import_voice_model`: missing field `indexPath`"},
      {"import_voice_model",
       R"({"input":{"voiceModId":"   ","name":"n","modelType":"RVC","modelPath":"/m","indexPath":""}})",
       "err voice mod id is required"},
      {"studio_synth_clip",
       R"({"input":{"text":"a","ttsVoiceId":"v","targetVoiceId":"t","targetVoiceName":"T","targetVoicePath":"/p","title":"x","title":"y"}})",
       "err invalid args `input` for command `studio_synth_clip`: duplicate field `title`"},
      // A repeated key the record does not know is skipped like any unknown key.
      {"studio_synth_clip",
       R"({"input":{"text":" ","ttsVoiceId":"v","targetVoiceId":"t","targetVoiceName":"T","targetVoicePath":"/p","x":1,"x":2}})",
       "err text is empty"},
      // Text that is not JSON at all.
      {"set_muted_cmd", "{\"muted\":", "err invalid args for command `set_muted_cmd`: "},
  };
  for (const Case& c : cases) {
    const std::string got = call(c.name, c.args);
    // An expected text that ends in a colon and a space stands for an opening followed by the JSON
    // parser's own message, which is not pinned. The second condition keeps this to payloads that
    // could not be parsed: errors about one argument have its name between `args` and `for`.
    if (std::string_view(c.expected).ends_with(": ") && c.expected.starts_with("err invalid args for command")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.name << " " << c.args << "\n  got " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name << " " << c.args;
    }
  }
}

TEST_F(RouterTest, AFailedExtractionRunsNoBody) {
  // Sets a known value first; without it the `ok false` below could not be told from an untouched
  // default.
  ASSERT_EQ(call("set_muted_cmd", R"({"muted":false})"), "ok null");
  EXPECT_TRUE(call("set_muted_cmd", R"({"muted":"yes"})").starts_with("err "));
  EXPECT_EQ(call("get_muted"), "ok false");
  // 258 cut to eight bits would be 2, a small number that could pass for a mode. Reading 0
  // afterwards shows that the value was neither wrapped nor stored.
  EXPECT_TRUE(call("set_acceleration_mode_cmd", R"({"mode":258})").starts_with("err invalid args"));
  EXPECT_EQ(call("get_acceleration_mode_cmd"), "ok 0");
}

TEST_F(RouterTest, FloatArgumentsConvertToTheNearestFloatAndOverflowToInfinity) {
  ASSERT_EQ(call("set_input_gate_threshold_db_cmd", R"({"db":-40})"), "ok null");
  // The pair is the input threshold, then the output threshold; null means that the gate is off.
  // The integer -40 comes back as -40.0 because it was stored as a float.
  EXPECT_EQ(call("get_audio_gate_thresholds"), "ok [-40.0,null]");
  // 1e39 is beyond the float range: it reaches the body as +inf, which switches the gate off.
  ASSERT_EQ(call("set_input_gate_threshold_db_cmd", R"({"db":-40})"), "ok null");
  // The largest float is about 3.4e38. The call still answers ok, so the change from -40.0 to null
  // in the next answer is what shows that infinity reached the body.
  EXPECT_EQ(call("set_input_gate_threshold_db_cmd", R"({"db":1e39})"), "ok null");
  EXPECT_EQ(call("get_audio_gate_thresholds"), "ok [null,null]");
  EXPECT_EQ(call("set_output_gate_threshold_db_cmd", R"({"db":-12.5})"), "ok null");
  // Null is a value here and clears the threshold of -12.5 set just before. The key itself must
  // still be present: the same command with an empty object is refused below, unlike
  // `set_monitoring_device`, which takes absence as none.
  EXPECT_EQ(call("set_output_gate_threshold_db_cmd", R"({"db":null})"), "ok null");
  EXPECT_EQ(call("get_audio_gate_thresholds"), "ok [null,null]");
  EXPECT_EQ(call("set_output_gate_threshold_db_cmd", "{}"),
            "err invalid args `db` for command `set_output_gate_threshold_db_cmd`: command "
            "set_output_gate_threshold_db_cmd missing required key db");
}

TEST_F(RouterTest, StudioCommandsFailWithTheMissingStateTextFirstWhenTheStudioIsUnavailable) {
  // Builds the fixture's router again without the studio state, before the first call.
  build(/*with_studio=*/false);
  const std::string missing =
      "err state not managed for field `state` on command `{}`. You must call `.manage()` before using this command";
  // Works on a copy of the template and puts the command's name in place of its single `{}`.
  auto expected = [&](std::string_view command) {
    std::string text = missing;
    text.replace(text.find("{}"), 2, command);
    return text;
  };
  EXPECT_EQ(call("studio_list_clips"), expected("studio_list_clips"));
  // `state` comes first: the missing `id` and `title` are never looked at.
  EXPECT_EQ(call("studio_rename_clip"), expected("studio_rename_clip"));
  // 5 is no valid `input` record, but the state is asked for earlier, so the bad value does not
  // show in the error.
  EXPECT_EQ(call("studio_synth_clip", R"({"input":5})"), expected("studio_synth_clip"));
  // The rest works.
  EXPECT_TRUE(call("list_audio_devices").starts_with("ok [")) << call("list_audio_devices");
  // Target voices and speech voices are listed without the studio state, although their names
  // share the prefix; its absence fails just the commands that ask for it.
  EXPECT_EQ(call("studio_list_target_voices"), "ok []");
  EXPECT_TRUE(call("studio_list_tts_voices").starts_with("ok [")) << call("studio_list_tts_voices");
}

TEST_F(RouterTest, StudioCommandsReachTheirBodiesWhenTheStateExists) {
  EXPECT_EQ(call("studio_list_clips"), "ok []");
  // The arguments pass extraction, so this error comes from the body, which looked for the clip
  // and did not find it.
  EXPECT_EQ(call("studio_rename_clip", R"({"id":"clip-0000000000000-00000000","title":"t"})"),
            "err clip not found: clip-0000000000000-00000000");
  // The counterpart of the test without the studio: once the state is there, extraction moves on,
  // accepts `id` and names `title` as missing.
  EXPECT_EQ(call("studio_rename_clip", R"({"id":"clip-0000000000000-00000000"})"),
            "err invalid args `title` for command `studio_rename_clip`: command studio_rename_clip missing required "
            "key title");
}

TEST_F(RouterTest, RawBytesPayloadFailsAtTheFirstPayloadArgumentOnly) {
  // Waits until the router is idle before it reads `got`, since a command may answer from a
  // worker. The wait also keeps the callback from writing to the local after this lambda has
  // returned. EXPECT does not leave the lambda, hence the default answer when none came.
  auto dispatch_bytes = [&](std::string_view name) {
    std::optional<CommandAnswer> got;
    EXPECT_TRUE(router_->dispatch(name, RawBytes{{1, 2, 3}}, [&](CommandAnswer a) { got = std::move(a); }));
    router_->wait_idle();
    EXPECT_TRUE(got.has_value());
    return got.value_or(CommandAnswer{});
  };
  const CommandAnswer muted = dispatch_bytes("set_muted_cmd");
  EXPECT_FALSE(muted.ok);
  // The answer holds JSON, so an error is a quoted string; dumping the expected text gives it the
  // same quotes and escapes.
  EXPECT_EQ(muted.json,
            ordered_json("invalid args `muted` for command `set_muted_cmd`: command set_muted_cmd expected a value "
                         "for key muted but the IPC call used a bytes payload")
                .dump());
  // Injected arguments only: the bytes are never looked at.
  const CommandAnswer info = dispatch_bytes("get_engine_info");
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.json, R"({"backend":"memory","audioServer":null,"voiceConversion":false})");
}

// Dispatch reports an unknown name through its return value and leaves the callback alone, so the
// caller has to produce the answer itself, with `command_not_found_text` for the wording. Names
// are not trimmed: `start_engine` with a trailing space is unknown.
TEST_F(RouterTest, UnknownNamesAreNotHandledAndNotAnswered) {
  bool answered = false;
  EXPECT_FALSE(router_->dispatch("Command", JsonArgs{}, [&](const CommandAnswer&) { answered = true; }));
  EXPECT_FALSE(router_->dispatch_text("start_engine ", "{}", [&](const CommandAnswer&) { answered = true; }));
  EXPECT_FALSE(answered);
  EXPECT_EQ(command_not_found_text("x"), "Command x not found");
}

// Bodies of our own, through the same call path as the table's rows.
CommandSpec spec_with(CommandBody body, std::vector<ArgSpec> args = {}) {
  // Without declared arguments there is nothing to extract, so `run_command` goes straight to the
  // body under test.
  return CommandSpec{"test_command", Runs::Sync, std::move(args), body};
}

TEST_F(RouterTest, AnswersAreWrittenSafely) {
  // Non-finite numbers inside a value are written as null.
  auto nonfinite = spec_with([](AppState&, const CallArgs&) -> CommandResult {
    ordered_json value = ordered_json::object();
    value["nan"] = std::nan("");
    value["inf"] = std::numeric_limits<double>::infinity();
    // A braced list whose first element is a number becomes a JSON array, so this also covers a
    // non-finite number nested inside a value, next to a finite one that must survive.
    value["levels"] = {1.5, -std::numeric_limits<float>::infinity()};
    return value;
  });
  CommandAnswer answer = run_command(nonfinite, JsonArgs{}, *state_);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"({"nan":null,"inf":null,"levels":[1.5,null]})");

  // Invalid UTF-8 in an error text or a value becomes U+FFFD; nothing throws.
  auto bad_error = spec_with(
      [](AppState&, const CallArgs&) -> CommandResult { return std::unexpected(std::string("bad \xff\xfe text")); });
  answer = run_command(bad_error, JsonArgs{}, *state_);
  EXPECT_FALSE(answer.ok);
  // The bytes FF and FE can't occur in UTF-8. Each gives a U+FFFD of its own, written EF BF BD,
  // and the text around them stays.
  EXPECT_EQ(answer.json, "\"bad \xEF\xBF\xBD\xEF\xBF\xBD text\"");
  // C3 opens a two-byte sequence, but the string ends there; the incomplete sequence becomes one
  // U+FFFD. The answer remains ok, since bad text in a value does not turn success into an error.
  auto bad_value =
      spec_with([](AppState&, const CallArgs&) -> CommandResult { return ordered_json(std::string("\xc3")); });
  answer = run_command(bad_value, JsonArgs{}, *state_);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "\"\xEF\xBF\xBD\"");
}

// Sends a 10 MiB value and one with control characters through three errors that quote what they
// were given. Two of the errors come from bodies and one from extraction, so both routes have to
// cut and escape.
TEST_F(RouterTest, ValuesFromOutsideComeBackCutAndEscapedInErrors) {
  const std::string huge(10 * 1024 * 1024, 'a');
  // A newline, an escape sequence that clears a terminal, and U+202E, which reverses the direction
  // of the text after it.
  const std::string hostile = "evil\n\x1b[2J\u202e";
  // `extra` supplies the other arguments the command requires, so that the value under test is the
  // one refused. `value_prefix` is put in front of that value, for an id that has to start with
  // `vm_`.
  struct Case {
    const char* command;
    const char* key;
    const char* prefix;  // what the error starts with
    ordered_json extra = ordered_json::object();
    const char* value_prefix = "";
    const char* hostile_prefix = nullptr;  // when the hostile value is refused otherwise
  };
  const Case cases[] = {
      {"update_voice_mod_settings", "id", "voice mod vm_", {{"pitchSemitones", 1}}, "vm_"},
      {"register_local_voicemod_cmd",
       "voiceModId",
       "voicemod `",
       {{"pitchSemitones", 0}, {"indexRate", 0}, {"outputVolumeDb", 0}},
       "",
       "invalid voice id \""},
      {"set_muted_cmd", "muted", "invalid args `muted` for command `set_muted_cmd`: invalid type: string \""},
  };
  for (const Case& c : cases) {
    for (const std::string& value : {huge, hostile}) {
      ordered_json args = c.extra;
      args[c.key] = c.value_prefix + value;
      const std::string got = call(c.command, args.dump());
      // Cut to 300 characters, so a failure does not print megabytes.
      SCOPED_TRACE(std::string(c.command) + " " + got.substr(0, 300));
      const char* prefix = value == hostile && c.hostile_prefix != nullptr ? c.hostile_prefix : c.prefix;
      ASSERT_TRUE(got.starts_with(std::string("err ") + prefix));
      // `call` returns the error as decoded text, so a raw control character would be seen here.
      // In the JSON form its escapes would hide it.
      EXPECT_EQ(got.find_first_of("\n\x1b"), std::string::npos) << "no control character comes back raw";
      if (value == huge) {
        // Bounds the whole error, while the next two checks look at the quoted value: at least 190
        // of its letters stay, and the number of bytes cut follows the ellipsis.
        EXPECT_LT(got.size(), 4500u);
        EXPECT_NE(got.find(std::string(190, 'a')), std::string::npos);
        // The value has 10485760 bytes, and a count of 10485560 to 10485569 means that 191 to 200
        // of them were kept. The last digit is left open because the value with `vm_` is three
        // bytes longer.
        EXPECT_NE(got.find("\u2026 (1048556"), std::string::npos) << "the cut is marked";
      } else {
        // The escapes are visible text: a backslash and an n for the newline, and the code points
        // in braces for the other two. The harmless `[2J` stays as it was.
        EXPECT_NE(got.find("evil\\n\\u{1b}[2J\\u{202e}"), std::string::npos);
      }
    }
  }

  // Whatever a body builds, the page never gets megabytes of error back.
  auto verbose = spec_with([](AppState&, const CallArgs&) -> CommandResult {
    // Far over the limit, and with the second line at the very end, where it falls into the part
    // that is cut.
    return std::unexpected("failed: " + std::string(10 * 1024 * 1024, 'a') + "\nsecond line");
  });
  const CommandAnswer answer = run_command(verbose, JsonArgs{}, *state_);
  EXPECT_FALSE(answer.ok);
  // The text has 8 + 10485760 + 12 = 10485780 bytes. The first 4096 are kept, which are `failed: `
  // and 4088 letters, so 10481684 are reported as cut. Comparing inside EXPECT_TRUE keeps a
  // failure from printing both long strings.
  EXPECT_TRUE(ordered_json::parse(answer.json).get<std::string>() ==
              "failed: " + std::string(4088, 'a') + "\u2026 (10481684 bytes cut)");
}

TEST_F(RouterTest, AnExceptionInABodyBecomesAnInternalErrorAnswer) {
  auto throws = spec_with([](AppState&, const CallArgs&) -> CommandResult { throw std::runtime_error("boom"); });
  CommandAnswer answer = run_command(throws, JsonArgs{}, *state_);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, R"("internal error: boom")");

  // An int has no message to pass on, so the answer falls back to a fixed text, where a
  // std::exception gives its `what()`.
  auto throws_other = spec_with([](AppState&, const CallArgs&) -> CommandResult { throw 42; });
  answer = run_command(throws_other, JsonArgs{}, *state_);
  EXPECT_EQ(answer.json, R"("internal error: unknown exception")");

  // A body reading an argument it did not declare throws inside the call, not past it.
  auto misreads = spec_with([](AppState&, const CallArgs& a) -> CommandResult { return ordered_json(a.str(3)); });
  answer = run_command(misreads, JsonArgs{}, *state_);
  EXPECT_FALSE(answer.ok);
  // Just the opening is pinned; the rest is the text of whatever `str` throws for an index that
  // was not declared.
  EXPECT_TRUE(answer.json.starts_with("\"internal error: ")) << answer.json;

  // An answer callback that throws does not take the caller down.
  EXPECT_TRUE(
      router_->dispatch("get_muted", JsonArgs{}, [](const CommandAnswer&) { throw std::runtime_error("gone"); }));
  // Throws an int this time, which a handler for std::exception alone would let through. Waiting
  // for idle gives a callback on a worker time to run before the test ends.
  EXPECT_TRUE(router_->dispatch("fetch_voice_catalog", JsonArgs{}, [](const CommandAnswer&) { throw 1; }));
  router_->wait_idle();
}

TEST(CommandPayloadTest, RepeatedKeysAreRememberedWithTheirObject) {
  // Three repeats at three depths: `a` at the top, `k` inside an array element, and `name` in
  // `input`. The last value wins in each, as the dump shows, and the repeats are recorded beside
  // the value.
  auto args = parse_json_args(R"({"a":1,"a":2,"input":{"x":[{"k":1,"k":2}],"name":"p","name":"q"}})");
  ASSERT_TRUE(args.has_value()) << args.error();
  EXPECT_EQ(args->value.dump(), R"({"a":2,"input":{"x":[{"k":2}],"name":"q"}})");
  EXPECT_TRUE(args->has_repeated("a"));
  // A repeat counts for the object that holds it: `input` contains repeated keys but occurs once
  // itself.
  EXPECT_FALSE(args->has_repeated("input"));
  // Taking a member moves the view down one level. Its list keeps the repeats from inside `input`,
  // with pointers that start there, so the array element is `/x/0` and not `/input/x/0`; the
  // repeat of `a` is left behind.
  const JsonArgs input = args->member("input");
  EXPECT_TRUE(input.has_repeated("name"));
  EXPECT_FALSE(input.has_repeated("k"));
  ASSERT_EQ(input.repeated.size(), 2u);
  EXPECT_EQ(input.repeated[0], (RepeatedKey{"/x/0", "k"}));
  // A key that is not there yields a JSON null and no exception.
  EXPECT_EQ(args->member("missing").value, nullptr);

  // A key with "/" or "~" does not alias another object's pointer.
  auto escaped = parse_json_args(R"({"a/b":{"k":1,"k":2},"a":{"b":{}}})");
  ASSERT_TRUE(escaped.has_value());
  // Joined without escaping, the key `a/b` and the key `b` inside `a` would both give the pointer
  // `/a/b`, and the repeat of `k` in the first object would be reported for the second as well.
  EXPECT_TRUE(escaped->member("a/b").has_repeated("k"));
  EXPECT_TRUE(escaped->member("a").member("b").repeated.empty());

  EXPECT_FALSE(parse_json_args("{} x").has_value());
  EXPECT_FALSE(parse_json_args("").has_value());
  // The brackets balance, so this is well-formed JSON refused for its depth. The limit lies
  // somewhere from 200 levels, which pass below, up to 299.
  EXPECT_FALSE(parse_json_args(std::string(300, '[') + std::string(300, ']')).has_value());
  EXPECT_TRUE(parse_json_args(std::string(200, '[') + std::string(200, ']')).has_value());
}

// Megabytes of keys are read in time linear in the text. The bound only
// guards against a hang: a quadratic reader took minutes here.
TEST(CommandPayloadTest, LargePayloadsAreReadInLinearTime) {
  // With `twice` set, the full list of keys comes again with the value 1, which puts a repeat far
  // from its first occurrence. Two keys give `{"k0":0,"k1":0,"k0":1,"k1":1}`. The size test leaves
  // out the comma before the first member.
  auto object_of = [](size_t keys, bool twice) {
    std::string text = "{";
    for (int pass = 0; pass < (twice ? 2 : 1); ++pass) {
      for (size_t i = 0; i < keys; ++i)
        text += (text.size() > 1 ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(pass);
    }
    return text + "}";
  };
  // Builds an array in which every element is an object with a repeat of its own, so a count of
  // 100000 means 100000 different pointers.
  auto repeated_objects = [](size_t count) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) text += i ? ",{\"a\":1,\"a\":2}" : "{\"a\":1,\"a\":2}";
    return text + "]";
  };
  // A key of 1 MiB makes each full pointer below it as long. Storing one per repeat would take
  // about 100 GB for 100000 small objects, so these cases catch a reader that copies the path each
  // time.
  const std::string long_key(1 << 20, 'L');
  struct Case {
    const char* name;
    std::string text;
    // A std::function, because one of the checks captures `long_key`, which a plain function
    // pointer could not hold.
    std::function<void(const std::expected<JsonArgs, std::string>&)> check;
  } cases[] = {
      {"300,000 distinct keys", "{\"input\":" + object_of(300000, false) + "}",
       [](const auto& args) {
         ASSERT_TRUE(args.has_value()) << args.error();
         const JsonArgs input = args->member("input");
         EXPECT_EQ(input.value.size(), 300000u);
         // The keys were written in a single pass, so the last one, `k299999`, still has the value
         // 0.
         EXPECT_EQ(input.value.back(), 0);
         EXPECT_TRUE(input.repeated.empty());
       }},
      {"150,000 keys, each twice", "{\"input\":" + object_of(150000, true) + "}",
       [](const auto& args) {
         ASSERT_TRUE(args.has_value()) << args.error();
         const JsonArgs input = args->member("input");
         EXPECT_EQ(input.value.size(), 150000u);
         // 1 is the value from the second pass: the later of the two occurrences wins, while the
         // object keeps 150000 members and the list one entry per key.
         EXPECT_EQ(input.value["k149999"], 1);
         EXPECT_EQ(input.repeated.size(), 150000u);
         EXPECT_TRUE(input.has_repeated("k0"));
       }},
      {"one key repeated 300,000 times under a long key",
       "{\"" + long_key + "\":{" +
           [] {
             std::string members;
             for (int i = 0; i < 300000; ++i) members += (i ? ",\"a\":" : "\"a\":") + std::to_string(i);
             return members;
           }() +
           "}}",
       [&](const auto& args) {
         ASSERT_TRUE(args.has_value()) << args.error();
         const JsonArgs inner = args->member(long_key);
         // The members count up from 0 under the same key, so one member is left, with the last
         // number written, 299999.
         EXPECT_EQ(inner.value, ordered_json({{"a", 299999}}));
         EXPECT_TRUE(inner.has_repeated("a"));
       }},
      {"many small objects that repeat a key under a long key",
       "{\"" + long_key + "\":" + repeated_objects(100000) + "}",
       [](const auto& args) {
         // Refusal is the expected result here. 150000 repeats within one object were accepted
         // above, whereas 100000 objects that each repeat a key are turned down.
         ASSERT_FALSE(args.has_value());
         EXPECT_EQ(args.error(), "payload repeats keys in too many places");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared with the task, because the thread is detached: if the wait below times out, the test
    // returns while the reader may still be using the text.
    auto text = std::make_shared<const std::string>(c.text);
    // The future of a packaged_task does not wait in its destructor, as one from std::async would,
    // so a hanging reader can't hold up the failing test.
    std::packaged_task<std::expected<JsonArgs, std::string>()> task([text] { return parse_json_args(*text); });
    auto result = task.get_future();
    const auto started = std::chrono::steady_clock::now();
    std::thread(std::move(task)).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "no answer after 60 s for " << text->size() << " bytes";
    // Includes starting the thread. The figure is printed for information; the one bound on time
    // is the wait of 60 seconds.
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::cout << "[ measure ] " << c.name << ": " << text->size() << " bytes read in " << ms << " ms\n";
    // Reached once the future is ready, so `get` does not block; it hands the result over and can
    // be called a single time.
    c.check(result.get());
  }
}

}  // namespace
}  // namespace quorvane::app::testing

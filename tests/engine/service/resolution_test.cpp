// Voice-mod resolution, backend choice, the backends without a child, the
// supervisor settings and the small texts of the service.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <regex>
#include <vector>

#include "common/diag.hpp"
#include "common/unicode_text.hpp"
#include "diag_lines.hpp"
#include "engine/service/backend_choice.hpp"
#include "engine/service/in_memory_backend.hpp"
#include "engine/service/recovery_cause.hpp"
#include "engine/service/supervisor_config.hpp"
#include "engine/service/voice_mod_resolution.hpp"
#include "env_fixture.hpp"

namespace quorvane::engine {
namespace {

using quorvane::testing::DiagLines;
using testing::env_of;

// The id goes in untrimmed, so the text expected for "vfx_robot " keeps its trailing blank between
// the backticks.
std::string not_wired(const std::string& id) {
  return "voice mod `" + id +
         "` is not wired to a real transform yet — pick `Test: Hard Clip`, `Sidecar: Passthrough`, or `Sidecar: RVC "
         "Echo` from the voice mod dropdown to run a working validation transform";
}

// Only the model type and index path vary between entries. The model path, 3.5 and 0.75 must come
// back in the expected kind::Rvc, while eng_1 and 6.0 appear in no expected kind.
ImportedVoiceMod entry(std::string type, std::string index_path = "") {
  return ImportedVoiceMod{"eng_1", std::move(type), "/voices/a/net_g.onnx", std::move(index_path), 3.5f, 0.75f, 6.0f};
}

TEST(VoiceModResolution, EveryKindFromItsId) {
  // The three spellings of the type show that RVC is matched without regard to case. The vfx_robot
  // entry would give kind::Rvc if the registry were asked before the built-in ids.
  VoiceModRegistryMap registry{
      {"vm_rvc", entry("RVC", "/voices/a/index.faiss")},
      {"vm_lower", entry("rvc", "   ")},
      {"vm_mixed", entry("Rvc", "  /i.faiss ")},
      // A registry key equal to a built-in id resolves to the built-in kind.
      {"vfx_robot", entry("RVC")},
  };
  struct Case {
    std::optional<std::string> id;
    TransformKind kind;
    std::string_view spec;
  };
  // A kind is compared with its values, so the hard-clip row also fixes the 0.05 threshold and the
  // Rvc rows fix which registry fields are carried over.
  const std::vector<Case> cases = {
      {std::nullopt, kind::Passthrough{}, "passthrough"},
      {"quorvane_test_hardclip", kind::TestHardClip{0.05f}, "test-hard-clip"},
      {"quorvane_sidecar_passthrough", kind::SidecarPassthrough{}, "sidecar-passthrough"},
      {"quorvane_rvc_sidecar_echo", kind::RvcSidecarEcho{}, "rvc-sidecar-echo"},
      {"vm_rvc", kind::Rvc{"/voices/a/net_g.onnx", "/voices/a/index.faiss", 3.5f, 0.75f}, "rvc"},
      {"vfx_pilot_radio", kind::PilotRadio{}, "pilot-radio"},
      {"vfx_telephone", kind::Telephone{}, "telephone"},
      {"vfx_megaphone", kind::Megaphone{}, "megaphone"},
      {"vfx_robot", kind::Robot{}, "robot"},
      {"mic_clean_studio", kind::CleanStudioMic{}, "clean-studio-mic"},
      {"mic_podcast", kind::PodcastVoice{}, "podcast-voice"},
      {"vfx_reverb", kind::Reverb{}, "reverb"},
      {"vfx_demon", kind::Demon{}, "demon"},
      {"vfx_autotune", kind::Autotune{}, "autotune"},
      // Blank index paths give no index; others go on with their blanks.
      {"vm_lower", kind::Rvc{"/voices/a/net_g.onnx", std::nullopt, 3.5f, 0.75f}, "rvc"},
      {"vm_mixed", kind::Rvc{"/voices/a/net_g.onnx", "  /i.faiss ", 3.5f, 0.75f}, "rvc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.value_or("<none>"));
    auto resolved = resolve_transform_kind(c.id, registry);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().display();
    EXPECT_EQ(*resolved, c.kind);
    EXPECT_EQ(spec_name(*resolved), c.spec);
  }
}

// Unlike the model type, ids are matched exactly: other case or a trailing blank makes them
// unknown. An empty id is refused too, although no id at all resolves to passthrough. "rvc2" shows
// that the whole type must match, not just its start.
TEST(VoiceModResolution, RefusesUnknownIdsAndOtherModelTypes) {
  VoiceModRegistryMap registry{{"vm_onnx", entry("onnx")}, {"vm_rvc2", entry("rvc2")}, {"vm_blank", entry("")}};
  for (const std::string id : {"VFX_ROBOT", "vfx_robot ", "Vfx_robot", "vm_onnx", "vm_rvc2", "vm_blank", "", "nope"}) {
    SCOPED_TRACE(id);
    auto resolved = resolve_transform_kind(id, registry);
    ASSERT_FALSE(resolved.has_value());
    // A registered model of another type gets the same error as an id that is not registered, so
    // callers can't tell the two apart by the text.
    EXPECT_EQ(resolved.error(), EngineError::invalid_input(not_wired(id)));
  }
}

// The value is trimmed of Unicode white space before it is compared, and the comparison keeps
// case. So "  memory\n" is accepted, while " Memory " is reported as unknown, quoted in its
// trimmed form with quotes and backslashes escaped. Bytes that are not UTF-8 are treated like an
// unset variable, without the unknown-value line.
TEST(BackendChoice, NamesFromTheEnvironment) {
  // Every row must set the line, since the loop dereferences it unchecked.
  struct Case {
    std::optional<std::string> value;
    std::string label;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "memory", "[quorvane] using in-memory engine backend"},
      {"", "memory", "[quorvane] using in-memory engine backend"},
      {" \t ", "memory", "[quorvane] using in-memory engine backend"},
      {"  memory\n", "memory", "[quorvane] using in-memory engine backend"},
      {"\xC2\xA0memory\xE3\x80\x80", "memory", "[quorvane] using in-memory engine backend"},
      {"\xFF", "memory", "[quorvane] using in-memory engine backend"},
      {"MEMORY", "memory", "[quorvane] unknown QUORVANE_ENGINE_BACKEND=\"MEMORY\"; using in-memory backend"},
      {" Memory ", "memory", "[quorvane] unknown QUORVANE_ENGINE_BACKEND=\"Memory\"; using in-memory backend"},
      {"we\"ird\\", "memory", "[quorvane] unknown QUORVANE_ENGINE_BACKEND=\"we\\\"ird\\\\\"; using in-memory backend"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // A new collector for each row, created before the choice is made, lets the count below prove
    // that one choice writes exactly one line.
    DiagLines lines;
    BackendChoice choice = choose_backend(c.value, nullptr);
    EXPECT_EQ(choice.label, c.label);
    EXPECT_NE(dynamic_cast<InMemoryEngineBackend*>(choice.backend.get()), nullptr);
    ASSERT_EQ(lines.lines().size(), 1u);
    EXPECT_EQ(lines.lines()[0], *c.line);
  }
}

// The test below repeats this text in its own detail string, so the two must be changed together.
std::expected<std::unique_ptr<EngineBackend>, std::string> failing_sidecar() {
  return std::unexpected(
      std::string("failed to spawn sidecar at /opt/q/engine_double: No such file or directory (os error 2)"));
}

// Returns an in-memory backend whose wait does nothing. The plain "sidecar" label expected for it
// therefore depends on the factory succeeding, not on the type of backend it returns.
std::expected<std::unique_ptr<EngineBackend>, std::string> working_sidecar() {
  return std::make_unique<InMemoryEngineBackend>([](std::chrono::milliseconds) {});
}

// The factory's plain string is wrapped as a backend failure, shown as text, and wrapped again in
// the error that each action returns. That is why the label has the "engine backend failure: "
// prefix once and the final display has it twice.
TEST(BackendChoice, AFailedSidecarGivesTheUnavailableBackend) {
  DiagLines lines;
  BackendChoice choice = choose_backend(" sidecar ", &failing_sidecar);
  const std::string detail = "failed to spawn sidecar at /opt/q/engine_double: No such file or directory (os error 2)";
  EXPECT_EQ(choice.label, "sidecar (failed: engine backend failure: " + detail + ")");
  const std::string message = "sidecar backend requested but unavailable: engine backend failure: " + detail;
  // Counted before the two further choices at the end of the test, which run while the same
  // collector is alive.
  ASSERT_EQ(lines.lines().size(), 1u);
  EXPECT_EQ(lines.lines()[0], "[quorvane] " + message + " — every engine action will surface this error");

  // The backend is still owned by the choice, which must outlive this reference.
  EngineBackend& backend = *choice.backend;
  const EngineError expected = EngineError::backend_failure(message);
  EXPECT_EQ(backend.start().error(), expected);
  EXPECT_EQ(backend.stop().error(), expected);
  EXPECT_EQ(backend.set_input_device("x").error(), expected);
  // The empty id gets the unavailable error rather than "output device id is required", so this
  // backend answers before it looks at its arguments. Even stop and clearing the voice fail.
  EXPECT_EQ(backend.set_output_device("").error(), expected);
  EXPECT_EQ(backend.set_voice_mod(std::nullopt).error(), expected);
  EXPECT_EQ(backend.import_voice_model({"n", "RVC", "/m", ""}).error(), expected);
  EXPECT_EQ(backend.delete_voice_model("eng").error(), expected);
  EXPECT_TRUE(expected.display().starts_with(
      "engine backend failure: sidecar backend requested but unavailable: engine backend failure: failed to spawn "
      "sidecar at "));

  BackendChoice working = choose_backend("sidecar", &working_sidecar);
  EXPECT_EQ(working.label, "sidecar");
  // Without an engine-sidecar backend built in, "sidecar" still degrades.
  BackendChoice none = choose_backend("sidecar", nullptr);
  EXPECT_TRUE(none.label.starts_with("sidecar (failed: engine backend failure: "));
  EXPECT_NE(dynamic_cast<UnavailableEngineBackend*>(none.backend.get()), nullptr);
}

TEST(InMemoryBackend, ChecksBeforeItWaitsAndMintsCountedIds) {
  std::vector<std::chrono::milliseconds> waits;
  // The wait is injected and only noted down, so the delays can be checked exactly without the
  // test sleeping.
  InMemoryEngineBackend backend([&](std::chrono::milliseconds d) { waits.push_back(d); });
  using std::chrono::milliseconds;

  EXPECT_TRUE(backend.start().has_value());
  EXPECT_TRUE(backend.stop().has_value());
  EXPECT_TRUE(backend.set_input_device("wasapi:x").has_value());
  EXPECT_TRUE(backend.set_output_device("wasapi:y").has_value());
  EXPECT_TRUE(backend.set_voice_mod(std::nullopt).has_value());
  EXPECT_TRUE(backend.delete_voice_model("eng_1").has_value());
  // The waits follow the order of the calls above: 280 ms for start, 140 for stop, 80 for each
  // device, 60 for the voice and 100 for the deletion.
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(280), milliseconds(140), milliseconds(80), milliseconds(80),
                                              milliseconds(60), milliseconds(100)}));
  // Emptied so that the later check sees only waits made by refused calls.
  waits.clear();

  struct Refusal {
    std::expected<void, EngineError> outcome;
    const char* text;
  };
  // Drops the id from an import's result so that imports fit the same table as the calls that
  // return nothing.
  auto failed_import = [&](ImportRequest r) -> std::expected<void, EngineError> {
    auto id = backend.import_voice_model(r);
    if (!id) return std::unexpected(id.error());
    return {};
  };
  // The calls run while this list is being built, before the loop. The first import has every
  // field blank and reports the name, which shows that the name is checked first. An em space
  // counts as blank, as it does in the trimming rules.
  const std::vector<Refusal> refusals = {
      {backend.set_input_device(" \t"), "input device id is required"},
      {backend.set_output_device(""), "output device id is required"},
      {backend.delete_voice_model("\xE2\x80\x83"), "engine model id is required"},
      {failed_import({" ", "", "", ""}), "voice model name is required"},
      {failed_import({"n", " ", "/m", ""}), "model type is required"},
      {failed_import({"n", "RVC", "  ", "/i"}), "model file path is required"},
  };
  for (const Refusal& r : refusals) {
    ASSERT_FALSE(r.outcome.has_value()) << r.text;
    EXPECT_EQ(r.outcome.error(), EngineError::invalid_input(r.text));
  }
  EXPECT_TRUE(waits.empty()) << "a refused call answers at once";

  // The empty index path is accepted: name, type and model path are the required fields.
  auto first = backend.import_voice_model({"n", "RVC", "/m", ""});
  auto second = backend.import_voice_model({"n", "RVC", "/m", ""});
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(220), milliseconds(220)}));
  const std::regex form("eng_([0-9a-f]{8})_([0-9a-f]{8})");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_match(*first, a, form)) << *first;
  ASSERT_TRUE(std::regex_match(*second, b, form)) << *second;
  // Compared with each other rather than with a fixed number, so the test does not depend on where
  // the counter starts.
  EXPECT_EQ(std::stoul(b[1].str(), nullptr, 16), std::stoul(a[1].str(), nullptr, 16) + 1);
  EXPECT_LT(std::stoul(a[2].str(), nullptr, 16), 1'000'000'000ul);
  EXPECT_EQ(mint_engine_model_id(1, 0), "eng_00000001_00000000");
  // Both numbers are padded to eight lowercase hex digits. 999,999,999 is 3b9ac9ff, so the largest
  // second part that the bound above allows still fits.
  EXPECT_EQ(mint_engine_model_id(0xabcdef12u, 999'999'999u), "eng_abcdef12_3b9ac9ff");
}

TEST(SupervisorSettings, ParseRulesAndTheStartUpLine) {
  EXPECT_EQ(supervisor_startup_line(SupervisorConfig{}),
            "[quorvane] supervisor spawned (hang_ms=5000, startup_grace_ms=8000, output_sanity=off (default), "
            "quiet_rms=0.0100, loud_rms=0.0500, sanity_polls=12, halt_after=5/60000 ms)");

  struct IntCase {
    const char* text;
    uint64_t expected;
  };
  // 5000 is the default, so those rows are refusals. One leading plus and surrounding blanks are
  // allowed, and 0 is a real value. The largest 64-bit number, 18446744073709551615, is kept,
  // while one more overflows and falls back to the default instead of wrapping to 0.
  for (const IntCase& c : std::vector<IntCase>{{"+7000", 7000},
                                               {" 7000\t", 7000},
                                               {"0", 0},
                                               {"7000ms", 5000},
                                               {"-1", 5000},
                                               {"7e3", 5000},
                                               {"18446744073709551616", 5000},
                                               {"18446744073709551615", 18446744073709551615ull},
                                               {"++1", 5000},
                                               {"+", 5000},
                                               {"", 5000}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_supervisor_config(env_of({{"QUORVANE_SUPERVISOR_HANG_MS", c.text}})).hang_ms, c.expected);
  }
  for (const char* on : {"YES", " True ", "1", "on", "tRuE"}) {
    EXPECT_TRUE(read_supervisor_config(env_of({{"QUORVANE_SUPERVISOR_OUTPUT_SANITY", on}})).output_sanity) << on;
  }
  // Anything outside the accepted words counts as off, which is also the default, so a misspelt
  // value leaves the check off.
  for (const char* off : {"enabled", "2", "y", "", "0"}) {
    EXPECT_FALSE(read_supervisor_config(env_of({{"QUORVANE_SUPERVISOR_OUTPUT_SANITY", off}})).output_sanity) << off;
  }
  struct FloatCase {
    const char* text;
    std::optional<float> expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // No value means the text was refused. 1e39 is beyond the largest float, about 3.4e38, and
  // becomes infinity rather than a refusal. Hex, a bare exponent, a lone point and a trailing f
  // are refused.
  for (const FloatCase& c : std::vector<FloatCase>{{"0.02", 0.02f},
                                                   {" +1e-2 ", 0.01f},
                                                   {".5", 0.5f},
                                                   {"5.", 5.0f},
                                                   {"-3", -3.0f},
                                                   {"inf", inf},
                                                   {"-Infinity", -inf},
                                                   {"1e39", inf},
                                                   {"0x10", std::nullopt},
                                                   {"1e", std::nullopt},
                                                   {".", std::nullopt},
                                                   {"abc", std::nullopt},
                                                   {"1.0f", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_env_f32(c.text), c.expected);
  }
  // Kept out of the table because NaN is not equal to itself, so the equality check there could
  // not pass.
  EXPECT_TRUE(std::isnan(*parse_env_f32("NaN")));

  // One bad value costs only its own setting: the loud level returns to 0.0500 while the four
  // others are taken as given.
  SupervisorConfig config = read_supervisor_config(env_of({{"QUORVANE_SUPERVISOR_HANG_MS", "7000"},
                                                           {"QUORVANE_SUPERVISOR_STARTUP_GRACE_MS", "100"},
                                                           {"QUORVANE_SUPERVISOR_QUIET_RMS", "0.002"},
                                                           {"QUORVANE_SUPERVISOR_LOUD_RMS", "bad"},
                                                           {"QUORVANE_SUPERVISOR_OUTPUT_SANITY", "on"}}));
  EXPECT_EQ(supervisor_startup_line(config),
            "[quorvane] supervisor spawned (hang_ms=7000, startup_grace_ms=100, output_sanity=ON, "
            "quiet_rms=0.0020, loud_rms=0.0500, sanity_polls=12, halt_after=5/60000 ms)");
}

TEST(RecoveryCauseText, CauseAndDescription) {
  RecoveryCause hang{RecoveryCause::Hang{5123}};
  EXPECT_EQ(hang.cause_text(), "hang");
  EXPECT_EQ(hang.description(), "engine hang detected (no chunk completion for 5123 ms)");
  // The levels are already in dBFS. Minus infinity, the level of pure silence, must print as
  // "-inf", and -12.345 is shown with one decimal as -12.3.
  RecoveryCause loud{RecoveryCause::LoudOnQuiet{-std::numeric_limits<float>::infinity(), -12.345f}};
  EXPECT_EQ(loud.cause_text(), "output_sanity_loud_on_quiet");
  EXPECT_EQ(loud.description(), "model hallucination detected (input -inf dBFS, output -12.3 dBFS)");
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
  // An em space in front and a no-break space and newline behind are removed, while the blank
  // between a and b stays.
  EXPECT_EQ(trim_unicode("\xE2\x80\x83 a b\xC2\xA0\n"), "a b");
  // The literal is split because a hex escape takes in every hex digit that follows it, and the
  // letter a is one: joined, it would be read as part of the last byte.
  EXPECT_EQ(trim_unicode("\xE2\x80\x8B"
                         "a"),
            "\xE2\x80\x8B"
            "a")
      << "a zero-width space is not white space";
  EXPECT_TRUE(is_blank_unicode("\xE3\x80\x80\t"));
  // A byte that is not valid UTF-8 does not count as blank, so the backend choice can't rely on
  // this test alone to treat it as unset.
  EXPECT_FALSE(is_blank_unicode("\xFF"));
  // C0 AF is an overlong form of the slash, which UTF-8 forbids even though the two bytes have the
  // shape of a lead and a continuation byte.
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_TRUE(is_valid_utf8("voice \xE2\x80\x94 mod"));
}

}  // namespace
}  // namespace quorvane::engine

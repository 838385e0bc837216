// The audio sidecar client over real children: audio_double and the
// scriptable test sidecar, driven block by block.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/audio/sidecar/audio_sidecar_transform.hpp"
#include "engine/audio/sidecar/sidecar_factory.hpp"
#include "engine/audio/sidecar/sidecar_stats.hpp"
#include "engine/audio/sidecar/spawn_audio_sidecar.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "platform/process/child_process.hpp"
#include "sidecar_stats_reset.hpp"
#include "sidecar_test_support.hpp"

namespace quorvane::engine {
namespace {

using namespace std::chrono_literals;
using testing::DiagLines;
using testing::kTestSidecar;
using testing::process_gone_within;
using testing::read_file;
using testing::ScopedSidecarArgs;
using testing::shape_match;
using testing::TempDir;

// The phase runs on from one block to the next, since sample i of block n sits at n * 480 + i.
// Neighbouring blocks therefore differ, and an echo that came one block late would not match its
// input.
std::vector<float> test_block(int index) {
  std::vector<float> block(480);
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = 0.5f * std::sin(0.05f * static_cast<float>(index * 480 + static_cast<int>(i)));
  }
  return block;
}

// Compares the bytes and not the values, which is stricter than == on floats: 0.0 and -0.0 differ
// here, and a NaN equals an identical NaN.
bool same_bits(std::span<const float> a, std::span<const float> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The path is formed even when no such program exists; the test for a missing program compares its
// error text with it.
std::string exe_of(std::string_view program) { return platform::sibling_program(program)->string(); }

// Spawning reads the engine settings, and the child's statistics lines write to the process-wide
// counters and the acceleration text. Both are reset around every test, so that no test sees what
// an earlier child reported.
class SidecarClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_engine_settings();
    testing::reset_sidecar_stats();
  }
  void TearDown() override {
    testing::reset_engine_settings();
    testing::reset_sidecar_stats();
  }

  // The start's failure text for the test sidecar with `args`.
  std::string handshake_failure(std::vector<std::string> args, uint32_t version = 1,
                                std::chrono::milliseconds timeout = kSidecarHandshakeTimeout) {
    // Expects the start to fail as SidecarUnavailable and hands back the text for the caller to
    // match.
    auto built = spawn_audio_sidecar(kTestSidecar, std::move(args), version, timeout);
    EXPECT_FALSE(built);
    // With an unexpected success there is no error to read; the empty text then fails the caller's
    // own match.
    if (built) return {};
    EXPECT_EQ(built.error().variant, TransformBuildError::Variant::SidecarUnavailable);
    return built.error().text;
  }
};

// Runs the plain echo program through two full level reports, one over a sine and one over
// silence. The echo is exact, so the input and output figures must agree to the last digit.
TEST_F(SidecarClientTest, AudioDoubleEchoesEveryBlockAndReportsLevels) {
  DiagLines diag;
  auto transform = spawn_audio_sidecar("audio_double", {}, 1);
  ASSERT_TRUE(transform) << transform.error().debug_text();
  auto health = std::make_shared<EngineHealth>();
  (*transform)->attach_health(health);
  EXPECT_EQ((*transform)->block_size(), 480u);
  EXPECT_EQ((*transform)->version(), 1u);
  ASSERT_TRUE((*transform)->child());

  std::vector<float> output(480);
  for (int i = 0; i < 100; ++i) {
    auto input = test_block(i);
    (*transform)->process(input, output);
    ASSERT_TRUE(same_bits(input, output)) << "block " << i;
    // A level line is due with the hundredth block (i = 99) and not before.
    if (i < 99) {
      EXPECT_TRUE(diag.with_prefix("[quorvane] sidecar input block diag").empty());
    }
  }
  EXPECT_EQ((*transform)->failure(), std::nullopt);
  auto in_lines = diag.with_prefix("[quorvane] sidecar input block diag: ");
  auto out_lines = diag.with_prefix("[quorvane] sidecar output block diag: ");
  ASSERT_EQ(in_lines.size(), 1u);
  ASSERT_EQ(out_lines.size(), 1u);
  EXPECT_TRUE(in_lines[0].ends_with(" over 100 blocks"));
  // The lines differ in the words "input" and "output", so they are compared from "rms=" on.
  EXPECT_EQ(in_lines[0].substr(in_lines[0].find("rms=")), out_lines[0].substr(out_lines[0].find("rms=")));
  // A sine with amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.3536.
  EXPECT_NEAR(health->sidecar_input_level.load(), 0.3535f, 0.01f);
  EXPECT_EQ(health->sidecar_input_level.load(), health->sidecar_output_level.load());

  // This prefix takes in the spawn and ready lines but not the level lines, which read "sidecar
  // input" or "sidecar output" right after the tag.
  auto spawn_lines = diag.with_prefix("[quorvane] audio sidecar ");
  ASSERT_GE(spawn_lines.size(), 3u);
  EXPECT_EQ(spawn_lines.front(), "[quorvane] audio sidecar spawn: exe=" + exe_of("audio_double") + " args=[]");
  EXPECT_EQ(spawn_lines.back(), "[quorvane] audio sidecar ready: ack received from audio_double");

  // Silence stores 0.0 as the levels.
  std::vector<float> silence(480, 0.0f);
  // Exactly a hundred blocks of silence fill the next report by themselves, with nothing of the
  // sine left in it.
  for (int i = 0; i < 100; ++i) (*transform)->process(silence, output);
  EXPECT_EQ(health->sidecar_input_level.load(), 0.0f);
  EXPECT_EQ(health->sidecar_output_level.load(), 0.0f);
  EXPECT_TRUE(diag.with_prefix("[quorvane] sidecar output block diag: rms=0.00000 (-inf dBFS)").size() == 1);
}

// With an empty error stream the message tells how the child ended and which program and arguments
// were used. Once there is error output, that text takes the place of both.
TEST_F(SidecarClientTest, HandshakeFailuresCarryExitDiagnostics) {
  const std::string exe = exe_of(kTestSidecar);
  struct Case {
    std::vector<std::string> args;
    std::string pattern;  // the whole text; {n} stands for digits, {*} for anything
  };
  // Exit codes and signals are worded differently. The wrong ack differs only in its last byte, 88
  // ('X') against 75 ('K'), and is shown as a byte list. In the last row the blanks at the end of
  // the error text are trimmed, while the two that indent its second line stay.
  const Case cases[] = {
      {{"--exit-after-header=3"},
       "audio sidecar handshake ack read failed: failed to fill whole buffer; elapsed={n}ms; sidecar produced no "
       "stderr (exit code 3); exe=" +
           exe + " args=[\"--exit-after-header=3\"]"},
      {{"--signal-after-header=9"},
       "audio sidecar handshake ack read failed: failed to fill whole buffer; elapsed={n}ms; sidecar produced no "
       "stderr (killed by signal 9); exe=" +
           exe + " args=[\"--signal-after-header=9\"]"},
      {{"--ack=VAOX"},
       "audio sidecar handshake ack mismatch (got [86, 65, 79, 88], expected [86, 65, 79, 75]); elapsed={n}ms; "
       "sidecar produced no stderr (exit code 0); exe={*}"},
      {{"--stderr=model not found: net_g.onnx", "--stderr=  giving up  ", "--exit-after-header=1"},
       "audio sidecar handshake ack read failed: failed to fill whole buffer; elapsed={n}ms; sidecar stderr: model "
       "not found: net_g.onnx\n  giving up"},
  };
  for (const auto& c : cases) {
    std::string text = handshake_failure(c.args);
    EXPECT_TRUE(shape_match(text, c.pattern)) << text;
  }
}

// The closed stdout ends the ack read at once, but the child lives on. It gets half a second to
// exit by itself before it is killed, so the message can carry an exit code whenever there is one.
TEST_F(SidecarClientTest, ChildThatClosesStdoutButStaysIsKilledAfterHalfASecond) {
  auto start = std::chrono::steady_clock::now();
  std::string text = handshake_failure({"--close-stdout"});
  auto took = std::chrono::steady_clock::now() - start;
  std::vector<std::string> numbers;
  ASSERT_TRUE(
      shape_match(text,
                  "audio sidecar handshake ack read failed: failed to fill whole buffer; elapsed={n}ms; sidecar "
                  "produced no stderr (killed forcefully after {n}ms (child closed stdout but did not exit)); "
                  "exe={*} args=[\"--close-stdout\"]",
                  &numbers))
      << text;
  // The first number is the time elapsed in the handshake and the second the time until the kill.
  // Only the second is tied to the half second of grace.
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_GE(std::stoi(numbers[1]), 500);
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 5s);

  // With something on its error stream, the text carries that instead.
  text = handshake_failure({"--stderr=stuck", "--close-stdout"});
  EXPECT_TRUE(shape_match(text, "{*}; elapsed={n}ms; sidecar stderr: stuck")) << text;
}

// Nothing arrives and the stream stays open, so only the deadline can end the ack read. The 300 ms
// passed here shows up in the text, and the child is then ended in the same way as one that closed
// its stdout.
TEST_F(SidecarClientTest, SilentHandshakeTimesOutAndTheChildIsEnded) {
  TempDir dir;
  auto args_file = dir / "args";
  auto start = std::chrono::steady_clock::now();
  std::string text = handshake_failure({"--silent"}, 1, 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(shape_match(text,
                          "audio sidecar handshake ack read failed: timed out after 300 ms; elapsed={n}ms; sidecar "
                          "produced no stderr (killed forcefully after {n}ms (child closed stdout but did not exit)); "
                          "exe={*}"))
      << text;
  EXPECT_GE(took, 300ms);
  // Well below the default of ten seconds, so the shorter deadline must have been used.
  EXPECT_LT(took, 5s);
  // The default deadline is ten seconds.
  EXPECT_EQ(kSidecarHandshakeTimeout, 10'000ms);
}

// A grandchild that keeps the inherited streams open would delay their end of file for as long as
// it lives. The message must not wait for that: it still reports exit code 3, within three
// seconds.
TEST_F(SidecarClientTest, GrandchildHoldingTheStreamsCannotHoldTheDiagnostics) {
  auto start = std::chrono::steady_clock::now();
  std::string text = handshake_failure({"--grandchild", "--exit-after-header=3"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(shape_match(text, "{*}sidecar produced no stderr (exit code 3){*}")) << text;
}

TEST_F(SidecarClientTest, FloodedErrorStreamIsBoundedInTheMessage) {
  std::string text = handshake_failure({"--stderr-flood=100000", "--exit-after-header=2"});
  auto at = text.find("; sidecar stderr: ");
  // Only the first 200 characters are printed on failure, because the message may carry a long
  // piece of the flood.
  ASSERT_NE(at, std::string::npos) << text.substr(0, 200);
  // 18 is the length of "; sidecar stderr: ", so the tail starts with the child's own output.
  std::string tail = text.substr(at + 18);
  // Of the 100000 bytes requested, at most 1024 may end up in the message.
  EXPECT_LE(tail.size(), 1024u);
  EXPECT_EQ(tail, std::string(tail.size(), 'x'));
}

// The program is looked for before anything is started, so the error is ProgramMissing and not a
// failed handshake. Its text is the bare path that was tried.
TEST_F(SidecarClientTest, AMissingProgramIsItsOwnErrorAndNothingIsSpawned) {
  auto built = spawn_audio_sidecar("quorvane_no_such_sidecar", {}, 1);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().variant, TransformBuildError::Variant::ProgramMissing);
  EXPECT_EQ(built.error().text, exe_of("quorvane_no_such_sidecar"));
  EXPECT_FALSE(sidecar_program_present("quorvane_no_such_sidecar"));
  EXPECT_TRUE(sidecar_program_present(kTestSidecar));
}

// The first three blocks are echoed and the fourth meets a closed pipe. From then on every call
// returns silence and keeps the first failure text.
TEST_F(SidecarClientTest, ChildDyingMidRunGivesAStickyFailureAndZeros) {
  auto transform = spawn_audio_sidecar(kTestSidecar, {"--die-after=3"}, 1);
  ASSERT_TRUE(transform) << transform.error().text;
  std::vector<float> output(480);
  for (int i = 0; i < 3; ++i) {
    auto input = test_block(i);
    (*transform)->process(input, output);
    ASSERT_TRUE(same_bits(input, output));
  }
  const std::string expected = "audio sidecar read failed: failed to fill whole buffer";
  for (int i = 3; i < 8; ++i) {
    // Filled with ones beforehand, so the zeros checked below must have been written by process
    // and cannot be left over from an earlier call.
    std::fill(output.begin(), output.end(), 1.0f);
    (*transform)->process(test_block(i), output);
    EXPECT_EQ(output, std::vector<float>(480, 0.0f)) << "block " << i;
    EXPECT_EQ((*transform)->failure(), expected);
  }
}

TEST_F(SidecarClientTest, StatisticsLinesReachTheCountersAndTheAccelerationText) {
  DiagLines diag;
  // The three lines go to the child's error stream, one for each kind of statistic: a drop, an
  // excess above the threshold of 200 and the acceleration text.
  auto transform =
      spawn_audio_sidecar(kTestSidecar,
                          {"--stderr=[rvc] STAT input_backlog_drop_ms=40", "--stderr=STAT input_backlog_excess_ms=250",
                           "--stderr=STAT acceleration=DirectML"},
                          1);
  ASSERT_TRUE(transform);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The lines arrive independently of this thread, so the test polls with a deadline. It waits for
  // the excess line, the second one sent, and relies on the drop line before it having been
  // counted by then.
  while (sidecar_stats().consecutive_excess.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(sidecar_stats().drop_events.load(), 1u);
  EXPECT_EQ(sidecar_stats().dropped_ms_total.load(), 40u);
  EXPECT_EQ(sidecar_stats().dropped_ms_max.load(), 40u);
  EXPECT_EQ(sidecar_stats().consecutive_excess.load(), 1u);
  deadline = std::chrono::steady_clock::now() + 10s;
  // The acceleration line comes last and needs its own wait. At the deadline the loop checks
  // whatever is there, so a missing text fails the test instead of hanging it.
  for (;;) {
    auto info = engine_settings().acceleration_info.lock();
    if ((info && **info) || std::chrono::steady_clock::now() > deadline) {
      ASSERT_TRUE(info);
      EXPECT_EQ(**info, "DirectML");
      break;
    }
    // The guard has to go before the sleep. Holding it would keep the lock closed to whoever is to
    // store the text.
    info.reset();
    std::this_thread::sleep_for(5ms);
  }
  // Echoed as they are, without a prefix.
  EXPECT_FALSE(diag.with_prefix("[rvc] STAT input_backlog_drop_ms=40").empty());
  // The arrow reaches the pointer inside the result, so this releases the transform and leaves the
  // result object itself in place.
  transform->reset();
  // The reported text outlives the sidecar.
  auto info = engine_settings().acceleration_info.lock();
  ASSERT_TRUE(info);
  EXPECT_EQ(**info, "DirectML");
}

// One frame of the version 2 stream as the test sidecar recorded it.
struct Frame {
  uint8_t type;
  // For type 5 this still starts with the four length bytes; for all other types it is the bare
  // payload.
  std::string payload;
};

// Splits the recorded bytes by the type alone, since only type 5 carries a length. Type 0 is a
// block of 480 floats, 1920 bytes, and anything else is taken as one 4-byte float. An incomplete
// frame at the end is dropped, so a cut-off recording shows up as a missing frame.
std::vector<Frame> parse_v2_frames(std::string_view bytes) {
  std::vector<Frame> frames;
  while (!bytes.empty()) {
    auto type = static_cast<uint8_t>(bytes[0]);
    bytes.remove_prefix(1);
    size_t size = 4;
    if (type == 0x00) size = 1920;
    if (type == 0x05) {
      // Four bytes must be there before the length can be read from them.
      if (bytes.size() < 4) break;
      size = 4 + (static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) << 24 |
                  static_cast<unsigned char>(bytes[1]) << 16 | static_cast<unsigned char>(bytes[2]) << 8 |
                  static_cast<unsigned char>(bytes[3]));
    }
    if (bytes.size() < size) break;
    frames.push_back({type, std::string(bytes.substr(0, size))});
    bytes.remove_prefix(size);
  }
  return frames;
}

float payload_float(const Frame& frame) {
  uint32_t bits = 0;
  // Builds the value byte by byte, lowest first, so the result does not depend on the byte order
  // of the host.
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(static_cast<unsigned char>(frame.payload[i])) << (8 * i);
  return std::bit_cast<float>(bits);
}

// The changes are set out of order on purpose: the frames must go out by ascending type and ahead
// of the block, whatever order the setters were called in. Each change is sent once, with the next
// block.
TEST_F(SidecarClientTest, Version2SendsLiveChangesInFrameOrderBeforeTheBlock) {
  TempDir dir;
  auto record = dir / "stdin.bin";
  // Connecting and building the transform are separate steps here, so that the test can hand over
  // its own live control record.
  auto connection = connect_audio_sidecar(kTestSidecar, {"--record=" + record.string()}, 2);
  ASSERT_TRUE(connection) << connection.error().text;
  auto live = std::make_shared<LiveAudioControl>();
  AudioSidecarTransform transform(std::move(*connection), 2, live);

  live->set_chunk_ms(480);
  live->set_noise_suppression_level(2);
  live->request_voice_swap({R"(C:\voices\eva\net_g.onnx)", std::nullopt, 12.0f, 0.1f});
  live->set_vad_gate(true, 0.4f);
  // The third value is absent and must not produce a frame; the first two become types 1 and 2.
  live->set_voice_mod_params(3.0f, 0.75f, std::nullopt);
  std::vector<float> output(480);
  auto block0 = test_block(0);
  transform.process(block0, output);
  EXPECT_TRUE(same_bits(block0, output));
  transform.process(test_block(1), output);  // nothing pending: 1921 bytes
  // Without a threshold only the switch itself, type 3, is sent and type 4 stays out.
  live->set_vad_gate(false, std::nullopt);
  live->set_chunk_ms(960);
  transform.process(test_block(2), output);
  EXPECT_EQ(transform.failure(), std::nullopt);

  // The child is still running here. The recording can be read because the echo of the third block
  // has come back, which relies on the child recording its input before it answers.
  std::string bytes = read_file(record);
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 12), std::string("VAUS\x02\x00\x00\x00\xe0\x01\x00\x00", 12));
  auto frames = parse_v2_frames(std::string_view(bytes).substr(12));
  std::vector<uint8_t> types;
  for (const auto& f : frames) types.push_back(f.type);
  // The first block is preceded by types 1 to 7, the second goes alone, and the third follows
  // types 3 and 7: 8 + 1 + 3 = 12 frames.
  EXPECT_EQ(types, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 0, 0, 3, 7, 0}));
  ASSERT_EQ(frames.size(), 12u);
  EXPECT_EQ(payload_float(frames[0]), 3.0f);
  EXPECT_EQ(payload_float(frames[1]), 0.75f);
  // Switches and levels travel as floats as well: 1.0 for the gate being on, 0.0 for off, and 2.0
  // for noise suppression level 2.
  EXPECT_EQ(payload_float(frames[2]), 1.0f);
  EXPECT_EQ(payload_float(frames[3]), 0.4f);
  const std::string json =
      R"({"index_path":null,"index_rate":0.10000000149011612,"model_path":"C:\\voices\\eva\\net_g.onnx","pitch":12.0})";
  // The JSON is 108 bytes long, so the big-endian length is three zero bytes followed by a single
  // byte. This form of the check works only while the text stays below 256 bytes.
  EXPECT_EQ(frames[4].payload.substr(0, 4), std::string("\x00\x00\x00", 3) + static_cast<char>(json.size()));
  EXPECT_EQ(frames[4].payload.substr(4), json);
  EXPECT_EQ(payload_float(frames[5]), 2.0f);
  EXPECT_EQ(payload_float(frames[6]), 480.0f);
  EXPECT_EQ(frames[7].payload, std::string(reinterpret_cast<const char*>(block0.data()), 1920));
  EXPECT_EQ(payload_float(frames[9]), 0.0f);
  EXPECT_EQ(payload_float(frames[10]), 960.0f);
  // Everything was taken from the record.
  EXPECT_FALSE(live->take_voice_swap());
  EXPECT_FALSE(live->take_chunk_ms());
}

// One failed write ends the whole batch. The changes behind it have already been taken from the
// live record and are lost, whereas changes made after the failure stay there untouched.
TEST_F(SidecarClientTest, ChangesAfterAFailedControlWriteAreTakenAndDropped) {
  auto connection = connect_audio_sidecar(kTestSidecar, {"--exit-after-ack=0"}, 2);
  ASSERT_TRUE(connection) << connection.error().text;
  auto pid = connection->child->pid();
  ASSERT_TRUE(pid);
  // Waiting for the exit makes the outcome certain: the first write then finds no reader. Without
  // it the write might still fit into the pipe, and a later step would fail with another text.
  ASSERT_TRUE(testing::process_exited_within(*pid, 10s));
  auto live = std::make_shared<LiveAudioControl>();
  AudioSidecarTransform transform(std::move(*connection), 2, live);
  live->set_voice_mod_params(2.0f, std::nullopt, std::nullopt);
  live->request_voice_swap({"m.onnx", "i.faiss", 0.0f, 0.5f});
  live->set_chunk_ms(480);
  std::vector<float> output(480, 1.0f);
  // The failure comes from a control frame, before any audio is written, and the output is
  // silenced all the same.
  transform.process(test_block(0), output);
  EXPECT_EQ(transform.failure(), "audio sidecar control write failed: Broken pipe (os error 32)");
  EXPECT_EQ(output, std::vector<float>(480, 0.0f));
  EXPECT_FALSE(live->take_voice_swap());
  EXPECT_FALSE(live->take_chunk_ms());
  // Once failed, later blocks leave new changes pending and touch no pipe.
  live->set_chunk_ms(960);
  transform.process(test_block(1), output);
  // The new value is still there to be taken, so a failed transform no longer drains the record.
  EXPECT_EQ(live->take_chunk_ms(), 960u);
}

// Speaks version 2 of the stream but sends audio blocks alone. Pending changes neither reach the
// child nor get lost; they remain in the live record for someone else to take.
TEST_F(SidecarClientTest, RvcSidecarEchoStartsTheProgramWithNoEncoderAndLeavesSwapsPending) {
  testing::install_test_sidecar_as_rvc();
  TempDir dir;
  // These options steer the test sidecar without showing up in the argument list it records, which
  // must hold nothing but --no-encoder.
  ScopedSidecarArgs script({"--record=" + (dir / "stdin.bin").string(), "--args-to=" + (dir / "args").string()});
  auto live = std::make_shared<LiveAudioControl>();
  live->request_voice_swap({"before.onnx", std::nullopt, 0.0f, 0.5f});
  auto transform = build_sidecar_transform(kind::RvcSidecarEcho{}, live);
  ASSERT_TRUE(transform) << transform.error().debug_text();
  live->request_voice_swap({"during.onnx", std::nullopt, 1.0f, 0.5f});
  live->set_chunk_ms(480);
  std::vector<float> output(480);
  for (int i = 0; i < 3; ++i) {
    auto input = test_block(i);
    (*transform)->process(input, output);
    EXPECT_TRUE(same_bits(input, output));
  }
  // Released first, so that the child is done with both files before they are read.
  transform->reset();
  EXPECT_EQ(read_file(dir / "args"), "--no-encoder\n");
  std::string bytes = read_file(dir / "stdin.bin");
  // The header and three blocks of 1 + 1920 bytes make 5775. A single control frame would add at
  // least five more.
  ASSERT_EQ(bytes.size(), 12u + 3 * 1921u);
  EXPECT_EQ(bytes.substr(0, 12), std::string("VAUS\x02\x00\x00\x00\xe0\x01\x00\x00", 12));
  // The type bytes sit at offsets 12, 1933 and 3854.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bytes[12 + i * 1921], '\0');
  // Of the two requests the later one is left.
  auto pending = live->take_voice_swap();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->model_path, "during.onnx");
  EXPECT_EQ(live->take_chunk_ms(), 480u);
}

// Checks both what the child finds in its environment and what the log says about it. An override
// of 0 means none: the engine then sets no chunk variable and logs no chunk line. A closed VAD
// gate also goes without a log line, although both its variables are still set.
TEST_F(SidecarClientTest, ChildEnvironmentFollowsTheEngineSettings) {
  struct Case {
    uint32_t chunk_ms;
    bool vad_on;
    float threshold;
    uint8_t noise;
    std::vector<std::string> env;      // expected QUORVANE_ variables, in order of our table
    std::vector<std::string> logs;     // expected spawn log lines after the exe line
  };
  // Thresholds are written with three decimals, so 0.05f becomes 0.050. The rows take in all three
  // noise levels and their names in the log.
  const Case cases[] = {
      {0,
       true,
       0.5f,
       1,
       {"QUORVANE_OLA_FILLER=0", "QUORVANE_INPUT_BACKLOG_MS=1900", "QUORVANE_OUTPUT_LATENCY_CAP_MS=2200",
        "QUORVANE_VAD_OUTPUT_GATE=1", "QUORVANE_VAD_THRESHOLD=0.500", "QUORVANE_NOISE_SUPPRESSION_LEVEL=1"},
       {"[quorvane] audio sidecar spawn: latency caps (backlog=1900 ms, out_cap=2200 ms, ola=off)",
        "[quorvane] audio sidecar spawn: VAD output gate ON, threshold = 0.500",
        "[quorvane] audio sidecar spawn: noise suppression = STANDARD (level=1)"}},
      {480,
       false,
       0.35f,
       2,
       {"QUORVANE_CHUNK_MS=480", "QUORVANE_OLA_FILLER=0", "QUORVANE_INPUT_BACKLOG_MS=1900",
        "QUORVANE_OUTPUT_LATENCY_CAP_MS=2200", "QUORVANE_VAD_OUTPUT_GATE=0", "QUORVANE_VAD_THRESHOLD=0.350",
        "QUORVANE_NOISE_SUPPRESSION_LEVEL=2"},
       {"[quorvane] audio sidecar spawn: chunk size override = 480 ms",
        "[quorvane] audio sidecar spawn: latency caps (backlog=1900 ms, out_cap=2200 ms, ola=off)",
        "[quorvane] audio sidecar spawn: noise suppression = AGGRESSIVE (level=2)"}},
      {2000,
       true,
       0.05f,
       0,
       {"QUORVANE_CHUNK_MS=2000", "QUORVANE_OLA_FILLER=0", "QUORVANE_INPUT_BACKLOG_MS=1900",
        "QUORVANE_OUTPUT_LATENCY_CAP_MS=2200", "QUORVANE_VAD_OUTPUT_GATE=1", "QUORVANE_VAD_THRESHOLD=0.050",
        "QUORVANE_NOISE_SUPPRESSION_LEVEL=0"},
       {"[quorvane] audio sidecar spawn: chunk size override = 2000 ms",
        "[quorvane] audio sidecar spawn: latency caps (backlog=1900 ms, out_cap=2200 ms, ola=off)",
        "[quorvane] audio sidecar spawn: VAD output gate ON, threshold = 0.050",
        "[quorvane] audio sidecar spawn: noise suppression = LIGHT (level=0)"}},
  };
  ::setenv("QUORVANE_CHUNK_MS", "999", 1);  // ours is replaced, not duplicated
  // Variables the test run itself sets (the private audio server's, say) pass
  // through untouched and are not the engine's.
  const auto inherited_from_the_run = [](const std::string& line) {
    auto eq = line.find('=');
    std::string name = line.substr(0, eq);
    // The chunk variable is exempt, because the test sets it itself and has to see it in the
    // child's list either way. Any other variable counts as inherited when the child has the same
    // value as this process.
    const char* value = name == "QUORVANE_CHUNK_MS" ? nullptr : ::getenv(name.c_str());
    return value != nullptr && eq != std::string::npos && line.substr(eq + 1) == value;
  };
  for (const auto& c : cases) {
    auto& settings = engine_settings();
    // The settings have to be stored before the spawn, which is when the child's environment is
    // put together from them.
    settings.chunk_size_override_ms.store(c.chunk_ms);
    settings.vad_gate_enabled.store(c.vad_on);
    settings.vad_threshold.store(c.threshold);
    settings.noise_suppression_level.store(c.noise);
    TempDir dir;
    DiagLines diag;
    auto transform = spawn_audio_sidecar(kTestSidecar, {"--dump-env=" + (dir / "env").string()}, 1);
    ASSERT_TRUE(transform);
    // Ends the child before its dump is read.
    transform->reset();
    std::istringstream env(read_file(dir / "env"));
    std::vector<std::string> ours;
    bool python = false;
    for (std::string line; std::getline(env, line);) {
      if (line.starts_with("QUORVANE_") && !line.starts_with("QUORVANE_TEST_") && !inherited_from_the_run(line))
        ours.push_back(line);
      if (line == "PYTHONIOENCODING=utf-8") python = true;
    }
    if (c.chunk_ms == 0) {
      // Without an override our own variable is inherited untouched.
      ASSERT_FALSE(ours.empty());
      // Inherited variables stand ahead of the ones the engine adds, so the untouched 999 comes
      // first. It is removed to leave just the engine's own for the comparison below.
      EXPECT_EQ(ours.front(), "QUORVANE_CHUNK_MS=999");
      ours.erase(ours.begin());
    }
    EXPECT_TRUE(python);
    // Compares the whole list in order. With an override set, a leftover QUORVANE_CHUNK_MS=999
    // beside the new value would make the lists differ.
    EXPECT_EQ(ours, c.env);
    auto logs = diag.with_prefix("[quorvane] audio sidecar spawn: ");
    ASSERT_FALSE(logs.empty());
    logs.erase(logs.begin());  // exe=... args=...
    EXPECT_EQ(logs, c.logs);
  }
  ::unsetenv("QUORVANE_CHUNK_MS");
}

// One thread is stuck in process while another tears the child down. The kill has to come from
// outside through the shared child record, since the blocked thread cannot act until the pipe
// closes.
TEST_F(SidecarClientTest, TeardownKillsAnIgnoringChildWithinItsAllowance) {
  auto transform = spawn_audio_sidecar(kTestSidecar, {"--ignore-input"}, 1);
  ASSERT_TRUE(transform);
  // child() hands out a more general type, so a cast is needed to reach the pid and the kill.
  auto record = std::dynamic_pointer_cast<SidecarChild>((*transform)->child());
  ASSERT_TRUE(record);
  // Noted now because the record no longer has a pid after the teardown, and the process still has
  // to be looked up at the end.
  auto pid = record->pid();
  ASSERT_TRUE(pid);
  // The transform thread blocks on the child's reply ...
  std::thread transform_thread([&] {
    std::vector<float> output(480);
    (*transform)->process(test_block(0), output);
  });
  // Gives the thread time to send its block and start waiting for the reply. It is no guarantee,
  // hence the two accepted failure texts below.
  std::this_thread::sleep_for(50ms);
  // ... until the teardown kills the child.
  auto start = std::chrono::steady_clock::now();
  record->kill_and_reap_bounded(500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);  // slack for loaded machines
  // Joined before the failure is read, so that process has returned and the text is final.
  transform_thread.join();
  // Usually the read fails; on a slow machine the kill may come before the write.
  auto failure = (*transform)->failure().value_or("");
  EXPECT_TRUE(failure == "audio sidecar read failed: failed to fill whole buffer" ||
              failure == "audio sidecar write failed: Broken pipe (os error 32)")
      << failure;
  EXPECT_FALSE(record->pid());
  EXPECT_TRUE(process_gone_within(*pid, 5s));
  transform->reset();
}

// Dropping the transform is enough to end its child, even one that ignores its input and has a
// grandchild running, and it must not take long. No explicit kill is needed beforehand.
TEST_F(SidecarClientTest, ReleasingTheTransformEndsAChildNoTeardownTook) {
  auto transform = spawn_audio_sidecar(kTestSidecar, {"--ignore-input", "--grandchild"}, 1);
  ASSERT_TRUE(transform);
  // This shared pointer keeps the record alive beyond the transform, as a teardown holding it
  // would.
  auto record = std::dynamic_pointer_cast<SidecarChild>((*transform)->child());
  auto pid = record->pid();
  ASSERT_TRUE(pid);
  auto start = std::chrono::steady_clock::now();
  transform->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(process_gone_within(*pid, 5s));
  // A teardown after the release finds the record empty.
  record->kill_and_reap_bounded(500ms);
}

}  // namespace
}  // namespace quorvane::engine

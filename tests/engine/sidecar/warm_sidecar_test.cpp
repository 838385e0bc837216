// The prewarmed voice-conversion sidecar: its environment, the model-load
// message, the adoption over the real test sidecar (installed as
// velmorra_rvc_sidecar) with every failure of the exchange, and the slot
// with its drift check.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/diag.hpp"
#include "engine/audio/sidecar/prewarm_slot.hpp"
#include "engine/audio/sidecar/sidecar_factory.hpp"
#include "engine/audio/sidecar/warm_sidecar.hpp"
#include "engine/settings/engine_settings.hpp"
#include "engine_settings_reset.hpp"
#include "sidecar_test_support.hpp"

namespace quorvane::engine {
namespace {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;
using testing::DiagLines;
using testing::process_gone_within;
using testing::read_file;
using testing::ScopedSidecarArgs;
using testing::shape_match;
using testing::TempDir;

const kind::Rvc kModel{"/voices/alto/net_g.onnx", "/voices/alto/added.index", -3.0f, 0.75f};

// The condition is tested before the clock, so it is checked at least once whatever the limit. It
// runs on the calling thread, so anything it shares with another thread needs its own locking or
// atomics.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The engine settings are global, so they are put back to their defaults on both sides of each
// test; a mode or threshold left over would change the spawn environment and the drift checks of
// the next one. The test sidecar is installed before a test body can spawn it.
class WarmSidecarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_engine_settings();
    testing::install_test_sidecar_as_rvc();
  }
  void TearDown() override { testing::reset_engine_settings(); }

  // Spawns a prewarmed test sidecar and adopts it within `timeouts`; the
  // failure text or "".
  std::string adoption_failure(const std::vector<std::string>& script, SidecarTimeouts timeouts,
                               bool wait_for_exit = false) {
    // The script must be in the environment before the spawn, and it stays there until the
    // adoption has ended.
    ScopedSidecarArgs args(script);
    auto warm = spawn_prewarm_sidecar();
    EXPECT_TRUE(warm) << warm.error().debug_text();
    // EXPECT_TRUE does not leave the function, so this return keeps the code below from using a
    // sidecar that isn't there.
    if (!warm) return "spawn failed";
    if (wait_for_exit) {
      pid_t pid = *warm->child->pid();
      // A zombie counts as exited here, so the wait does not depend on anybody having reaped the
      // child.
      EXPECT_TRUE(testing::process_exited_within(pid, 10s));
    }
    // The adoption takes over the warm sidecar; after the move, a caller that needs the process id
    // must already have copied it.
    auto adopted = adopt_warm_sidecar(std::move(*warm), kModel, std::make_shared<LiveAudioControl>(), timeouts);
    if (adopted) return "";
    EXPECT_EQ(adopted.error().variant, TransformBuildError::Variant::SidecarUnavailable);
    return adopted.error().text;
  }
};

// ---- environment and message

TEST_F(WarmSidecarTest, EnvironmentFollowsTheAccelerationProfile) {
  // The first three fields are the inputs, the last two the chunk size and the environment
  // expected from them.
  struct Case {
    uint8_t mode;
    uint32_t override_ms;
    uint8_t noise;
    uint32_t chunk;
    Env env;
  };
  // Mode 2 without an override uses a chunk of 1000 ms, and an override of 1500 replaces the chunk
  // but leaves the caps at 8000 and 9000. Mode 0 without an override has chunk 0, and then
  // QUORVANE_CHUNK_MS is left out altogether. QUORVANE_USE_DFN3 appears for noise 1 in mode 0, but
  // not for the same noise value in mode 2. Modes 1 and 2 name their acceleration mode; mode 0
  // names none.
  const Case cases[] = {
      {2,
       0,
       1,
       1000,
       {{"PYTHONIOENCODING", "utf-8"},
        {"QUORVANE_CHUNK_MS", "1000"},
        {"QUORVANE_OLA_FILLER", "0"},
        {"QUORVANE_INPUT_BACKLOG_MS", "8000"},
        {"QUORVANE_OUTPUT_LATENCY_CAP_MS", "9000"},
        {"QUORVANE_VAD_OUTPUT_GATE", "1"},
        {"QUORVANE_VAD_THRESHOLD", "0.500"},
        {"QUORVANE_ACCELERATION_MODE", "cpu"}}},
      {2,
       1500,
       1,
       1500,
       {{"PYTHONIOENCODING", "utf-8"},
        {"QUORVANE_CHUNK_MS", "1500"},
        {"QUORVANE_OLA_FILLER", "0"},
        {"QUORVANE_INPUT_BACKLOG_MS", "8000"},
        {"QUORVANE_OUTPUT_LATENCY_CAP_MS", "9000"},
        {"QUORVANE_VAD_OUTPUT_GATE", "1"},
        {"QUORVANE_VAD_THRESHOLD", "0.500"},
        {"QUORVANE_ACCELERATION_MODE", "cpu"}}},
      {0,
       0,
       1,
       0,
       {{"PYTHONIOENCODING", "utf-8"},
        {"QUORVANE_OLA_FILLER", "0"},
        {"QUORVANE_INPUT_BACKLOG_MS", "1900"},
        {"QUORVANE_OUTPUT_LATENCY_CAP_MS", "2200"},
        {"QUORVANE_VAD_OUTPUT_GATE", "1"},
        {"QUORVANE_VAD_THRESHOLD", "0.500"},
        {"QUORVANE_USE_DFN3", "1"}}},
      {1,
       480,
       0,
       480,
       {{"PYTHONIOENCODING", "utf-8"},
        {"QUORVANE_CHUNK_MS", "480"},
        {"QUORVANE_OLA_FILLER", "0"},
        {"QUORVANE_INPUT_BACKLOG_MS", "1900"},
        {"QUORVANE_OUTPUT_LATENCY_CAP_MS", "2200"},
        {"QUORVANE_VAD_OUTPUT_GATE", "1"},
        {"QUORVANE_VAD_THRESHOLD", "0.500"},
        {"QUORVANE_ACCELERATION_MODE", "directml"}}},
  };
  for (const Case& c : cases) {
    EngineSettings& settings = engine_settings();
    settings.acceleration_mode.store(c.mode);
    settings.chunk_size_override_ms.store(c.override_ms);
    const PrewarmSettings current = current_prewarm_settings(settings);
    EXPECT_EQ(current.chunk_ms, c.chunk) << int(c.mode);
    // The environments are compared as lists, so the order of the variables counts too.
    EXPECT_EQ(prewarm_sidecar_environment(current, c.noise), c.env) << int(c.mode);
  }
  // Created after the loop, so it sees the line of the one call below and not those of the cases
  // above.
  DiagLines lines;
  (void)prewarm_sidecar_environment(PrewarmSettings{1000, true, 0.5f, 2}, 1);
  EXPECT_EQ(lines.with_prefix("[quorvane] prewarm sidecar spawn"),
            std::vector<std::string>{"[quorvane] prewarm sidecar spawn: chunk=1000 ms, latency caps (backlog=8000 ms, "
                                     "out_cap=9000 ms, ola=off, cpu_profile=true)"});
}

TEST_F(WarmSidecarTest, ModelLoadMessageLayout) {
  // The message starts with the tag, the path length 3 as four little-endian bytes and the path,
  // then a length of 0 for the absent index: 5 + 4 + 3 + 4 = 16 bytes. The size is passed
  // explicitly because the text would otherwise end at its first zero byte.
  std::string expected("VLOAD\x03\x00\x00\x00m.x\x00\x00\x00\x00", 16);
  const float pitch = 12.0f, rate = 0.5f;
  // Each float follows as its bit pattern, lowest byte first: 12.0f is 0x41400000 and is sent as
  // 00 00 40 41.
  for (float f : {pitch, rate}) {
    uint32_t bits = std::bit_cast<uint32_t>(f);
    for (int shift = 0; shift < 32; shift += 8) expected.push_back(static_cast<char>((bits >> shift) & 0xff));
  }
  EXPECT_EQ(encode_model_load(kind::Rvc{"m.x", std::nullopt, pitch, rate}), expected);
  // The fixed part is 5 bytes of tag, two 4-byte lengths and two 4-byte floats, 21 in all; "m.x"
  // adds 3 and "ix" adds 2.
  EXPECT_EQ(encode_model_load(kind::Rvc{"m.x", "ix", pitch, rate}).size(), 21u + 3 + 2);
}

// ---- adoption over the test sidecar

TEST_F(WarmSidecarTest, AdoptionSendsTheModelThenTheHeaderAndRunsVersion2) {
  TempDir dir;
  ScopedSidecarArgs script({"--record=" + (dir / "stdin.bin").string(), "--args-to=" + (dir / "args").string(),
                            "--dump-env=" + (dir / "env").string()});
  // Set before the spawn, because the settings are read then: mode 2 gives the 1000 ms chunk
  // expected below, both in the record and in the child's environment.
  engine_settings().acceleration_mode.store(2);
  DiagLines lines;
  auto warm = spawn_prewarm_sidecar();
  ASSERT_TRUE(warm) << warm.error().debug_text();
  EXPECT_EQ(warm->settings, (PrewarmSettings{1000, true, 0.5f, 2}));
  auto live = std::make_shared<LiveAudioControl>();
  auto adopted = adopt_warm_sidecar(std::move(*warm), kModel, live);
  ASSERT_TRUE(adopted) << adopted.error().debug_text();
  EXPECT_EQ((*adopted)->version(), 2u);

  // Changed after the adoption through the shared control object, so the value can reach the child
  // only as a frame in the stream, not through its environment.
  live->set_chunk_ms(800);
  std::vector<float> input(480, 0.25f), output(480);
  (*adopted)->process(input, output);
  // The test sidecar echoes the audio, so an equal block shows that the chunk-size frame did not
  // upset the framing.
  EXPECT_EQ(output, input);
  // The transform is destroyed before the recordings are read, so its exchange with the child is
  // over by then.
  adopted->reset();

  EXPECT_EQ(read_file(dir / "args"), "--prewarm\n");
  const std::string load = encode_model_load(kModel);
  const std::string bytes = read_file(dir / "stdin.bin");
  // Checked first because the substr and index below need the load message and the 12-byte header
  // to be there.
  ASSERT_GE(bytes.size(), load.size() + 12);
  EXPECT_EQ(bytes.substr(0, load.size()), load);
  // The header follows the model directly. Its numbers are little-endian: 2 is the version
  // reported above, and e0 01 is 0x01e0 = 480, the length of the blocks used here.
  EXPECT_EQ(bytes.substr(load.size(), 12), std::string("VAUS\x02\x00\x00\x00\xe0\x01\x00\x00", 12));
  EXPECT_EQ(bytes[load.size() + 12], '\x07') << "the chunk-size frame reaches the adopted sidecar";
  const std::string env = read_file(dir / "env");
  EXPECT_NE(env.find("QUORVANE_CHUNK_MS=1000\n"), std::string::npos);
  EXPECT_EQ(env.find("QUORVANE_USE_DFN3"), std::string::npos);
  // The spawn line is taken from the log itself, so its wording is left open; the comparison still
  // requires it to come first and the other two to follow with nothing in between.
  EXPECT_EQ(
      lines.with_prefix("[quorvane] audio sidecar"),
      (std::vector<std::string>{lines.with_prefix("[quorvane] audio sidecar prewarm spawn").at(0),
                                "[quorvane] audio sidecar ready: ack received from prewarmed velmorra_rvc_sidecar",
                                "[quorvane] audio sidecar: adopted prewarmed handle"}));
}

TEST_F(WarmSidecarTest, ExchangeFailuresCarryTheExitDiagnostics) {
  struct Case {
    std::vector<std::string> script;
    std::string pattern;
  };
  // Short bounds keep the silent cases quick; their 300 ms also appears in the expected texts.
  const SidecarTimeouts timeouts{.model_load = 300ms, .ack = 300ms};
  // The first three cases fail at the VRDY reply to the model, the last two get past it and fail
  // at VAOK. The bytes are printed in decimal, so VRDX differs from VRDY in 88 against 89. When
  // the child wrote to its error stream, that text closes the message; when it did not, the
  // message tells how the child ended and names the command instead.
  const Case cases[] = {
      {{"--vrdy=VRDX"},
       "prewarmed sidecar VRDY mismatch (got [86, 82, 68, 88], expected [86, 82, 68, 89]); elapsed={n}ms; sidecar "
       "produced no stderr ({*}); exe=<prewarmed sidecar> args=[]"},
      {{"--vload-silent", "--stderr=loading runtime"},
       "prewarmed sidecar VRDY read failed: timed out after 300 ms; elapsed={n}ms; sidecar stderr: loading runtime"},
      {{"--vload-exit=4"},
       "prewarmed sidecar VRDY read failed: {*}; elapsed={n}ms; sidecar produced no stderr (exit code 4); "
       "exe=<prewarmed sidecar> args=[]"},
      {{"--silent"},
       "prewarmed sidecar VAOK read failed: timed out after 300 ms; elapsed={n}ms; sidecar produced no stderr "
       "(killed forcefully after {n}ms (child closed stdout but did not exit)); exe=<prewarmed sidecar> args=[]"},
      {{"--ack=VAOX"}, "prewarmed sidecar VAOK mismatch (got [86, 65, 79, 88], expected [86, 65, 79, 75]){*}"},
  };
  for (const Case& c : cases) {
    const std::string text = adoption_failure(c.script, timeouts);
    // Elapsed times differ from run to run, so they are matched as any digits while the bound of
    // 300 ms must match exactly.
    EXPECT_TRUE(shape_match(text, c.pattern)) << text;
  }
}

TEST_F(WarmSidecarTest, ASidecarThatExitedBeforeTheModelGivesItsWholeErrorText) {
  // Waiting for the exit settles the order: the child is already dead when the adoption begins, so
  // the failure is reported as an exit before VLOAD and not as a failed read. The default timeouts
  // can stay, as no reply is waited for.
  const std::string text = adoption_failure({"--stderr=runtime missing: libfoo", "--stderr=giving up", "--exit=3"},
                                            SidecarTimeouts{}, /*wait_for_exit=*/true);
  EXPECT_EQ(text, "prewarmed sidecar exited before VLOAD; captured stderr: runtime missing: libfoo\ngiving up\n");
}

TEST_F(WarmSidecarTest, ASilentParkedSidecarIsKilledAfterTheBound) {
  ScopedSidecarArgs args({"--vload-silent"});
  auto warm = spawn_prewarm_sidecar();
  ASSERT_TRUE(warm);
  // Copied now because the next call takes the sidecar away.
  const pid_t pid = *warm->child->pid();
  auto adopted = adopt_warm_sidecar(std::move(*warm), kModel, std::make_shared<LiveAudioControl>(),
                                    SidecarTimeouts{.model_load = 200ms, .ack = 200ms});
  ASSERT_FALSE(adopted);
  // A zombie still counts as a process here, so the failed adoption must have reaped the child as
  // well as killed it.
  EXPECT_TRUE(process_gone_within(pid, 5s));
}

// A parked sidecar that dies (killed from outside, or crashed) is reaped at
// once, while it waits in the slot and nothing asks about it.
TEST_F(WarmSidecarTest, AParkedSidecarThatDiesIsReapedAtOnce) {
  // Atomic because the slot's attempt writes it on another thread while the test reads it.
  std::atomic<pid_t> pid{-1};
  PrewarmSlot slot([&pid] {
    auto warm = spawn_prewarm_sidecar();
    if (warm) pid = *warm->child->pid();
    return warm;
  });
  slot.arm();
  // Parked alone is not enough: the attempt may still be finishing, so both conditions are waited
  // for.
  ASSERT_TRUE(wait_until([&] { return slot.parked() && !slot.attempt_in_flight(); }));
  // Must hold before the kill below: -1, the starting value, would send the signal to every
  // process the user may signal, and 0 to the test's own process group.
  ASSERT_GT(pid.load(), 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(process_gone_within(pid, 20s)) << "still a process or a zombie";
  // The slot still holds its record of the dead child; reaping the process does not empty it.
  EXPECT_TRUE(slot.parked()) << "nothing was taken from the slot";
}

TEST_F(WarmSidecarTest, TheFactoryAdoptsTheParkedSidecarOrSpawnsInline) {
  DiagLines lines;
  PrewarmSlot slot;
  const SidecarOptions options{.prewarm = &slot};
  auto live = std::make_shared<LiveAudioControl>();
  // Nothing has been armed yet, so the factory finds the slot empty, logs that and spawns a
  // sidecar itself.
  auto cold = build_sidecar_transform(kModel, live, options);
  ASSERT_TRUE(cold) << cold.error().debug_text();
  EXPECT_EQ(lines.with_prefix("[quorvane] audio sidecar: prewarm slot empty/drifted").size(), 1u);
  // The cold transform is destroyed before the slot is armed, so the second half starts without
  // it.
  cold->reset();

  slot.arm();
  ASSERT_TRUE(wait_until([&] { return slot.parked() && !slot.attempt_in_flight(); }));
  EXPECT_EQ(
      lines.with_prefix("[quorvane] prewarm: sidecar handles parked (chunk_ms=0, vad=true, threshold=0.500)").size(),
      1u);
  auto warm = build_sidecar_transform(kModel, live, options);
  ASSERT_TRUE(warm) << warm.error().debug_text();
  EXPECT_FALSE(slot.parked());
  // The log has been collecting since the start of the test, so the count of 1 is still the first
  // build's line.
  EXPECT_EQ(lines.with_prefix("[quorvane] audio sidecar: prewarm slot empty/drifted").size(), 1u) << "no cold spawn";
}

// ---- the slot

class PrewarmSlotTest : public WarmSidecarTest {
 protected:
  // An attempt that is still running uses the fixture's mutex and counters, so the test may not
  // end before it does.
  void TearDown() override {
    EXPECT_TRUE(wait_until([&] { return !slot_->attempt_in_flight(); }));
    WarmSidecarTest::TearDown();
  }

  // Attempts park records with these settings (no process), each once the
  // test lets it go on.
  PrewarmSlot::Spawn spawn_records() {
    // Runs on the attempt's thread and stands in for the real spawn. The count goes up before the
    // wait, so a test that holds attempts back can still see that one has begun. The settings are
    // read after the wait, so the record carries those in force when the attempt is let go.
    return [this]() -> std::expected<WarmSidecar, TransformBuildError> {
      std::unique_lock lock(mutex_);
      ++spawns_;
      released_.wait(lock, [&] { return !hold_; });
      // The record has no child process; the slot tests need only its settings.
      WarmSidecar warm;
      warm.settings = settings_;
      return warm;
    };
  }
  // Sets what the next records will carry; the attempt reads it under the same lock.
  void spawn_records(PrewarmSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
  }
  void hold(bool on) {
    {
      std::lock_guard lock(mutex_);
      hold_ = on;
    }
    // Every waiting attempt is woken, and it goes on only if the flag is now off.
    released_.notify_all();
  }
  int spawns() {
    std::lock_guard lock(mutex_);
    return spawns_;
  }
  // Fills the slot and returns once the attempt is over. A failed ASSERT leaves only this helper,
  // so the calling test would carry on.
  void park(PrewarmSettings settings) {
    spawn_records(settings);
    slot_->arm();
    ASSERT_TRUE(wait_until([&] { return slot_->parked() && !slot_->attempt_in_flight(); }));
  }
  bool idle() { return !slot_->attempt_in_flight(); }

  std::mutex mutex_;
  std::condition_variable released_;
  bool hold_ = false;
  int spawns_ = 0;
  PrewarmSettings settings_;
  // Declared last: the slot is built after the mutex, counters and settings its spawn function
  // uses, and destroyed before them.
  std::optional<PrewarmSlot> slot_{std::in_place, spawn_records()};
};

TEST_F(PrewarmSlotTest, ArmingWhileAnAttemptRunsOrASidecarIsParkedStartsNoThread) {
  // Holding the attempt inside its spawn keeps it in flight while arm is called a second time.
  hold(true);
  spawn_records(PrewarmSettings{0, true, 0.5f, 0});
  slot_->arm();
  slot_->arm();
  ASSERT_TRUE(wait_until([&] { return spawns() == 1; }));
  EXPECT_TRUE(slot_->attempt_in_flight());
  hold(false);
  ASSERT_TRUE(wait_until([&] { return slot_->parked() && !slot_->attempt_in_flight(); }));
  // Still 1 after the release, so the second arm neither started an attempt nor queued one for
  // later.
  EXPECT_EQ(spawns(), 1);

  slot_->arm();
  EXPECT_FALSE(slot_->attempt_in_flight());
  EXPECT_EQ(spawns(), 1);
}

TEST_F(PrewarmSlotTest, AParkedSidecarIsNeverOverwritten) {
  park(PrewarmSettings{0, true, 0.5f, 0});
  // A different chunk size tells the two records apart.
  spawn_records(PrewarmSettings{800, true, 0.5f, 0});
  // Called directly, since arm would start nothing while a sidecar is parked.
  slot_->run_attempt();  // a second attempt finds the slot full
  auto taken = slot_->take();
  // The current settings have chunk 0, so had the record with 800 replaced the first, take would
  // have found drift and returned nothing.
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->settings.chunk_ms, 0u);
}

TEST_F(PrewarmSlotTest, DriftDiscardsAndRearms) {
  // `change` is applied after parking; `handed_out` tells whether take still returns the sidecar,
  // and `discard_line` is the line expected when it does not.
  struct Case {
    PrewarmSettings parked;
    std::function<void(EngineSettings&)> change;
    bool handed_out;
    std::string discard_line;
  };
  // The threshold is compared with a tolerance: 0.50005 is 0.00005 away and still accepted, 0.5002
  // is 0.0002 away and counts as drift. The line prints three decimals, so it shows 0.500 on both
  // sides in that case.
  const Case cases[] = {
      {{0, true, 0.5f, 0}, [](EngineSettings& s) { s.vad_threshold.store(0.50005f); }, true, ""},
      {{0, true, 0.5f, 0},
       [](EngineSettings& s) { s.vad_threshold.store(0.5002f); },
       false,
       "[quorvane] prewarm: discarding warm sidecar — settings drifted (had chunk_ms=0, vad=true, threshold=0.500, "
       "accel=0; now chunk_ms=0, vad=true, threshold=0.500, accel=0)"},
      {{0, true, 0.5f, 0},
       [](EngineSettings& s) { s.chunk_size_override_ms.store(480); },
       false,
       "[quorvane] prewarm: discarding warm sidecar — settings drifted (had chunk_ms=0, vad=true, threshold=0.500, "
       "accel=0; now chunk_ms=480, vad=true, threshold=0.500, accel=0)"},
      {{0, true, 0.5f, 0},
       [](EngineSettings& s) { s.vad_gate_enabled.store(false); },
       false,
       "[quorvane] prewarm: discarding warm sidecar — settings drifted (had chunk_ms=0, vad=true, threshold=0.500, "
       "accel=0; now chunk_ms=0, vad=false, threshold=0.500, accel=0)"},
      // The stored mode arrives after the start-up prewarm: count it as drift.
      {{0, true, 0.5f, 0},
       [](EngineSettings& s) { s.acceleration_mode.store(1); },
       false,
       "[quorvane] prewarm: discarding warm sidecar — settings drifted (had chunk_ms=0, vad=true, threshold=0.500, "
       "accel=0; now chunk_ms=0, vad=true, threshold=0.500, accel=1)"},
      // CPU mode: compared with the chunk a spawn would use now (1000).
      {{1000, true, 0.5f, 2}, [](EngineSettings& s) { s.acceleration_mode.store(2); }, true, ""},
      {{1000, true, 0.5f, 2},
       [](EngineSettings& s) {
         // The mode matches the parked record, so the threshold is the only difference.
         // Comparisons with NaN are false, so a test for "difference too large" alone would hand
         // this sidecar out.
         s.acceleration_mode.store(2);
         s.vad_threshold.store(std::nanf(""));
       },
       false,
       "[quorvane] prewarm: discarding warm sidecar — settings drifted (had chunk_ms=1000, vad=true, "
       "threshold=0.500, accel=2; now chunk_ms=1000, vad=true, threshold=nan, accel=2)"},
  };
  for (const Case& c : cases) {
    testing::reset_engine_settings();
    // A discard in the previous case has re-armed the old slot and left a record in it; a new slot
    // starts empty.
    slot_.emplace(spawn_records());
    park(c.parked);
    c.change(engine_settings());
    // The spawn count belongs to the fixture and grows from case to case, so it is compared with
    // its value just before the take.
    const int spawns_before = spawns();
    DiagLines lines;
    auto taken = slot_->take();
    EXPECT_EQ(taken.has_value(), c.handed_out) << c.discard_line;
    if (c.handed_out) {
      EXPECT_TRUE(lines.with_prefix("[quorvane] prewarm: discarding").empty());
      // Handing a sidecar out does not start the next attempt; only the discard below does.
      EXPECT_FALSE(slot_->attempt_in_flight());
      continue;
    }
    EXPECT_EQ(lines.with_prefix("[quorvane] prewarm: discarding"), std::vector<std::string>{c.discard_line});
    ASSERT_TRUE(wait_until([&] { return spawns() == spawns_before + 1 && idle(); }))
        << "a new attempt is armed at once";
  }
}

TEST_F(PrewarmSlotTest, APoisonedSlotTakesNothingAndParksNothing) {
  // A diagnostics sink that fails while the attempt holds the slot lock
  // poisons it, as any exception under that lock would.
  spawn_records(PrewarmSettings{0, true, 0.5f, 0});
  // Throws for the parking line only, so the attempt gets through its spawn and fails at the point
  // where it parks the record.
  diag::set_observer([](std::string_view line) {
    if (line.starts_with("[quorvane] prewarm: sidecar handles parked")) throw std::runtime_error("sink failed");
  });
  // run_attempt works on the calling thread, so the exception arrives here.
  EXPECT_THROW(slot_->run_attempt(), std::runtime_error);
  // The failing sink is removed first, so what follows depends on the poisoned slot and not on the
  // sink.
  diag::set_observer(nullptr);
  EXPECT_FALSE(slot_->attempt_in_flight()) << "an attempt that ends by an exception clears its flag";

  DiagLines lines;
  // Unlike a take that finds drift, this one returns nothing without starting a new attempt.
  EXPECT_FALSE(slot_->take());
  EXPECT_FALSE(slot_->attempt_in_flight()) << "nothing is re-armed";
  const int before = spawns();
  slot_->arm();  // proceeds as if the slot were empty
  // The attempt does spawn, and its record is then dropped: the slot stays empty and no parking
  // line is written.
  ASSERT_TRUE(wait_until([&] { return spawns() == before + 1 && idle(); }));
  EXPECT_FALSE(slot_->parked());
  EXPECT_TRUE(lines.with_prefix("[quorvane] prewarm: sidecar handles parked").empty());
}

TEST_F(PrewarmSlotTest, AFailedSpawnOnlyWritesItsLine) {
  // Replaces the fixture's slot with one whose spawn reports an error at once, without touching
  // the counters.
  slot_.emplace([]() -> std::expected<WarmSidecar, TransformBuildError> {
    return std::unexpected(TransformBuildError{TransformBuildError::Variant::SidecarUnavailable, "no such file"});
  });
  DiagLines lines;
  slot_->arm();
  // Waits for the end of the attempt alone, as nothing will be parked.
  ASSERT_TRUE(wait_until([&] { return idle(); }));
  EXPECT_FALSE(slot_->parked());
  // The comparison covers all lines with this prefix, so the failure is reported once and nothing
  // claims that a sidecar was parked.
  EXPECT_EQ(lines.with_prefix("[quorvane] prewarm:"),
            std::vector<std::string>{"[quorvane] prewarm: spawn failed; falling back to cold spawn at Start. Reason: "
                                     "SidecarUnavailable(\"no such file\")"});
}

}  // namespace
}  // namespace quorvane::engine

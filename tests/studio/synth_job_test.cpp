// Clip synthesis end to end with the fake worker: the command's answers, the
// job's events, the stored clip, and every way a worker can misbehave.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "studio/commands.hpp"
#include "studio/synth.hpp"
#include "studio_fixture.hpp"

namespace quorvane::studio {
namespace {

namespace fs = std::filesystem;

using testing::read_text;

constexpr const char* kGoodRun = "ready\nread-request\nprogress synthesizing 0.5\nresult 64 32\nrepeat";

class SynthJobTest : public testing::FakeWorkerTest {
 protected:
  std::string start_ok(StudioSynthInput in) {
    auto answer = studio_synth_clip(*state_, std::move(in));
    EXPECT_TRUE(answer) << answer.error();
    return answer ? answer->get<std::string>() : std::string();
  }
  // A run whose result waits for release_result(), so a job is still running
  // however long a loaded machine takes to make the next request.
  std::string held_run(int wav_bytes) const {
    return "ready\nread-request\nwait-file " + go_path().string() + "\nresult " + std::to_string(wav_bytes) +
           " 0\nrepeat";
  }
  void release_result() const { testing::write_text(go_path(), ""); }
  fs::path go_path() const { return root_ / "worker-go"; }

  // A request that must make a clip.
  void expect_clip_made() {
    auto job = start_ok(input("Next one"));
    auto [event, payload] = wait_for_end(job);
    EXPECT_EQ(event, "studio:clip-done") << payload.dump();
  }
};

TEST_F(SynthJobTest, ClipMadeEndToEnd) {
  script(
      "ready\nread-request\nprogress other 0.1 clip-someone-else\nprogress synthesizing 0.25\n"
      "error-for clip-someone-else boom ignored\nprogress running_rvc 0.75\nresult 96 40\nrepeat");
  make_state();
  auto in = input("  \n Hello world \n second line ");
  in.auth_token = "token-123";
  in.pitch_st = 2.0f;
  auto job = start_ok(in);
  ASSERT_EQ(job.size(), 27u);
  EXPECT_EQ(job.substr(0, 5), "clip-");
  auto [event, payload] = wait_for_end(job);
  ASSERT_EQ(event, "studio:clip-done") << payload.dump();

  auto events = events_for(job);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "studio:clip-progress");
  EXPECT_EQ(events[0].second.dump(), R"({"jobId":")" + job + R"(","stage":"synthesizing","fraction":0.25})");
  EXPECT_EQ(events[1].second["stage"], "running_rvc");
  EXPECT_EQ(sink_->events().size(), 3u);  // nothing for the other job

  auto expected_meta =
      R"({"id":")" + job +
      R"(","title":"Hello world","ttsVoiceId":"michael","targetVoiceId":"voice-a",)"
      R"("targetVoiceName":"Voice A","createdAt":1765800000,"durationS":1.25,"sampleRate":48000,"charCount":11,)"
      R"("sourceText":"Hello world \n second line","pitchSt":2.0,"speakingRate":1.0,"indexRate":0.85})";
  EXPECT_EQ(payload.dump(), R"({"jobId":")" + job + R"(","meta":)" + expected_meta + "}");
  EXPECT_EQ(fs::file_size(clips_dir() / (job + ".wav")), 96u);
  EXPECT_EQ(fs::file_size(clips_dir() / (job + ".source.wav")), 40u);
  EXPECT_EQ(studio_list_clips(*state_)->dump(), "[" + expected_meta + "]");
  EXPECT_FALSE(state_->current_job_id());

  // The worker got the trimmed text and the token; the token is stored nowhere.
  auto log = read_text(log_path_);
  EXPECT_NE(log.find(R"("text":"Hello world \n second line")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("auth_token":"token-123")"), std::string::npos);
  EXPECT_EQ(read_text(clips_dir() / "index.json").find("token-123"), std::string::npos);

  // The same worker serves the next request.
  expect_clip_made();
  EXPECT_EQ(worker_starts(), 1);
}

TEST_F(SynthJobTest, EmptySourceAudioStoresOnlyTheClip) {
  script("ready\nread-request\nresult 0 0\nrepeat");
  make_state();
  auto job = start_ok(input());
  ASSERT_EQ(wait_for_end(job).first, "studio:clip-done");
  EXPECT_EQ(fs::file_size(clips_dir() / (job + ".wav")), 0u);
  EXPECT_FALSE(fs::exists(clips_dir() / (job + ".source.wav")));
  EXPECT_EQ(load_index(clips_dir())->size(), 1u);
}

// A window that refuses every event: the clips are still stored and the job
// still ends, so the next request is accepted.
TEST_F(SynthJobTest, APageThatCannotBeToldStopsNothing) {
  struct RefusingSink final : EventSink {
    void emit(const std::string&, const nlohmann::ordered_json&) override { throw std::runtime_error("window gone"); }
  };
  script(kGoodRun);
  StudioOptions options;
  options.events = std::make_shared<RefusingSink>();
  options.worker_program = worker_path_;
  options.clock = &clock_;
  state_ = init_studio_state(options);
  ASSERT_TRUE(state_);
  for (int i = 0; i < 2; ++i) {
    auto answer = studio_synth_clip(*state_, input());
    ASSERT_TRUE(answer) << answer.error();
    state_->join_job_thread();
    EXPECT_FALSE(state_->current_job_id());
  }
  EXPECT_EQ(load_index(clips_dir())->size(), 2u);
}

// Tearing the studio down while a worker sits silent mid-job does not wait
// for the silence bound: the job ends as "worker gone" and the worker stops.
TEST_F(SynthJobTest, TeardownEndsAJobWaitingForASilentWorker) {
  script("ready\nread-request\nhang");
  make_state();  // the default silence bound of 300 s
  auto job = start_ok(input());
  // Wait until the worker has the request.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       read_text(log_path_).find("request ") == std::string::npos;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto begin = std::chrono::steady_clock::now();
  state_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));  // deadlock guard only
  auto events = events_for(job);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "studio:clip-failed");
  EXPECT_EQ(events[0].second["errorMessage"], "worker error: worker process is gone");
}

TEST_F(SynthJobTest, SecondRequestWhileOneRunsIsBusy) {
  script(held_run(8));
  make_state();
  auto first = start_ok(input());
  auto second = studio_synth_clip(*state_, input("Other text"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "worker reported error [busy]: Another clip is generating (job " + first + ").");
  // The path is checked before the busy test.
  auto bad_path = input();
  bad_path.target_voice_path = (root_ / "missing").string();
  EXPECT_EQ(studio_synth_clip(*state_, bad_path).error(),
            "voicemod not found at path: " + (root_ / "missing").string());
  release_result();
  EXPECT_EQ(wait_for_end(first).first, "studio:clip-done");
  EXPECT_EQ(worker_starts(), 1);
}

TEST_F(SynthJobTest, TwoRequestsAtOnceOneWins) {
  script(held_run(64));
  make_state();
  std::atomic<int> accepted{0}, busy{0};
  std::vector<std::string> jobs(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      auto answer = studio_synth_clip(*state_, input());
      if (answer) {
        jobs[i] = answer->get<std::string>();
        ++accepted;
      } else if (answer.error().starts_with("worker reported error [busy]")) {
        ++busy;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(busy.load(), 1);
  release_result();
  for (auto& job : jobs) {
    if (!job.empty()) {
      EXPECT_EQ(wait_for_end(job).first, "studio:clip-done");
    }
  }
}

TEST_F(SynthJobTest, RequestChecks) {
  script(kGoodRun);
  make_state();
  auto missing_path = (root_ / "nope").string();
  struct Case {
    std::string text;
    std::string path;
    std::string error;  // empty: accepted
  };
  std::string e5000, e5001;
  for (int i = 0; i < 5000; ++i) e5000 += "\u00e9";
  e5001 = e5000 + "\u00e9";
  const Case cases[] = {
      {"  \n \n ", missing_path, "text is empty"},
      {e5001, missing_path, "text too long: 5001 chars (max 5000)"},
      {"\n  " + e5000 + " \n", voice_dir_.string(), ""},
      {"Hi", missing_path, "voicemod not found at path: " + missing_path},
  };
  for (const auto& c : cases) {
    auto in = input(c.text);
    in.target_voice_path = c.path;
    auto answer = studio_synth_clip(*state_, in);
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(wait_for_end(answer->get<std::string>()).first, "studio:clip-done");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.error);
    }
  }
  EXPECT_EQ(sink_->events().size(), 2u);  // progress and done of the accepted one
}

TEST_F(SynthJobTest, Titles) {
  script(kGoodRun);
  make_state();
  auto in = input("Some words");
  in.title = "   ";
  auto job = start_ok(in);
  EXPECT_EQ(wait_for_end(job).second["meta"]["title"], "Some words");
  in.title = "  " + std::string(100, 'T') + " ";
  job = start_ok(in);
  EXPECT_EQ(wait_for_end(job).second["meta"]["title"], std::string(100, 'T'));
}

// Misbehaviour before the ready signal: the command answers the worker error,
// no event is sent, no job is left behind, and the next request makes a clip.
TEST_F(SynthJobTest, WorkerFailingBeforeReady) {
  using std::chrono::milliseconds;
  struct Case {
    const char* run;
    milliseconds ready_timeout;  // short only where the wait must time out
    std::string error;
  };
  const Case cases[] = {
      {"hang", milliseconds(500),
       "worker error: io error during handshake: no ready signal within 0.5 s; the worker was stopped"},
      {"raw HELO\nhang", milliseconds(30'000),
       "worker error: worker did not signal ready (got magic [72, 69, 76, 79])"},
      {"exit 1", milliseconds(30'000), "worker error: io error during handshake: early eof"},
  };
  for (const auto& c : cases) {
    script(c.run);
    sink_ = std::make_shared<RecordingEventSink>();
    WorkerTimeouts timeouts;
    timeouts.ready = c.ready_timeout;
    make_state(timeouts);
    auto answer = studio_synth_clip(*state_, input());
    ASSERT_FALSE(answer) << c.run;
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_TRUE(sink_->events().empty());
    EXPECT_FALSE(state_->current_job_id());
    script(kGoodRun);
    expect_clip_made();
    state_.reset();
  }
}

TEST_F(SynthJobTest, WorkerNotBesideTheApplication) {
  script(kGoodRun);
  make_state();
  auto& options = const_cast<StudioOptions&>(state_->options());
  options.worker_program.clear();
  auto answer = studio_synth_clip(*state_, input());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().substr(0, 50), "worker error: could not locate the sidecar binary:");
  EXPECT_FALSE(state_->current_job_id());
  options.worker_program = worker_path_;
  expect_clip_made();
}

// Misbehaviour during a job: one "studio:clip-failed" with the code and text,
// no clip stored, and the next request makes a clip (with a fresh worker
// where the old one can no longer be used).
TEST_F(SynthJobTest, WorkerMisbehavingDuringAJob) {
  struct Case {
    const char* name;
    const char* run;
    const char* code;
    std::string message;
    int starts_after_next;  // workers started once the next clip is made
  };
  const std::string gone = "worker error: worker process is gone";
  const Case cases[] = {
      {"error frame",
       "ready\nread-request\nprogress synthesizing 0.1\nerror tts_failed The voice could not be loaded\n"
       "read-request\nresult 64 32\nhang",
       "tts_failed", "The voice could not be loaded", 1},
      {"unknown tag", "ready\nread-request\ntag XXXX\nhang", "internal", gone, 2},
      {"oversize json", "ready\nread-request\njson-length 8388609\nhang", "internal", gone, 2},
      {"oversize wav", "ready\nread-request\nwav-length 104857601\nhang", "internal", gone, 2},
      {"bad json", "ready\nread-request\nbad-json\nhang", "internal", gone, 2},
      {"non-finite number",
       "ready\nread-request\npayload CPRG {\"job_id\":\"x\",\"stage\":\"s\",\"fraction\":1e39}\nhang", "internal", gone,
       2},
      {"exit mid-job", "ready\nread-request\nprogress synthesizing 0.1\nexit 3", "internal", gone, 2},
      {"silence", "ready\nread-request\nhang", "internal", "worker error: worker sent nothing for 1 s; it was stopped",
       2},
      {"result for another job",
       "ready\nread-request\nresult 8 8 clip-0000000000000-00000000\nread-request\nresult 64 32\nhang", "internal",
       "worker error: protocol error: oversized frame: result job_id clip-0000000000000-00000000 does not match "
       "request ",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(std::string(c.run) + "\n---\n" + kGoodRun);
    sink_ = std::make_shared<RecordingEventSink>();
    WorkerTimeouts timeouts;
    // Short only where the worker is meant to go silent.
    if (std::string_view(c.name) == "silence") timeouts.silence = std::chrono::milliseconds(1000);
    make_state(timeouts);
    auto job = start_ok(input());
    auto [event, payload] = wait_for_end(job);
    EXPECT_EQ(event, "studio:clip-failed");
    EXPECT_EQ(payload["errorCode"], c.code);
    EXPECT_EQ(payload["errorMessage"].get<std::string>().substr(0, c.message.size()), c.message);
    int failed = 0;
    for (auto& [name, body] : events_for(job))
      failed += name == "studio:clip-failed" ? 1 : name == "studio:clip-done" ? 100 : 0;
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(fs::exists(clips_dir() / (job + ".wav")));
    EXPECT_TRUE(load_index(clips_dir())->empty());
    EXPECT_FALSE(state_->current_job_id());
    expect_clip_made();
    EXPECT_EQ(worker_starts(), c.starts_after_next);
    state_.reset();
    fs::remove_all(clips_dir());
  }
}

TEST_F(SynthJobTest, CorruptIndexKeepsAudioAndReportsTheReader) {
  script(kGoodRun);
  make_state();
  testing::write_text(clips_dir() / "index.json", "{broken");
  auto job = start_ok(input());
  auto [event, payload] = wait_for_end(job);
  ASSERT_EQ(event, "studio:clip-failed");
  EXPECT_EQ(payload["errorCode"], "internal");
  EXPECT_EQ(payload["errorMessage"].get<std::string>().substr(0, 27), "storage error: json error: ");
  EXPECT_TRUE(fs::exists(clips_dir() / (job + ".wav")));
  EXPECT_TRUE(fs::exists(clips_dir() / (job + ".source.wav")));
  EXPECT_EQ(read_text(clips_dir() / "index.json"), "{broken");
}

// The clock was set back below every stored clip: the new clip is still kept.
TEST_F(SynthJobTest, ClockSetBackKeepsTheNewClip) {
  script(kGoodRun);
  make_state();
  std::vector<ClipMeta> stored;
  for (int i = 0; i < 200; ++i) stored.push_back(testing::sample_clip(testing::clip_id_for(i + 1), 2'000'000'000 - i));
  ASSERT_TRUE(save_index(clips_dir(), stored));
  auto job = start_ok(input());
  auto [event, payload] = wait_for_end(job);
  ASSERT_EQ(event, "studio:clip-done");
  auto clips = load_index(clips_dir());
  ASSERT_EQ(clips->size(), 200u);
  EXPECT_EQ(clips->back().id, job);
  EXPECT_EQ(clip_meta_json(clips->back()), payload["meta"]);
  EXPECT_TRUE(fs::exists(clips_dir() / (job + ".wav")));
}

}  // namespace
}  // namespace quorvane::studio

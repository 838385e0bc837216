/*
 * Gives each test its own folder tree and environment, then drives the studio through a scripted
 * worker process. FakeWorkerTest builds on DataHomeTest: SetUp lays out the files and exports
 * their paths, script() chooses what the worker will do, and make_state() builds the studio around
 * the shared clock, sink and worker path. Requests built by input() start jobs whose events land
 * in sink_, which the wait helpers poll. The script must be written before the request that starts
 * a worker, and a state must exist before wait_for_end() is used.
 */
#pragma once
// Shared test scaffolding: a private application data folder (XDG_DATA_HOME),
// the fake clip worker installed as velmorra_rvc_sidecar in a temporary
// folder, its script, counter and log files, and small helpers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "studio/state.hpp"
#include "studio/types.hpp"

namespace quorvane::studio::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const std::string& stem) {
  std::random_device seed;
  auto dir = fs::temp_directory_path() / (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
  fs::create_directories(dir);
  return dir;
}

// A file that cannot be opened reads as an empty string, so a log the worker has not created yet
// simply contains nothing and worker_starts() gives 0.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The values are positional and must follow the field order of ClipMeta. The 11 is the length of
// "Hello world".
inline ClipMeta sample_clip(std::string id, int64_t created_at, std::string title = "A clip") {
  return ClipMeta{std::move(id),
                  std::move(title),
                  "michael",
                  "voice-a",
                  "Voice A",
                  created_at,
                  1.5,
                  48000,
                  11,
                  "Hello world",
                  0.0f,
                  1.0f,
                  0.85f};
}

// A valid clip id made from a number.
inline std::string clip_id_for(uint64_t n) {
  // The usual id takes 5 + 13 + 1 + 8 = 27 characters, and even a 16-digit first part leaves room
  // for the terminating zero. For n = 200 the result is clip-00000000000c8-000000c8.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "clip-%013llx-%08x", static_cast<unsigned long long>(n),
                static_cast<unsigned>(n % 0xffffffffu));
  return buffer;
}

// XDG_DATA_HOME points at a fresh folder for the test's life.
class DataHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("quorvane-studio");
    data_home_ = root_ / "data";
    fs::create_directories(data_home_);
    ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path app_dir() const { return data_home_ / "com.quorvane.desktop"; }
  fs::path clips_dir() const { return app_dir() / "clips"; }

  fs::path root_;
  fs::path data_home_;
};

// Adds the fake worker under the worker's name and a script file.
class FakeWorkerTest : public DataHomeTest {
 protected:
  void SetUp() override {
    DataHomeTest::SetUp();
    bin_dir_ = root_ / "bin";
    fs::create_directories(bin_dir_);
    worker_path_ = bin_dir_ / "velmorra_rvc_sidecar";
    fs::create_symlink(FAKE_CLIP_WORKER_PATH, worker_path_);
    script_path_ = root_ / "worker-script.txt";
    counter_path_ = root_ / "worker-counter.txt";
    log_path_ = root_ / "worker-log.txt";
    ::setenv("FAKE_CLIP_WORKER_SCRIPT_FILE", script_path_.c_str(), 1);
    ::setenv("FAKE_CLIP_WORKER_COUNTER", counter_path_.c_str(), 1);
    ::setenv("FAKE_CLIP_WORKER_LOG", log_path_.c_str(), 1);
    ::unsetenv("FAKE_CLIP_WORKER_SCRIPT");
    voice_dir_ = root_ / "voice";
    fs::create_directories(voice_dir_);
    write_text(voice_dir_ / "net_g.onnx", "model");
  }
  void TearDown() override {
    // Has to come before the base teardown deletes the folders a job or worker may still be using.
    state_.reset();  // joins the job, stops the worker
    ::unsetenv("FAKE_CLIP_WORKER_SCRIPT_FILE");
    ::unsetenv("FAKE_CLIP_WORKER_COUNTER");
    ::unsetenv("FAKE_CLIP_WORKER_LOG");
    DataHomeTest::TearDown();
  }

  // Runs separated by "---": the Nth start of the worker plays the Nth run.
  void script(const std::string& text) {
    write_text(script_path_, text);
    std::error_code ignored;
    // Without the old counter the next start plays the first run again, and without the old log
    // worker_starts() counts from this script on.
    fs::remove(counter_path_, ignored);
    fs::remove(log_path_, ignored);
  }

  int worker_starts() const {
    auto log = read_text(log_path_);
    int count = 0;
    // Stepping one past each hit keeps find from returning it again; a log with "start 1 ..." and
    // "start 2 ..." gives 2.
    for (size_t pos = 0; (pos = log.find("start ", pos)) != std::string::npos; ++pos) ++count;
    return count;
  }

  StudioState& make_state(WorkerTimeouts timeouts = {}) {
    StudioOptions options;
    options.events = sink_;
    options.worker_program = worker_path_;
    options.timeouts = timeouts;
    options.clock = &clock_;
    // The sink is taken as it is at this call, so a test that wants a fresh one replaces sink_
    // first. The new state is built before the assignment releases the old one.
    state_ = init_studio_state(options);
    EXPECT_TRUE(state_);
    return *state_;
  }

  StudioSynthInput input(std::string text = "Hello world") const {
    StudioSynthInput in;
    in.text = std::move(text);
    in.tts_voice_id = "michael";
    in.target_voice_id = "voice-a";
    in.target_voice_name = "Voice A";
    in.target_voice_path = voice_dir_.string();
    return in;
  }

  // Waits (generously) until an event named `name` for `job` was emitted.
  std::optional<nlohmann::ordered_json> wait_for_event(const std::string& name, const std::string& job,
                                                       std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& [event, payload] : sink_->events()) {
        if (event == name && payload.value("jobId", "") == job) return payload;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // The final event of a job ("studio:clip-done" or "studio:clip-failed"), after which the job has ended.
  std::pair<std::string, nlohmann::ordered_json> wait_for_end(const std::string& job) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& [event, payload] : sink_->events()) {
        if ((event == "studio:clip-done" || event == "studio:clip-failed") && payload.value("jobId", "") == job) {
          // The event can be seen while the job thread is still finishing; joining it lets tests
          // check current_job_id() and send the next request straight away.
          state_->join_job_thread();
          return {event, payload};
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "job " << job << " never ended";
    return {};
  }

  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_for(const std::string& job) const {
    std::vector<std::pair<std::string, nlohmann::ordered_json>> out;
    for (auto& [event, payload] : sink_->events()) {
      if (payload.value("jobId", "") == job) out.emplace_back(event, payload);
    }
    return out;
  }

  fs::path bin_dir_, worker_path_, script_path_, counter_path_, log_path_, voice_dir_;
  std::shared_ptr<RecordingEventSink> sink_ = std::make_shared<RecordingEventSink>();
  // Milliseconds: a clip made at this time is stored with createdAt 1765800000. The studio options
  // hold a pointer to this clock, so it is declared before state_ and outlives that member.
  ManualClock clock_{1'765'800'000'000ULL};
  std::shared_ptr<StudioState> state_;
};

}  // namespace quorvane::studio::testing

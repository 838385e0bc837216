// The page's main road through command_harness, without a window: the
// application state built as at start-up (engine_double as the backend) on
// the private audio server: list devices, apply a routing plan, select a
// built-in voice, start, read levels and runtime state while running, stop.
// The devices are private sinks of this test, since other tests play into and
// record from the server's shared ones at the same time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process/child_process.hpp"
#include "pulse_test_support.hpp"

namespace quorvane::app::testing {
namespace {

using nlohmann::json;

std::filesystem::path own_folder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

class Harness {
 public:
  explicit Harness(std::vector<std::pair<std::string, std::string>> env) {
    platform::SpawnOptions options;
    options.program = own_folder() / "command_harness";
    options.extra_env = std::move(env);
    auto child = platform::ChildProcess::spawn(options);
    if (!child) {
      ADD_FAILURE() << child.error().text;
      return;
    }
    child_.emplace(std::move(*child));
    in_ = ::fdopen(child_->take_stdin().release(), "w");
    out_ = ::fdopen(child_->take_stdout().release(), "r");
  }
  ~Harness() {
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
  }
  bool ok() const { return in_ && out_; }

  // Sends one request and reads lines until its answer; events seen on the way are kept.
  json call(const std::string& cmd, const json& args = json::object()) {
    const int id = next_id_++;
    const std::string line = json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    std::fputs(line.c_str(), in_);
    std::fflush(in_);
    return answer(id);
  }
  void send_only(const std::string& line) {
    std::fputs((line + "\n").c_str(), in_);
    std::fflush(in_);
  }
  json send_raw(const std::string& line, int id) {
    send_only(line);
    return answer(id);
  }
  json answer(int id) {
    for (;;) {
      std::optional<json> line = read_line();
      if (!line) return json{{"err", "harness output ended"}};
      if (line->contains("event")) {
        events_.push_back(*line);
        continue;
      }
      if ((*line)["id"] == id) return *line;
      others_.push_back(*line);
    }
  }
  // Reads lines until the event `name` arrives (or one seen before); its payload.
  std::optional<json> wait_event(const std::string& name) {
    for (;;) {
      for (const json& event : events_) {
        if (event["event"] == name) return event["payload"];
      }
      std::optional<json> line = read_line();
      if (!line) return std::nullopt;
      if (line->contains("event")) {
        events_.push_back(*line);
      } else {
        others_.push_back(*line);
      }
    }
  }
  // Closes the input; the exit status once the harness has answered everything.
  std::optional<int> finish() {
    std::fclose(in_);
    in_ = nullptr;
    while (auto line = read_line()) others_.push_back(*line);
    auto status = child_->wait_for(std::chrono::seconds(60));
    if (!status || !*status) return std::nullopt;
    return (*status)->code;
  }
  const std::vector<json>& events() const { return events_; }
  const std::vector<json>& others() const { return others_; }

 private:
  std::optional<json> read_line() {
    char* buffer = nullptr;
    size_t size = 0;
    const ssize_t n = ::getline(&buffer, &size, out_);
    std::optional<json> line;
    if (n > 0) {
      line = json::parse(std::string(buffer, static_cast<size_t>(n)), nullptr, false);
      EXPECT_FALSE(line->is_discarded()) << buffer;
    }
    std::free(buffer);
    return line;
  }

  std::optional<platform::ChildProcess> child_;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  int next_id_ = 1;
  std::vector<json> events_;
  std::vector<json> others_;
};

class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the private audio server (PULSE_SERVER)";
    data_ = std::filesystem::temp_directory_path() / ("harness-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(data_, ignored);
  }
  std::filesystem::path data_;
};

// The device whose id names `name` exactly (ids end with the server's name).
std::string find_device(const json& devices, const std::string& direction, const std::string& name) {
  for (const json& device : devices) {
    const std::string id = device["id"];
    if (device["direction"] == direction && id.size() > name.size() && id.ends_with(name) &&
        id[id.size() - name.size() - 1] == ':') {
      return id;
    }
  }
  return {};
}

// The ids of a device list less the private devices of tests running beside
// this one on the same server, which come and go at any time.
std::set<std::string> ids_without_other_tests(const json& devices) {
  const std::string ours = quorvane::testing::kPrivatePrefix + std::to_string(::getpid()) + "_";
  std::set<std::string> ids;
  for (const json& device : devices) {
    const std::string id = device["id"];
    if (id.find(quorvane::testing::kPrivatePrefix) == std::string::npos || id.find(ours) != std::string::npos) {
      ids.insert(id);
    }
  }
  return ids;
}

TEST_F(HarnessTest, TheMainRoadOfThePageWithoutAWindow) {
  quorvane::testing::PrivateSink feed("harness_mic_feed", 1, "Harness Mic Feed", true, "Harness Test Microphone");
  quorvane::testing::PrivateSink cable("harness_cable", 2, "CABLE Input (VB-Audio Virtual Cable)", false);
  ASSERT_TRUE(feed.ok() && cable.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a fresh null sink takes a moment to wake

  Harness harness({{"XDG_DATA_HOME", data_.string()}, {"QUORVANE_ENGINE_BACKEND", "sidecar"}});
  ASSERT_TRUE(harness.ok());

  // The build has no voice-conversion program.
  EXPECT_EQ(harness.call("get_engine_info")["ok"], (json{{"backend", "sidecar"},
                                                         {"audioServer", quorvane::testing::pulse_server_name()},
                                                         {"voiceConversion", false}}));
  const json devices = harness.call("list_audio_devices")["ok"];
  ASSERT_TRUE(devices.is_array()) << devices.dump();
  const std::string mic = find_device(devices, "input", feed.source_name());
  const std::string out = find_device(devices, "output", cable.sink_name());
  ASSERT_FALSE(mic.empty()) << devices.dump();
  ASSERT_FALSE(out.empty()) << devices.dump();
  EXPECT_EQ(ids_without_other_tests(harness.call("refresh_audio_devices")["ok"]), ids_without_other_tests(devices));

  const json status = harness.call("apply_routing_plan", {{"plan", {{"inputDeviceId", mic}, {"outputDeviceId", out}}}});
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_EQ(status["ok"]["inputDeviceId"], mic);
  EXPECT_EQ(status["ok"]["outputDeviceId"], out);

  EXPECT_EQ(harness.call("set_voice_mod", {{"voiceModId", "vfx_robot"}}), (json{{"id", 5}, {"ok", nullptr}}));
  const json started = harness.call("start_engine");
  ASSERT_EQ(started, (json{{"id", 6}, {"ok", nullptr}})) << started.dump();
  // The running state carries the measured latency once both devices have
  // told theirs, which small buffers can do before this call.
  const auto expect_running = [&] {
    const json state = harness.call("get_runtime_state")["ok"];
    EXPECT_EQ(state["kind"], "running") << state.dump();
    if (state.contains("latencyMs")) {
      EXPECT_GT(state["latencyMs"].get<double>(), 0.0) << state.dump();
    }
  };
  expect_running();

  // A tone into the microphone moves both meters while the engine runs.
  const auto tone_file = data_ / "tone.f32";
  quorvane::testing::write_raw_f32(tone_file, quorvane::testing::tone(440.0, 20.0, 0.5f));
  quorvane::testing::Child player(quorvane::testing::paplay_args(feed.sink_name(), tone_file));
  ASSERT_TRUE(player.started());
  std::map<std::string, double> peak;
  for (int poll = 0; poll < 1500 && (peak["get_input_level"] <= 0.0 || peak["get_output_level"] <= 0.0); ++poll) {
    for (const char* level : {"get_input_level", "get_output_level"}) {
      const json value = harness.call(level)["ok"];
      ASSERT_TRUE(value.is_number()) << level << " " << value.dump();
      EXPECT_GE(value.get<double>(), 0.0);
      EXPECT_LE(value.get<double>(), 1.0);
      peak[level] = std::max(peak[level], value.get<double>());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  player.stop();
  EXPECT_GT(peak["get_input_level"], 0.0);
  EXPECT_GT(peak["get_output_level"], 0.0);

  // Another built-in voice while running: answered at once, the background
  // restart reports through an event line.
  EXPECT_EQ(harness.call("set_voice_mod", {{"voiceModId", "vfx_demon"}})["ok"], nullptr);
  const auto swapped = harness.wait_event("qm-engine-swap-complete");
  ASSERT_TRUE(swapped.has_value());
  EXPECT_EQ(*swapped, (json{{"message", nullptr}, {"success", true}}));
  expect_running();
  EXPECT_EQ(harness.call("stop_engine")["ok"], nullptr);
  EXPECT_EQ(harness.call("get_runtime_state")["ok"], (json{{"kind", "stopped"}}));

  // Failures travel as "err" lines; the studio state exists in the data folder.
  EXPECT_EQ(harness.call("Start_engine")["err"], "Command Start_engine not found");
  EXPECT_EQ(harness.call("set_muted_cmd", {{"muted", "yes"}})["err"],
            "invalid args `muted` for command `set_muted_cmd`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(harness.call("studio_list_clips")["ok"], json::array());
  EXPECT_EQ(harness.send_raw(R"({"id":100,"cmd":"set_muted_cmd","bytes":[1,2]})", 100)["err"],
            "invalid args `muted` for command `set_muted_cmd`: command set_muted_cmd expected a value for key muted "
            "but the IPC call used a bytes payload");
  // A repeated key in the request's own arguments reaches the record reader.
  EXPECT_EQ(
      harness.send_raw(R"({"id":101,"cmd":"import_voice_model","args":{"input":{"voiceModId":"a","voiceModId":"b"}}})",
                       101)["err"],
      "invalid args `input` for command `import_voice_model`: duplicate field `voiceModId`");

  EXPECT_EQ(harness.finish(), 0);
  // Nothing else was said, but for the device list following the server:
  // tests running beside this one add and remove their devices at any time.
  for (const json& line : harness.others()) EXPECT_EQ(line.value("event", ""), "qm-devices-changed") << line.dump();
}

TEST_F(HarnessTest, AFailedStudioSetUpLeavesOnlyTheStudioCommandsWithoutState) {
  // The data folder cannot be created under a regular file.
  const auto blocker = data_ / "file";
  {
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    std::fclose(f);
  }
  Harness harness({{"XDG_DATA_HOME", (blocker / "data").string()}, {"QUORVANE_ENGINE_BACKEND", "memory"}});
  ASSERT_TRUE(harness.ok());
  EXPECT_EQ(harness.call("studio_list_clips")["err"],
            "state not managed for field `state` on command `studio_list_clips`. You must call `.manage()` before "
            "using this command");
  EXPECT_TRUE(harness.call("list_audio_devices")["ok"].is_array());
  EXPECT_EQ(harness.call("get_engine_info")["ok"]["backend"], "memory");
  // Tasks still in flight at the end of the input are answered before the harness ends.
  for (int id = 50; id < 55; ++id) {
    harness.send_only(
        json{{"id", id}, {"cmd", "fetch_premium_catalog"}, {"args", {{"apiBase", "http://127.0.0.1:9"}}}}.dump());
  }
  EXPECT_EQ(harness.finish(), 0);
  ASSERT_EQ(harness.others().size(), 5u);
  for (const json& line : harness.others()) EXPECT_TRUE(line.contains("err")) << line.dump();
}

}  // namespace
}  // namespace quorvane::app::testing

// Mic-to-cable latency of the engine on the audio server named by
// PULSE_SERVER (tests/support/audio-server.sh starts a private PulseAudio or
// PipeWire, at the period it is told; bench/round_trip.sh runs each and
// prints one table).
//
// The engine runs in a process of its own (round_trip_engine) from a private
// microphone (a remap source of a mono null sink, "the feed") into a private
// cable: a null sink "CABLE Input (VB-Audio Virtual Cable)" and a remap
// source of its monitor "CABLE Output (VB-Audio Virtual Cable)", as the
// application makes it. Our writer plays a train of distinct 20 ms noise
// bursts into the feed; readers, set up alike, record the feed's monitor, the
// cable's monitor and "CABLE Output". Every read is stamped with the steady
// clock, which puts the recordings on one time line: a burst's lag is when
// its copy reached the reader of "CABLE Output" minus when it reached the
// feed's, what an application recording the cable hears against what one
// recording the microphone's sink would. Each burst is found again by
// cross-correlation (for Robot against the burst times a sine and a cosine,
// so the ring modulator's phase does not matter).
//
// Per run (one server, one transform, one condition):
//   lag_ms_start, lag_ms_end   median lag of the bursts in the first and the last 5 s
//   underruns                  the engine's playback underruns (its own count)
//   steady_*                   from 1.5 s into the bursts on (the start settled):
//                              the ms the engine dropped (trimmed, or lost to a
//                              full ring), the times its output ran dry and the
//                              ms of silence played, and the server's underruns
//                              of a PulseAudio-protocol playback stream
//   gaps                       times the lag rose by more than 1 ms from one
//                              burst to the next, or bursts went missing from
//                              the cable, away from any of the server's own gaps
//   skips                      times the lag fell by more than 1 ms
//   server_gaps                the same for the feed's monitor against our
//                              writer: what the server itself dropped
//   recovery_ms                stall only: from SIGCONT until the lag is back,
//                              and stays, within 3 ms of lag_ms_start (-1: never);
//                              a later disturbance of any kind restarts it
//   first_back_ms              stall only: from SIGCONT until the lag is first
//                              back within 3 ms of lag_ms_start (-1: never)
// and where the delay goes, averaged over the run:
//   lag_ms                     median lag of every burst
//   engine_latency_ms          the engine's own mic-to-cable figure (what the
//                              Console shows)
//   capture_server_ms          its parts: the server's capture latency and
//   playback_server_ms         its playback latency as the callbacks were told,
//   rings_ms                   and the rest (the rings, the resampler, the
//                              time between the callbacks and the push)
//   beyond_engine_ms           lag_ms less engine_latency_ms: what the
//                              engine's figure does not see (the cable sink
//                              rendering ahead of its reported latency, its
//                              monitor, the remap source, the feed's own
//                              monitor path)
//   monitor_lag_ms             median lag to the cable's monitor instead: the
//                              rest (lag_ms less it) is the remap source's
// Conditions: quiet; loaded (one busy process per core at normal priority);
// stall (SIGSTOP of the engine's process for 300 ms in the middle of the
// run, then SIGCONT). Transforms: Passthrough and Robot. A run lasts
// QUORVANE_ROUND_TRIP_SECONDS (default 60). MethodCheck records one monitor
// with both readers: its lag is the method's own error (near 0).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "click_timeline.hpp"
#include "engine/audio/effects/robot_effect.hpp"
#include "pulse_test_support.hpp"

extern char** environ;

namespace {

using namespace quorvane::bench;
namespace qt = quorvane::testing;

constexpr double kLeadIn = 0.5;
constexpr double kPeriod = 0.1;       // one burst every 100 ms
constexpr double kTail = 1.5;         // silence after the last burst, so its copy arrives
constexpr double kSearchFrom = -0.01; // the window a burst's copy is searched in, after the original
constexpr double kSearchTo = 0.6;
constexpr double kJump = 0.001;       // a lag step larger than this is a gap (up) or a skip (down)
constexpr double kStallSeconds = 0.3;
constexpr double kSettle = 1.5;  // into the bursts, where the steady state's counts begin
constexpr double kBackWithin = 0.003;
constexpr size_t kWriterAhead = 4800;  // samples the writer keeps queued

enum class Condition { Quiet, Loaded, Stall };

const char* condition_name(Condition c) {
  switch (c) {
    case Condition::Quiet: return "quiet";
    case Condition::Loaded: return "loaded";
    case Condition::Stall: return "stall";
  }
  return "?";
}

struct SimpleDeleter {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using Simple = std::unique_ptr<pa_simple, SimpleDeleter>;

Simple open_simple(pa_stream_direction_t direction, const std::string& device, uint8_t channels, std::string& error) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, channels};
  const uint32_t ten_ms = static_cast<uint32_t>(kChunk * channels * sizeof(float));
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  // The writer keeps 100 ms queued so that a loaded machine rarely starves
  // the feed; the feed's monitor records what was really played anyway.
  attr.tlength =
      direction == PA_STREAM_PLAYBACK ? static_cast<uint32_t>(kWriterAhead * sizeof(float)) : static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = direction == PA_STREAM_RECORD ? ten_ms : static_cast<uint32_t>(-1);
  int code = 0;
  pa_simple* s = pa_simple_new(nullptr, "quorvane-round-trip-bench", direction, device.c_str(),
                               direction == PA_STREAM_PLAYBACK ? "writer" : "reader", &spec, nullptr, &attr, &code);
  if (s == nullptr) error = device + ": " + pa_strerror(code);
  return Simple(s);
}

// Records channel 0 of `device` with a stamp per chunk until `stop` is set.
class Recorder {
 public:
  Recorder(const std::string& device, uint8_t channels, std::string& error)
      : simple_(open_simple(PA_STREAM_RECORD, device, channels, error)), channels_(channels) {
    if (simple_) thread_ = std::thread([this] { run(); });
  }
  ~Recorder() { finish(); }
  bool ok() const { return simple_ != nullptr; }
  TimedSignal finish() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return std::move(signal_);
  }

 private:
  void run() {
    std::vector<float> chunk(kChunk * channels_);
    while (!stop_.load()) {
      int code = 0;
      if (pa_simple_read(simple_.get(), chunk.data(), chunk.size() * sizeof(float), &code) < 0) break;
      const double t = now_seconds();
      for (size_t f = 0; f < kChunk; ++f) signal_.samples.push_back(chunk[f * channels_]);
      signal_.stamp(t);
    }
  }

  Simple simple_;
  uint8_t channels_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  TimedSignal signal_;
};

// Plays `samples` into `device`, stamping each chunk; returns its time line.
TimedSignal play(const std::string& device, const std::vector<float>& samples, std::string& error) {
  TimedSignal written;
  Simple writer = open_simple(PA_STREAM_PLAYBACK, device, 1, error);
  if (!writer) return written;
  for (size_t at = 0; at + kChunk <= samples.size(); at += kChunk) {
    int code = 0;
    if (pa_simple_write(writer.get(), samples.data() + at, kChunk * sizeof(float), &code) < 0) {
      error = std::string("pa_simple_write: ") + pa_strerror(code);
      break;
    }
    const double t = now_seconds();
    written.samples.insert(written.samples.end(), samples.begin() + static_cast<long>(at),
                           samples.begin() + static_cast<long>(at + kChunk));
    // Until its buffer is full the writer runs ahead of the device: those
    // stamps say nothing about when samples pass.
    written.stamp(at < 2 * kWriterAhead ? std::numeric_limits<double>::infinity() : t);
  }
  int code = 0;
  (void)pa_simple_drain(writer.get(), &code);
  return written;
}

// Children run at normal priority whatever this process runs at.
class NormalPriority {
 public:
  NormalPriority() {
    posix_spawnattr_init(&attr_);
    sched_param normal{};
    posix_spawnattr_setschedpolicy(&attr_, SCHED_OTHER);
    posix_spawnattr_setschedparam(&attr_, &normal);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSCHEDULER);
  }
  ~NormalPriority() { posix_spawnattr_destroy(&attr_); }
  NormalPriority(const NormalPriority&) = delete;
  NormalPriority& operator=(const NormalPriority&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// A child process with a pipe to its standard input and one from its output.
class EngineProcess {
 public:
  EngineProcess(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, NormalPriority().get(), args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = ::fdopen(out[0], "r");
  }
  ~EngineProcess() {
    close_input();
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_) std::fclose(stdout_);
  }
  pid_t pid() const { return pid_; }
  std::string read_line() {
    char line[1024];
    if (!stdout_ || !std::fgets(line, sizeof line, stdout_)) return {};
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  void send_line(const std::string& line) {
    const std::string text = line + "\n";
    if (stdin_ >= 0) (void)!::write(stdin_, text.data(), text.size());
  }
  void close_input() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  int wait() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
};

std::map<std::string, std::string> key_values(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  std::string word;
  while (in >> word) {
    auto eq = word.find('=');
    if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

// One busy process per core at normal priority, for the run's length.
class BusyProcesses {
 public:
  explicit BusyProcesses(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      pid_t pid;
      char sh[] = "sh", c[] = "-c", loop[] = "while :; do :; done";
      char* argv[] = {sh, c, loop, nullptr};
      if (::posix_spawnp(&pid, "sh", nullptr, NormalPriority().get(), argv, environ) == 0) pids_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

struct LagPoint {
  double at;                  // when the burst passed the first device
  std::optional<double> lag;  // how much later it passed the second; none: it never did
};

struct LagSummary {
  double start = std::nan(""), end = std::nan("");
  double all = std::nan("");  // over every burst
  std::vector<double> gaps;  // when the lag rose, or a run of missing bursts began
  int skips = 0;             // times the lag fell
};

// Medians over the first and the last 5 s of the points, steps up (gaps) and
// down (skips); a run of missing bursts is one gap.
LagSummary summarise(const std::vector<LagPoint>& points) {
  LagSummary s;
  if (points.empty()) return s;
  const double first_at = points.front().at, last_at = points.back().at;
  std::vector<double> early, late, every;
  std::optional<double> previous;
  bool in_missing = false;
  for (const auto& p : points) {
    if (!p.lag) {
      if (!in_missing) s.gaps.push_back(p.at);
      in_missing = true;
      continue;
    }
    in_missing = false;
    every.push_back(*p.lag);
    if (p.at < first_at + 5.0) early.push_back(*p.lag);
    if (p.at > last_at - 5.0) late.push_back(*p.lag);
    if (previous && *p.lag - *previous > kJump) s.gaps.push_back(p.at);
    if (previous && *previous - *p.lag > kJump) ++s.skips;
    previous = p.lag;
  }
  s.start = median(early);
  s.end = median(late);
  s.all = median(every);
  return s;
}

std::string program_beside_this_one(const char* name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

void run_round_trip(benchmark::State& state, const char* kind, Condition condition) {
  if (!qt::pulse_server()) {
    state.SkipWithError("PULSE_SERVER is not set: start tests/support/audio-server.sh");
    return;
  }
  const char* configured = std::getenv("QUORVANE_ROUND_TRIP_SECONDS");
  const double seconds = configured ? std::max(12.0, std::atof(configured)) : 60.0;
  const bool robot = std::string(kind) == "robot";
  const ClickMatch cable_match{robot ? static_cast<double>(quorvane::engine::effects::RobotEffect::kPhaseStep) : 0.0};

  qt::PrivateSink feed{"rt_feed", 1, "Round Trip Mic Feed", true, "Round Trip Microphone"};
  qt::PrivateSink cable{"rt_cable", 2, "CABLE Input (VB-Audio Virtual Cable)", true,
                        "CABLE Output (VB-Audio Virtual Cable)"};
  if (!feed.ok() || !cable.ok()) {
    state.SkipWithError("could not load the private sinks");
    return;
  }
  const ClickTrain train = make_click_train(seconds, kLeadIn, kPeriod, kTail);

  for (auto _ : state) {
    // The machine is shared: its one-minute load before the run (and before
    // this run's own busy processes) goes with the figures, and after it.
    double load_before = 0.0;
    (void)::getloadavg(&load_before, 1);
    std::optional<BusyProcesses> load;
    if (condition == Condition::Loaded) load.emplace(std::max(1u, std::thread::hardware_concurrency()));
    EngineProcess engine({program_beside_this_one("round_trip_engine"), "pulse:" + feed.source_name(),
                          "pulse:" + cable.sink_name(), kind});
    const std::string first = engine.read_line();
    if (first != "running") {
      state.SkipWithError(("the engine did not start: " + first).c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a fresh null sink takes a moment to wake

    std::string error;
    Recorder feed_monitor(feed.monitor_name(), 1, error);
    Recorder cable_monitor(cable.monitor_name(), 2, error);
    Recorder cable_output(cable.source_name(), 2, error);
    if (!feed_monitor.ok() || !cable_monitor.ok() || !cable_output.ok()) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::atomic<double> stopped_at{0.0}, continued_at{0.0};
    // The steady state's counts start once the bursts have run a while.
    std::thread marker([&] {
      std::this_thread::sleep_for(std::chrono::duration<double>(kLeadIn + kSettle));
      engine.send_line("mark");
      if (condition != Condition::Stall) return;
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 2.0 - kSettle));
      stopped_at.store(now_seconds());
      ::kill(engine.pid(), SIGSTOP);
      std::this_thread::sleep_for(std::chrono::duration<double>(kStallSeconds));
      ::kill(engine.pid(), SIGCONT);
      continued_at.store(now_seconds());
    });
    const TimedSignal written = play(feed.sink_name(), train.samples, error);
    marker.join();
    const TimedSignal fed = feed_monitor.finish();
    const TimedSignal monitored = cable_monitor.finish();
    const TimedSignal played = cable_output.finish();
    engine.close_input();
    const auto counters = key_values(engine.read_line());
    engine.wait();
    load.reset();
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }

    // Each burst: when it passed the feed's monitor (after the writer), and
    // when its copy passed the cable's monitor (after that).
    std::vector<LagPoint> server_points, engine_points, monitor_points;
    for (size_t k = 0; k < train.starts.size(); ++k) {
      const auto written_at = written.time_of(train.starts[k]);
      if (!written_at) continue;
      // The writer runs up to 100 ms ahead of the feed.
      const auto fed_at = find_click(fed, train.click(k), *written_at - 0.05, *written_at + 0.5, {});
      server_points.push_back({*written_at, fed_at ? std::optional(*fed_at - *written_at) : std::nullopt});
      if (!fed_at) continue;  // the server lost it before the engine could take it
      const auto played_at =
          find_click(played, train.click(k), *fed_at + kSearchFrom, *fed_at + kSearchTo, cable_match);
      engine_points.push_back({*fed_at, played_at ? std::optional(*played_at - *fed_at) : std::nullopt});
      const auto monitored_at =
          find_click(monitored, train.click(k), *fed_at + kSearchFrom, *fed_at + kSearchTo, cable_match);
      monitor_points.push_back({*fed_at, monitored_at ? std::optional(*monitored_at - *fed_at) : std::nullopt});
    }
    const LagSummary server = summarise(server_points);
    const LagSummary ours = summarise(engine_points);
    const LagSummary at_monitor = summarise(monitor_points);
    // A gap within 250 ms of one of the server's own is the server's.
    const auto ours_alone = std::ranges::count_if(ours.gaps, [&](double t) {
      return std::ranges::none_of(server.gaps, [&](double s) { return std::fabs(s - t) < 0.25; });
    });

    double recovery_ms = std::nan("");
    double first_back_ms = std::nan("");
    if (condition == Condition::Stall) {
      recovery_ms = -1.0;
      first_back_ms = -1.0;
      const double resumed = continued_at.load();
      std::optional<double> back_at;
      for (const auto& p : engine_points) {
        if (p.at < stopped_at.load()) continue;
        if (p.lag && std::fabs(*p.lag - ours.start) <= kBackWithin) {
          if (!back_at) back_at = p.at;
          if (first_back_ms < 0.0 && p.at > resumed) first_back_ms = (p.at - resumed) * 1000.0;
        } else {
          back_at.reset();
        }
      }
      if (back_at) recovery_ms = std::max(0.0, *back_at - resumed) * 1000.0;
    }

    auto counter = [&](const char* key) { return counters.contains(key) ? std::atof(counters.at(key).c_str()) : -1.0; };
    state.counters["lag_ms_start"] = ours.start * 1000.0;
    state.counters["lag_ms_end"] = ours.end * 1000.0;
    state.counters["underruns"] = counter("underruns");
    state.counters["gaps"] = static_cast<double>(ours_alone);
    state.counters["skips"] = ours.skips;
    state.counters["server_gaps"] = static_cast<double>(server.gaps.size());
    state.counters["recovery_ms"] = recovery_ms;
    state.counters["first_back_ms"] = first_back_ms;
    state.counters["capture_fragment_ms"] = counter("fragment_frames") / 48.0;
    state.counters["playback_target_ms"] = counter("target_frames") / 48.0;
    state.counters["bursts"] = static_cast<double>(engine_points.size());
    state.counters["seconds"] = seconds;
    state.counters["lag_ms"] = ours.all * 1000.0;
    const double engine_ms = counter("engine_latency_ms");
    const double capture_ms = counter("capture_server_ms");
    const double playback_ms = counter("playback_server_ms");
    state.counters["engine_latency_ms"] = engine_ms;
    state.counters["capture_server_ms"] = capture_ms;
    state.counters["playback_server_ms"] = playback_ms;
    state.counters["rings_ms"] = engine_ms - capture_ms - playback_ms;
    state.counters["beyond_engine_ms"] = ours.all * 1000.0 - engine_ms;
    state.counters["request_ms"] = counter("request_frames") / 48.0;
    state.counters["prebuffer_ms"] = counter("prebuffer_frames") / 48.0;
    state.counters["monitor_lag_ms"] = at_monitor.all * 1000.0;
    state.counters["steady_dropped_ms"] = (counter("steady_trimmed_frames") + counter("steady_dropped_frames")) / 48.0;
    state.counters["steady_ran_dry"] = counter("steady_reprimes");
    state.counters["steady_silent_ms"] = counter("steady_silent_frames") / 48.0;
    state.counters["steady_server_underruns"] = counter("steady_server_underruns");
    double load_after = 0.0;
    (void)::getloadavg(&load_after, 1);
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_after;
    if (!counters.contains("state") || counters.at("state") != "running") {
      state.SkipWithError("the engine failed during the run");
    }
  }
}

// The method on its own: both readers record one sink's monitor, so the lag
// between them should come out near 0 and without gaps.
void run_method_check(benchmark::State& state) {
  if (!qt::pulse_server()) {
    state.SkipWithError("PULSE_SERVER is not set: start tests/support/audio-server.sh");
    return;
  }
  qt::PrivateSink sink{"rt_check", 1, "Round Trip Check", false};
  const ClickTrain train = make_click_train(10.0, kLeadIn, kPeriod, kTail);
  for (auto _ : state) {
    std::string error;
    Recorder first(sink.monitor_name(), 1, error);
    Recorder second(sink.monitor_name(), 1, error);
    const TimedSignal written = play(sink.sink_name(), train.samples, error);
    const TimedSignal a = first.finish(), b = second.finish();
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::vector<LagPoint> points;
    for (size_t k = 0; k < train.starts.size(); ++k) {
      const auto at = written.time_of(train.starts[k]);
      const auto in_a = at ? find_click(a, train.click(k), *at - 0.05, *at + 0.5, {}) : std::nullopt;
      const auto in_b = in_a ? find_click(b, train.click(k), *in_a - 0.1, *in_a + 0.1, {}) : std::nullopt;
      if (in_a) points.push_back({*in_a, in_b ? std::optional(*in_b - *in_a) : std::nullopt});
    }
    if (points.empty()) {
      state.SkipWithError("no burst found");
      return;
    }
    const LagSummary s = summarise(points);
    state.counters["lag_ms_start"] = s.start * 1000.0;
    state.counters["lag_ms_end"] = s.end * 1000.0;
    state.counters["gaps"] = static_cast<double>(s.gaps.size());
    state.counters["bursts"] = static_cast<double>(points.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The writer and the readers (and libpulse's threads under them) are the
  // instrument: real-time where permitted, below the engine's callbacks and
  // the server, so that the load we make does not blur what they stamp.
  sched_param measuring{};
  measuring.sched_priority = 5;
  if (::sched_setscheduler(0, SCHED_FIFO, &measuring) != 0) {
    std::fprintf(stderr, "note: the measuring threads run at normal priority (no real-time permission)\n");
  }
  benchmark::RegisterBenchmark("MethodCheck/sink_to_its_monitor", run_method_check)
      ->Iterations(1)
      ->Unit(benchmark::kSecond)
      ->UseRealTime();
  for (const char* kind : {"passthrough", "robot"}) {
    for (Condition condition : {Condition::Quiet, Condition::Loaded, Condition::Stall}) {
      benchmark::RegisterBenchmark((std::string("RoundTrip/") + kind + "/" + condition_name(condition)).c_str(),
                                   [kind, condition](benchmark::State& s) { run_round_trip(s, kind, condition); })
          ->Iterations(1)
          ->Unit(benchmark::kSecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

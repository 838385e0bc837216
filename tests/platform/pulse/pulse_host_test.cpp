// The PulseAudio host against the private server of tests/support/audio-server.sh.
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "diag_lines.hpp"
#include "platform/pulse/pipewire_stream.hpp"
#include "platform/pulse/pulse_host.hpp"
#include "platform/pulse/pulse_query.hpp"
#include "platform/pulse/pulse_stream.hpp"
#include "pulse_test_support.hpp"

namespace quorvane::platform::pulse {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::best_correlation;
using quorvane::testing::Child;
using quorvane::testing::PrivateSink;
using quorvane::testing::TempDir;

class PulseHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quorvane::testing::pulse_server()) GTEST_SKIP() << "PULSE_SERVER is not set: run through scripts/test.sh";
  }
};

std::string id_of(const DevicePtr& device) { return device->id().value_or("<no id>"); }

// The fixture's devices only: tests running beside this one load private sinks.
std::vector<DevicePtr> fixture_only(std::vector<DevicePtr> devices) {
  constexpr std::string_view kHost = "pulse:";
  std::erase_if(devices, [&](const DevicePtr& device) {
    const std::string id = id_of(device);
    return id.starts_with(kHost) &&
           std::string_view(id).substr(kHost.size()).starts_with(quorvane::testing::kPrivatePrefix);
  });
  return devices;
}

std::vector<std::string> ids(const std::vector<DevicePtr>& devices) {
  std::vector<std::string> out;
  out.reserve(devices.size());
  for (const auto& device : devices) out.push_back(id_of(device));
  return out;
}

DevicePtr find_device(PulseHost& host, Direction direction, const std::string& name) {
  auto devices = host.devices_of(direction);
  if (!devices) return nullptr;
  for (auto& device : *devices) {
    if (id_of(device) == "pulse:" + name) return device;
  }
  return nullptr;
}

TEST_F(PulseHostTest, ListsTheServersSinksAndNonMonitorSourcesWithTheirDefaults) {
  PulseHost host;
  EXPECT_EQ(host.name(), "pulse");

  auto inputs = host.devices_of(Direction::Input);
  ASSERT_TRUE(inputs.has_value()) << inputs.error().text;
  EXPECT_EQ(ids(fixture_only(*inputs)),
            (std::vector<std::string>{"pulse:quorvane_mic", "pulse:quorvane_cable_output"}));
  auto outputs = host.devices_of(Direction::Output);
  ASSERT_TRUE(outputs.has_value()) << outputs.error().text;
  // The default sink (loaded last) leads the outputs.
  EXPECT_EQ(ids(fixture_only(*outputs)),
            (std::vector<std::string>{"pulse:quorvane_headphones", "pulse:quorvane_mic_feed", "pulse:quorvane_cable"}));

  auto all = host.devices();
  ASSERT_TRUE(all.has_value()) << all.error().text;
  EXPECT_EQ(ids(fixture_only(*all)),
            (std::vector<std::string>{"pulse:quorvane_mic", "pulse:quorvane_cable_output", "pulse:quorvane_headphones",
                                      "pulse:quorvane_mic_feed", "pulse:quorvane_cable"}));

  DevicePtr default_input = host.default_device(Direction::Input);
  DevicePtr default_output = host.default_device(Direction::Output);
  ASSERT_NE(default_input, nullptr);
  ASSERT_NE(default_output, nullptr);
  EXPECT_EQ(id_of(default_input), "pulse:quorvane_mic");
  EXPECT_EQ(id_of(default_output), "pulse:quorvane_headphones");
}

// Each direction's list starts with the server's default and keeps the
// server's order otherwise; a default that is not in the list (a monitor as
// the default source) changes nothing.
TEST_F(PulseHostTest, TheServersDefaultsLeadTheirLists) {
  quorvane::testing::PrivateServer server(
      "load-module module-null-sink sink_name=a format=float32le rate=48000\n"
      "load-module module-null-sink sink_name=b format=float32le rate=48000\n"
      "load-module module-null-sink sink_name=c format=float32le rate=48000\n"
      "load-module module-remap-source source_name=x master=a.monitor\n"
      "load-module module-remap-source source_name=y master=b.monitor\n"
      "load-module module-remap-source source_name=z master=c.monitor");
  ASSERT_TRUE(server.ok());
  PulseHost host(PulseHostOptions{server.address()});
  struct Case {
    std::string sink, source;
    std::vector<std::string> outputs, inputs;
  };
  const Case cases[] = {
      {"c", "y", {"pulse:c", "pulse:a", "pulse:b"}, {"pulse:y", "pulse:x", "pulse:z"}},
      {"a", "z", {"pulse:a", "pulse:b", "pulse:c"}, {"pulse:z", "pulse:x", "pulse:y"}},
      {"b", "b.monitor", {"pulse:b", "pulse:a", "pulse:c"}, {"pulse:x", "pulse:y", "pulse:z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sink + " " + c.source);
    ASSERT_EQ(server.pactl("set-default-sink " + c.sink).status, 0);
    ASSERT_EQ(server.pactl("set-default-source " + c.source).status, 0);
    auto outputs = host.devices_of(Direction::Output);
    ASSERT_TRUE(outputs.has_value()) << outputs.error().text;
    EXPECT_EQ(ids(*outputs), c.outputs);
    auto inputs = host.devices_of(Direction::Input);
    ASSERT_TRUE(inputs.has_value()) << inputs.error().text;
    EXPECT_EQ(ids(*inputs), c.inputs);
    auto all = host.devices();
    ASSERT_TRUE(all.has_value()) << all.error().text;
    std::vector<std::string> both = c.inputs;
    both.insert(both.end(), c.outputs.begin(), c.outputs.end());
    EXPECT_EQ(ids(*all), both);
  }
}

TEST_F(PulseHostTest, DevicesCarryTheirDescriptionAndSampleSpec) {
  PulseHost host;
  DevicePtr cable = find_device(host, Direction::Output, "quorvane_cable");
  ASSERT_NE(cable, nullptr);
  EXPECT_EQ(cable->friendly_name().value_or(""), "CABLE Input (VB-Audio Virtual Cable)");
  EXPECT_EQ(cable->description().value_or(""), "CABLE Input (VB-Audio Virtual Cable)");
  auto config = cable->default_config(Direction::Output);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->format, SampleFormat::F32);
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_FALSE(cable->default_config(Direction::Input).has_value()) << "a sink has no capture configuration";

  auto ranges = cable->supported_configs(Direction::Output);
  ASSERT_TRUE(ranges.has_value());
  bool covers_48k_f32 = std::ranges::any_of(*ranges, [](const ConfigRange& range) {
    return range.format == SampleFormat::F32 && range.min_sample_rate <= 48000 && range.max_sample_rate >= 48000;
  });
  EXPECT_TRUE(covers_48k_f32);

  DevicePtr mic = find_device(host, Direction::Input, "quorvane_mic");
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->friendly_name().value_or(""), "Quorvane Test Microphone");
  auto mic_config = mic->default_config(Direction::Input);
  ASSERT_TRUE(mic_config.has_value());
  EXPECT_EQ(mic_config->channels, 1);
  EXPECT_FALSE(mic->build_output_stream(
                      {1, 48000}, [](std::span<float>, const platform::StreamTiming&) {}, [](const std::string&) {})
                   .has_value());
}

TEST_F(PulseHostTest, AnUnreachableServerFailsAtOnce) {
  TempDir dir;
  PulseHost host(PulseHostOptions{"unix:" + (dir.path() / "no-server").string()});
  auto started = std::chrono::steady_clock::now();
  auto inputs = host.devices_of(Direction::Input);
  ASSERT_FALSE(inputs.has_value());
  EXPECT_FALSE(inputs.error().text.empty());
  EXPECT_EQ(host.default_device(Direction::Output), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// A socket that accepts connections into its backlog and never answers: a
// hung server. Every wait gives up after the host's time-out.
TEST_F(PulseHostTest, AServerThatNeverAnswersTimesOutAfterAboutThreeSeconds) {
  TempDir dir;
  std::string path = (dir.path() / "silent").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);

  PulseHost host(PulseHostOptions{"unix:" + path});
  auto started = std::chrono::steady_clock::now();
  auto outputs = host.devices_of(Direction::Output);
  auto elapsed = std::chrono::steady_clock::now() - started;
  ::close(listener);
  ASSERT_FALSE(outputs.has_value());
  EXPECT_NE(outputs.error().text.find("timed out"), std::string::npos) << outputs.error().text;
  EXPECT_GE(elapsed, 2500ms);
  EXPECT_LT(elapsed, 10s);
}

// As the engine's callbacks do: the first call on a callback thread moves it
// into the real-time class.
void join_once(PulseHost* host) {
  thread_local bool joined = false;
  if (host == nullptr || joined) return;
  joined = true;
  (void)host->join_pro_audio_class();
}

// Collects what a capture callback delivers, without allocating on its thread.
struct CaptureSink {
  explicit CaptureSink(size_t capacity, PulseHost* host = nullptr) : samples(capacity), host(host) {}
  void push(std::span<const float> data) {
    join_once(host);
    callbacks.fetch_add(1);
    size_t at = filled.load(std::memory_order_relaxed);
    size_t n = std::min(data.size(), samples.size() - at);
    std::copy_n(data.begin(), n, samples.begin() + static_cast<long>(at));
    filled.store(at + n, std::memory_order_release);
  }
  std::vector<float> taken() const {
    return {samples.begin(), samples.begin() + static_cast<long>(filled.load(std::memory_order_acquire))};
  }
  std::vector<float> samples;
  PulseHost* host;
  std::atomic<size_t> filled{0};
  std::atomic<uint64_t> callbacks{0};
};

// Hands a prepared signal to a playback callback, the same sample on every channel.
struct PlaybackSource {
  PlaybackSource(std::vector<float> signal, int channels, PulseHost* host = nullptr)
      : signal(std::move(signal)), channels(channels), host(host) {}
  void fill(std::span<float> out) {
    join_once(host);
    callbacks.fetch_add(1);
    size_t at = position.load(std::memory_order_relaxed);
    for (size_t frame = 0; frame < out.size() / static_cast<size_t>(channels); ++frame, ++at) {
      float value = at < signal.size() ? signal[at] : 0.0f;
      for (int c = 0; c < channels; ++c) out[frame * static_cast<size_t>(channels) + static_cast<size_t>(c)] = value;
    }
    position.store(at, std::memory_order_relaxed);
  }
  std::vector<float> signal;
  int channels;
  PulseHost* host;
  std::atomic<size_t> position{0};
  std::atomic<uint64_t> callbacks{0};
};

struct ErrorFlag {
  void set(const std::string& text) {
    std::lock_guard lock(mutex);
    if (!raised) {
      raised = true;
      message = text;
      at = std::chrono::steady_clock::now();
    }
    count++;
    changed.notify_all();
  }
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return raised; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool raised = false;
  int count = 0;
  std::string message;
  std::chrono::steady_clock::time_point at;
};

TEST_F(PulseHostTest, ACaptureStreamDeliversWhatIsPlayedIntoItsSource) {
  PrivateSink feed("capture_feed", 1, "Capture Feed", true, "Capture Mic");
  ASSERT_TRUE(feed.ok());
  PulseHost host;
  DevicePtr mic = find_device(host, Direction::Input, feed.source_name());
  ASSERT_NE(mic, nullptr);

  CaptureSink captured(48000 * 8, &host);
  ErrorFlag error;
  auto stream = mic->build_input_stream(
      {1, 48000}, [&](std::span<const float> data, const platform::StreamTiming&) { captured.push(data); },
      [&](const std::string& text) { error.set(text); });
  ASSERT_TRUE(stream.has_value()) << stream.error().text;
  EXPECT_EQ(captured.callbacks.load(), 0u) << "nothing is delivered before play()";
  ASSERT_TRUE((*stream)->play().has_value());
  std::this_thread::sleep_for(500ms);  // a fresh null sink takes a moment to wake

  // A null sink's monitor only carries data while something plays into the
  // sink, so the signal comes after half a second of silence.
  TempDir dir;
  auto signal = quorvane::testing::speech_like(2.0);
  auto played = quorvane::testing::silence(0.5);
  played.insert(played.end(), signal.begin(), signal.end());
  quorvane::testing::write_raw_f32(dir.path() / "signal.raw", played);
  Child player(quorvane::testing::paplay_args(feed.sink_name(), dir.path() / "signal.raw"));
  ASSERT_TRUE(player.started());
  EXPECT_EQ(player.wait_for(20s), 0);
  std::this_thread::sleep_for(300ms);
  stream->reset();

  const auto& stats = host.stream_stats();
  std::printf("granted capture fragment: %u frames\n", stats.capture_fragment_frames.load());
  EXPECT_GT(stats.capture_fragment_frames.load(), 0u);
  EXPECT_FALSE(error.raised) << error.message;
  auto correlation = best_correlation(signal, captured.taken(), 48000 * 4);
  auto pieces = quorvane::testing::chunked_correlation(signal, captured.taken(), 48000 * 4);
  std::printf("capture correlation %.3f at lag %ld; by pieces: median %.3f at lag %ld, %.0f%% above 0.9\n",
              correlation.peak, correlation.lag, pieces.median_peak, pieces.median_lag,
              100 * pieces.fraction_above_0_9);
  EXPECT_GE(pieces.median_peak, 0.9);
}

TEST_F(PulseHostTest, APlaybackStreamPlaysEveryChannelIntoItsSinkAndStopsWhenClosed) {
  PrivateSink out("playback_out", 2, "Playback Out", false);
  ASSERT_TRUE(out.ok());
  PulseHost host;
  DevicePtr sink = find_device(host, Direction::Output, out.sink_name());
  ASSERT_NE(sink, nullptr);

  TempDir dir;
  Child recorder(quorvane::testing::parecord_args(out.monitor_name(), dir.path() / "recorded.raw", 2));
  ASSERT_TRUE(recorder.started());
  std::this_thread::sleep_for(500ms);

  std::vector<float> signal = quorvane::testing::silence(0.3);
  auto speech = quorvane::testing::speech_like(2.0, 11);
  signal.insert(signal.end(), speech.begin(), speech.end());
  PlaybackSource source(signal, 2, &host);
  ErrorFlag error;
  auto stream = sink->build_output_stream(
      {2, 48000}, [&](std::span<float> data, const platform::StreamTiming&) { source.fill(data); },
      [&](const std::string& text) { error.set(text); });
  ASSERT_TRUE(stream.has_value()) << stream.error().text;
  ASSERT_TRUE((*stream)->play().has_value());
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (source.position.load() < signal.size() + 48000 / 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const auto& stats = host.stream_stats();
  std::printf("granted playback target %u frames, request %u frames, prebuffer %u frames\n",
              stats.playback_target_frames.load(), stats.playback_request_frames.load(),
              stats.playback_prebuffer_frames.load());
  EXPECT_GT(stats.playback_target_frames.load(), 0u);

  stream->reset();
  uint64_t callbacks_at_close = source.callbacks.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(source.callbacks.load(), callbacks_at_close) << "no callback runs once the stream is closed";
  recorder.stop();
  EXPECT_FALSE(error.raised) << error.message;

  auto recorded = quorvane::testing::read_raw_f32(dir.path() / "recorded.raw");
  auto left = quorvane::testing::channel_of(recorded, 2, 0);
  auto right = quorvane::testing::channel_of(recorded, 2, 1);
  EXPECT_EQ(quorvane::testing::channel_difference(left, right), "");
  auto correlation = best_correlation(speech, left, 48000 * 8);
  auto pieces = quorvane::testing::chunked_correlation(speech, left, 48000 * 8);
  std::printf(
      "playback correlation %.3f at lag %ld; by pieces: median %.3f at lag %ld, %.0f%% above 0.9; "
      "%llu underruns\n",
      correlation.peak, correlation.lag, pieces.median_peak, pieces.median_lag, 100 * pieces.fraction_above_0_9,
      static_cast<unsigned long long>(stats.playback_underruns.load()));
  EXPECT_GE(pieces.median_peak, 0.9);
}

TEST_F(PulseHostTest, RemovingTheDeviceFailsItsStreamsInsteadOfMovingThem) {
  PrivateSink cable("removed_cable", 2, "Removed Cable", true, "Removed Cable Output");
  ASSERT_TRUE(cable.ok());
  PulseHost host;
  DevicePtr sink = find_device(host, Direction::Output, cable.sink_name());
  DevicePtr source = find_device(host, Direction::Input, cable.source_name());
  ASSERT_NE(sink, nullptr);
  ASSERT_NE(source, nullptr);

  ErrorFlag output_error, input_error;
  PlaybackSource tone(quorvane::testing::tone(440.0, 30.0, 0.3f), 2);
  CaptureSink captured(48000 * 40);
  auto output = sink->build_output_stream(
      {2, 48000}, [&](std::span<float> data, const platform::StreamTiming&) { tone.fill(data); },
      [&](const std::string& text) { output_error.set(text); });
  auto input = source->build_input_stream(
      {2, 48000}, [&](std::span<const float> data, const platform::StreamTiming&) { captured.push(data); },
      [&](const std::string& text) { input_error.set(text); });
  ASSERT_TRUE(output.has_value()) << output.error().text;
  ASSERT_TRUE(input.has_value()) << input.error().text;
  ASSERT_TRUE((*output)->play().has_value());
  ASSERT_TRUE((*input)->play().has_value());
  std::this_thread::sleep_for(500ms);

  cable.remove();
  auto removed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(output_error.wait_for(5s)) << "the playback stream must fail, not move to another sink";
  ASSERT_TRUE(input_error.wait_for(5s));
  EXPECT_LT(output_error.at - removed_at, 1s);
  EXPECT_LT(input_error.at - removed_at, 1s);
  EXPECT_FALSE(output_error.message.empty());
  std::printf("output error text: %s\n", output_error.message.c_str());

  // The stream is gone for good: nothing keeps playing, no second report.
  uint64_t callbacks = tone.callbacks.load();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tone.callbacks.load(), callbacks);
  output->reset();
  input->reset();
  EXPECT_EQ(output_error.count, 1);
  EXPECT_EQ(input_error.count, 1);

  // A device that is gone cannot be opened again.
  auto again = sink->build_output_stream(
      {2, 48000}, [](std::span<float>, const platform::StreamTiming&) {}, [](const std::string&) {});
  EXPECT_FALSE(again.has_value());
}

// The streams that speak the PulseAudio protocol on either server, also where
// PipeWire's own would open.
PulseHostOptions pulse_protocol_streams() {
  PulseHostOptions options;
  options.native_pipewire_streams = false;
  return options;
}

// What the server grants sets the engine's fill target and most of the delay
// it adds. PipeWire's pulse server grants 256-frame requests and fragments
// and a 16 ms buffer unless the client asks for smaller minimums; PulseAudio
// grants what is asked, less the sink's latency off the buffer.
TEST_F(PulseHostTest, TheServerGrantsTheSmallBuffersTheStreamsAskFor) {
  PrivateSink feed("granted_feed", 1, "Granted Feed", true, "Granted Mic");
  PrivateSink out("granted_out", 2, "Granted Out", false);
  ASSERT_TRUE(feed.ok() && out.ok());
  PulseHost host(pulse_protocol_streams());
  DevicePtr mic = find_device(host, Direction::Input, feed.source_name());
  DevicePtr sink = find_device(host, Direction::Output, out.sink_name());
  ASSERT_NE(mic, nullptr);
  ASSERT_NE(sink, nullptr);
  auto capture = mic->build_input_stream(
      {1, 48000}, [](std::span<const float>, const platform::StreamTiming&) {}, [](const std::string&) {});
  auto playback = sink->build_output_stream(
      {2, 48000}, [](std::span<float> data, const platform::StreamTiming&) { std::ranges::fill(data, 0.0f); },
      [](const std::string&) {});
  ASSERT_TRUE(capture.has_value()) << capture.error().text;
  ASSERT_TRUE(playback.has_value()) << playback.error().text;

  const StreamBuffering in = (*capture)->buffering();
  const StreamBuffering outb = (*playback)->buffering();
  std::printf("%s granted: capture fragment %u frames; playback request %u, buffer %u frames\n",
              quorvane::testing::pulse_server_name().c_str(), in.period_frames, outb.period_frames, outb.buffer_frames);
  // 2.5 ms asked: 120 frames, or 128 where PipeWire rounds up to its own.
  EXPECT_GT(in.period_frames, 0u);
  EXPECT_LE(in.period_frames, 128u);
  EXPECT_GT(outb.period_frames, 0u);
  EXPECT_LE(outb.period_frames, 128u);
  // 7.5 ms asked; at most two requests more where the server's own quantum
  // is larger than a request.
  EXPECT_GE(outb.buffer_frames, 2 * outb.period_frames);
  EXPECT_LE(outb.buffer_frames, 360u + 2 * 128u);
}

// A playback stream of silence on a sink of its own whose callback stalls
// for 40 ms every `every` calls until it has stalled `stalls` times: its
// answers come too late and the server runs out of samples.
class StallingPlayback {
 public:
  StallingPlayback(const std::string& name, const std::string& description, std::chrono::milliseconds settle, int every,
                   int stalls)
      : sink_(name, 2, description, false), host_(settled_after(settle)), every_(every), stalls_wanted_(stalls) {}

  // Starts the stream and returns once every stall has happened.
  void stall() {
    ASSERT_TRUE(sink_.ok());
    DevicePtr sink = find_device(host_, Direction::Output, sink_.sink_name());
    ASSERT_NE(sink, nullptr);
    auto stream = sink->build_output_stream(
        {2, 48000},
        [this](std::span<float> data, const platform::StreamTiming&) {
          std::ranges::fill(data, 0.0f);
          if (++calls_ % every_ == 0 && stalls_.load() < stalls_wanted_) {
            std::this_thread::sleep_for(40ms);
            ++stalls_;
          }
        },
        [](const std::string&) {});
    ASSERT_TRUE(stream.has_value()) << stream.error().text;
    stream_ = std::move(*stream);
    first_ = stream_->buffering().buffer_frames;
    ASSERT_TRUE(stream_->play().has_value());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (stalls_.load() < stalls_wanted_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(stalls_.load(), stalls_wanted_) << "the stream stopped asking";
  }

  uint32_t first_buffer_frames() const { return first_; }
  const PulseStreamStats& stats() const { return host_.stream_stats(); }
  void close() { stream_.reset(); }

 private:
  static PulseHostOptions settled_after(std::chrono::milliseconds settle) {
    PulseHostOptions options = pulse_protocol_streams();
    options.playback_settle = settle;
    return options;
  }

  PrivateSink sink_;
  PulseHost host_;
  const int every_;
  const int stalls_wanted_;
  std::atomic<int> calls_{0};
  std::atomic<int> stalls_{0};
  uint32_t first_ = 0;
  std::unique_ptr<AudioStream> stream_;
};

// Whether the fixture's PipeWire runs a quantum longer than the longest
// playback buffer a stream asks for: its pulse server then keeps a longer one
// from the start, and there is nothing to grow.
bool quantum_beyond_longest_buffer() {
  return quorvane::testing::pulse_server_name() == "PipeWire" &&
         quorvane::testing::server_period() >= kLongestPlaybackMicros * 48 / 1000;
}

// Each underrun makes the stream ask for a longer buffer, up to its longest.
// A server whose quantum needs a longer one than that from the start
// (PipeWire's pulse server at 1024 frames) keeps it, and keeps asking after
// each underrun.
TEST_F(PulseHostTest, UnderrunsGrowThePlaybackBufferUpToItsLongest) {
  StallingPlayback playback("grow_out", "Grow Out", 1h, 40, 12);  // nothing given back while the test looks
  ASSERT_NO_FATAL_FAILURE(playback.stall());
  std::this_thread::sleep_for(300ms);  // the server's answer to the last request
  const auto& stats = playback.stats();
  const uint32_t first = playback.first_buffer_frames();
  const uint32_t grown = stats.playback_target_frames.load();
  std::printf("%s: %llu underruns; playback buffer %u frames at first, %u after\n",
              quorvane::testing::pulse_server_name().c_str(),
              static_cast<unsigned long long>(stats.playback_underruns.load()), first, grown);
  EXPECT_GE(stats.playback_underruns.load(), 1u);
  if (quantum_beyond_longest_buffer()) {
    GTEST_SKIP() << "the server's quantum needs a longer buffer than the longest asked for: nothing to grow";
  }
  EXPECT_GT(grown, first);
  // 20 ms at most, give or take the server's own quantum.
  EXPECT_LE(grown, 960u + 256u);
  playback.close();
}

// Once the stalls stop, the buffer goes back to its short length a fragment
// at a time (the settle time shortened so the test need not wait minutes).
// A server busy with other clients may go on running out at the grown length,
// and then the buffer rightly stays grown: the test judges the shrink only
// when the server left it a quiet stretch well past the settle time.
TEST_F(PulseHostTest, AGrownPlaybackBufferShrinksBackOnceTheUnderrunsStop) {
  constexpr auto kQuietEnough = 2s;  // the settle time, with room for a late timer and a slow grant
  // Back to back, faster than the settle time gives fragments back.
  StallingPlayback playback("settle_out", "Settle Out", 300ms, 10, 6);
  ASSERT_NO_FATAL_FAILURE(playback.stall());
  const auto& stats = playback.stats();
  const uint32_t first = playback.first_buffer_frames();
  ASSERT_GE(stats.playback_underruns.load(), 1u);
  if (quantum_beyond_longest_buffer()) {
    GTEST_SKIP() << "the server's quantum needs a longer buffer than the longest asked for: nothing grew";
  }

  uint32_t longest = stats.playback_target_frames.load();
  uint32_t previous = longest;
  bool shrank = false;
  auto quiet_since = std::chrono::steady_clock::now();
  auto longest_quiet = std::chrono::steady_clock::duration::zero();
  uint64_t underruns = stats.playback_underruns.load();
  const auto deadline = quiet_since + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto now = std::chrono::steady_clock::now();
    const uint32_t target = stats.playback_target_frames.load();
    longest = std::max(longest, target);
    shrank |= target < previous;
    previous = target;
    if (longest > first && target <= first) break;
    if (const uint64_t seen = stats.playback_underruns.load(); seen != underruns) {
      underruns = seen;
      quiet_since = now;
    } else if (!shrank) {
      // Before the first shrink the settle time is still the one asked for.
      longest_quiet = std::max(longest_quiet, now - quiet_since);
      if (longest_quiet >= kQuietEnough) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  const uint32_t last = stats.playback_target_frames.load();
  std::printf("%s: %llu underruns; playback buffer %u frames at first, %u at most, %u at the end\n",
              quorvane::testing::pulse_server_name().c_str(),
              static_cast<unsigned long long>(stats.playback_underruns.load()), first, longest, last);
  playback.close();
  EXPECT_GT(longest, first) << "the underruns grew the buffer";
  if (last > first && !shrank && longest_quiet < kQuietEnough) {
    GTEST_SKIP() << "the server ran out of samples again within every " << kQuietEnough.count()
                 << " s, so the buffer rightly stayed grown";
  }
  EXPECT_TRUE(last <= first || shrank) << "a quiet stretch past the settle time gave a fragment back";
}

// The quantum the fixture's PipeWire runs the streams at: the 128 frames
// they ask for, unless the server runs a longer one.
uint32_t expected_quantum() {
  const uint32_t fixed = quorvane::testing::server_period();
  return fixed != 0 ? fixed : kPipeWireQuantumFrames;
}

// What a stream's data callback was told of its period, and how many frames
// it was handed or asked for: the latest call's, and whether they ever
// differed.
struct PeriodsTold {
  std::atomic<uint32_t> told{0};
  std::atomic<uint32_t> frames{0};
  std::atomic<bool> differed{false};
  void note(const platform::StreamTiming& timing, size_t frames_now) {
    told = timing.period_frames;
    frames = static_cast<uint32_t>(frames_now);
    if (timing.period_frames != frames_now) differed = true;
  }
};

// On PipeWire the streams are nodes of the graph itself: a 128-frame quantum
// each way (or the longer one the server runs) and nothing held beyond it,
// where its PulseAudio server keeps a 308-frame buffer on the way to the
// sink. Each stream reports the quantum as its period, to each callback too.
// Their data callbacks run on PipeWire's data thread, real-time where the
// system allows.
TEST_F(PulseHostTest, OnPipeWireTheStreamsArePipeWiresOwn) {
  if (quorvane::testing::pulse_server_name() != "PipeWire") GTEST_SKIP() << "PipeWire's own streams need PipeWire";
  PrivateSink feed("native_feed", 1, "Native Feed", true, "Native Mic");
  PrivateSink out("native_out", 2, "Native Out", false);
  ASSERT_TRUE(feed.ok() && out.ok());
  // Room for a session manager that is slow to link on a busy machine: a
  // stream that does not link in time falls back to the PulseAudio server's.
  PulseHost host(PulseHostOptions{std::nullopt, 10s});
  DevicePtr mic = find_device(host, Direction::Input, feed.source_name());
  DevicePtr sink = find_device(host, Direction::Output, out.sink_name());
  ASSERT_NE(mic, nullptr);
  ASSERT_NE(sink, nullptr);
  std::atomic<int> output_policy{-1};
  std::atomic<uint64_t> captured{0};
  PeriodsTold capture_periods, playback_periods;
  auto capture = mic->build_input_stream(
      {1, 48000},
      [&](std::span<const float> data, const platform::StreamTiming& timing) {
        captured += data.size();
        capture_periods.note(timing, data.size());
      },
      [](const std::string&) {});
  auto playback = sink->build_output_stream(
      {2, 48000},
      [&](std::span<float> data, const platform::StreamTiming& timing) {
        std::ranges::fill(data, 0.0f);
        output_policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        playback_periods.note(timing, data.size() / 2);
      },
      [](const std::string&) {});
  ASSERT_TRUE(capture.has_value()) << capture.error().text;
  ASSERT_TRUE(playback.has_value()) << playback.error().text;
  // Known once built: what the engine sizes its rings by.
  const uint32_t quantum = expected_quantum();
  EXPECT_EQ((*capture)->buffering().period_frames, quantum);
  EXPECT_EQ((*playback)->buffering().period_frames, quantum);
  EXPECT_EQ((*playback)->buffering().buffer_frames, 0u);
  EXPECT_EQ(host.stream_stats().playback_target_frames.load(), quantum);
  EXPECT_EQ(host.stream_stats().capture_fragment_frames.load(), quantum);

  ASSERT_TRUE((*capture)->play().has_value());
  ASSERT_TRUE((*playback)->play().has_value());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((captured.load() < 4800 || output_policy.load() < 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(captured.load(), 4800u) << "the capture stream delivered";
  ASSERT_GE(output_policy.load(), 0) << "the playback stream asked";
  EXPECT_EQ(capture_periods.told.load(), quantum);
  EXPECT_EQ(playback_periods.told.load(), quantum);
  EXPECT_FALSE(capture_periods.differed.load()) << "each callback is told the period it was handed";
  EXPECT_FALSE(playback_periods.differed.load()) << "each callback is told the period it is asked for";
  std::printf("playback callbacks run %s\n", output_policy.load() == SCHED_FIFO ? "SCHED_FIFO" : "not real-time");
  if (::geteuid() == 0) {
    EXPECT_EQ(output_policy.load(), SCHED_FIFO);
  }
}

// The graph changes its quantum while a stream runs, here because another
// client on the same device asks for a shorter one: the stream reports the
// new period, to its callbacks and from buffering(), and the old one again
// once that client has gone.
TEST_F(PulseHostTest, APipeWireStreamReportsTheQuantumAsTheGraphChangesIt) {
  using quorvane::testing::run_command;
  if (quorvane::testing::pulse_server_name() != "PipeWire") GTEST_SKIP() << "PipeWire's own streams need PipeWire";
  if (quorvane::testing::server_period() != 0) GTEST_SKIP() << "the server runs a fixed quantum";
  if (run_command("command -v pw-cat && command -v sox").status != 0) GTEST_SKIP() << "needs pw-cat and sox";
  PrivateSink out("quantum_out", 2, "Quantum Out", false);
  ASSERT_TRUE(out.ok());
  PulseHost host(PulseHostOptions{std::nullopt, 10s});
  DevicePtr sink = find_device(host, Direction::Output, out.sink_name());
  ASSERT_NE(sink, nullptr);
  PeriodsTold periods;
  auto playback = sink->build_output_stream(
      {2, 48000},
      [&](std::span<float> data, const platform::StreamTiming& timing) {
        std::ranges::fill(data, 0.0f);
        periods.note(timing, data.size() / 2);
      },
      [](const std::string&) {});
  ASSERT_TRUE(playback.has_value()) << playback.error().text;
  ASSERT_TRUE((*playback)->play().has_value());
  const auto reports = [&](uint32_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (periods.told.load() == frames && periods.frames.load() == frames &&
          (*playback)->buffering().period_frames == frames) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  ASSERT_TRUE(reports(kPipeWireQuantumFrames)) << "told " << periods.told.load();

  TempDir dir;
  const auto silence = dir.path() / "silence.wav";
  ASSERT_EQ(run_command("sox -n -r 48000 -c 2 -b 16 '" + silence.string() + "' trim 0 30").status, 0);
  Child other({"pw-cat", "--playback", "--target", out.sink_name(), "--latency", "64", silence.string()});
  ASSERT_TRUE(other.started());
  EXPECT_TRUE(reports(64)) << "told " << periods.told.load() << ", handed " << periods.frames.load();
  other.stop();
  EXPECT_TRUE(reports(kPipeWireQuantumFrames)) << "told " << periods.told.load();
  EXPECT_FALSE(periods.differed.load()) << "each callback is told the period it is asked for";
}

// A node of the device's name on another PipeWire than the one that listed
// the device would be another device; a device no longer in the graph fails
// to open, within the host's time-out.
TEST_F(PulseHostTest, APipeWireStreamOpensOnlyOnItsDevicesServer) {
  if (quorvane::testing::pulse_server_name() != "PipeWire") GTEST_SKIP() << "PipeWire's own streams need PipeWire";
  PrivateSink out("native_other", 2, "Native Other", false);
  ASSERT_TRUE(out.ok());
  auto loop = PulseLoop::connect(std::nullopt, kPulseClientName, 3s);
  ASSERT_TRUE(loop.has_value()) << loop.error().text;
  auto server = server_info(**loop);
  ASSERT_TRUE(server.has_value()) << server.error().text;
  const auto silence = [](std::span<float> data, const platform::StreamTiming&) { std::ranges::fill(data, 0.0f); };
  const auto ignore = [](const std::string&) {};

  auto elsewhere = PipeWireStream::open_playback(PulseConnectionConfig{}, {out.sink_name(), server->cookie ^ 1u},
                                                 {2, 48000}, silence, ignore);
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_NE(elsewhere.error().text.find("not the server"), std::string::npos) << elsewhere.error().text;

  auto here = PipeWireStream::open_playback(PulseConnectionConfig{std::nullopt, 10s}, {out.sink_name(), server->cookie},
                                            {2, 48000}, silence, ignore);
  EXPECT_TRUE(here.has_value()) << here.error().text;

  const auto started = std::chrono::steady_clock::now();
  auto missing = PipeWireStream::open_playback(PulseConnectionConfig{}, {"quorvane_no_such_sink", server->cookie},
                                               {2, 48000}, silence, ignore);
  EXPECT_FALSE(missing.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

// The stall watch on made-up clock values: no server needed.
constexpr pa_usec_t kRequestEvery = kFragmentMicros;

TEST(PlaybackStallWatchTest, UnderrunsAmongRegularOrLateRequestsAreNoStalls) {
  PlaybackStallWatch watch;
  pa_usec_t now = 1'000'000;
  for (int i = 0; i < 20; ++i, now += kRequestEvery) watch.note_request(now);
  EXPECT_FALSE(watch.underrun_follows_stall(now));
  // Answers 40 ms late, twice the longest buffer: lateness a longer buffer is
  // asked for, as is an underrun noticed while the next request is that late.
  for (int i = 0; i < 3; ++i) {
    now += 40'000;
    EXPECT_FALSE(watch.underrun_follows_stall(now));
    watch.note_request(now);
    EXPECT_FALSE(watch.underrun_follows_stall(now + kRequestEvery));
  }
  // Just short of a stall.
  now += kStallMicros;
  watch.note_request(now);
  EXPECT_FALSE(watch.underrun_follows_stall(now + 1));
}

// The underflow notice comes before the delayed request: the gap is already
// a stall's when it is handled.
TEST(PlaybackStallWatchTest, AnUnderrunNoticedWhileTheRequestIsOverdueIsTheStalls) {
  PlaybackStallWatch watch;
  pa_usec_t now = 1'000'000;
  for (int i = 0; i < 20; ++i, now += kRequestEvery) watch.note_request(now);
  now += 300'000;
  EXPECT_TRUE(watch.underrun_follows_stall(now));
  watch.note_request(now);
  EXPECT_TRUE(watch.underrun_follows_stall(now + 1));
}

// The delayed request comes first: the underrun noticed after it is the
// stall's for the grace time, and an ordinary one again after that.
TEST(PlaybackStallWatchTest, AnUnderrunNoticedSoonAfterTheDelayedRequestIsTheStalls) {
  PlaybackStallWatch watch;
  pa_usec_t now = 1'000'000;
  for (int i = 0; i < 20; ++i, now += kRequestEvery) watch.note_request(now);
  now += kStallMicros + 1;
  watch.note_request(now);
  const pa_usec_t resumed = now;
  for (now += kRequestEvery; now < resumed + kStallGraceMicros; now += kRequestEvery) {
    watch.note_request(now);
    EXPECT_TRUE(watch.underrun_follows_stall(now + 1)) << "at " << now - resumed << " us after the stall";
  }
  for (; now < resumed + 2 * kStallGraceMicros; now += kRequestEvery) watch.note_request(now);
  EXPECT_FALSE(watch.underrun_follows_stall(now)) << "long after the stall";
  // A second stall is told again.
  now += 300'000;
  watch.note_request(now);
  EXPECT_TRUE(watch.underrun_follows_stall(now + kRequestEvery));
}

// A stream waits corked, its buffer full, for as long as play() takes to
// come: the first requests after play() are no stall.
TEST(PlaybackStallWatchTest, TheTimeBeforePlayingIsNoStall) {
  PlaybackStallWatch watch;
  pa_usec_t now = 1'000'000;
  for (int i = 0; i < 3; ++i, now += kRequestEvery) watch.note_request(now);
  now += 5'000'000;
  watch.restart();
  EXPECT_FALSE(watch.underrun_follows_stall(now)) << "before the first request";
  watch.note_request(now);
  EXPECT_FALSE(watch.underrun_follows_stall(now + kRequestEvery));
}

// A playback stream of silence on a sink of its own whose loop thread stands
// still once for `length`, as the loop of a stopped process would: its
// callback sleeps, after a quiet stretch without underruns or buffer changes
// (PipeWire settles a stream's buffer a moment after it starts). The callback
// runs on the loop's thread after every underrun notice and buffer grant
// handled before it, so it tells when the notices came (before the stop,
// within `window` of its end, or later) and whether the buffer changed before
// any later one.
class StoppedPlayback {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kQuiet = 500ms;  // the answer to any earlier growth has come by then

  StoppedPlayback(const std::string& name, const std::string& description, std::chrono::milliseconds length,
                  Clock::duration window)
      : sink_(name, 2, description, false), host_(never_settled()), length_(length), window_(window) {}

  // Starts the stream and returns once it has stood still, or false when the
  // server never left it a quiet stretch to stand still after.
  bool stand_still() {
    EXPECT_TRUE(sink_.ok());
    DevicePtr sink = find_device(host_, Direction::Output, sink_.sink_name());
    EXPECT_NE(sink, nullptr);
    if (sink == nullptr) return false;
    auto stream = sink->build_output_stream(
        {2, 48000}, [this](std::span<float> data, const platform::StreamTiming&) { on_data(data); },
        [](const std::string&) {});
    EXPECT_TRUE(stream.has_value()) << stream.error().text;
    if (!stream) return false;
    stream_ = std::move(*stream);
    EXPECT_TRUE(stream_->play().has_value());
    const auto deadline = Clock::now() + 30s;
    while (!stopped_.load() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return stopped_.load();
  }

  const PulseStreamStats& stats() const { return host_.stream_stats(); }
  // Read once stand_still() has returned true.
  uint32_t target_before() const { return target_before_; }
  uint64_t underruns_before() const { return underruns_before_; }
  // Underruns whose notice was handled within `window` of the stop's end.
  uint64_t underruns_just_after() const { return just_after_.load(); }
  // Whether the granted buffer changed after the stop, and how many later
  // notices came before the callback saw that (with it, in the same call).
  bool buffer_changed() const { return changed_.load(); }
  uint64_t later_underruns_before_change() const { return later_at_change_.load(); }
  void close() { stream_.reset(); }

 private:
  static PulseHostOptions never_settled() {
    PulseHostOptions options = pulse_protocol_streams();
    options.playback_settle = 1h;  // nothing given back while the test looks
    return options;
  }

  void on_data(std::span<float> data) {
    std::ranges::fill(data, 0.0f);
    if (!joined_) {
      // As the engine's callbacks do: a loaded machine starves the stream less.
      joined_ = true;
      (void)host_.join_pro_audio_class();
      quiet_since_ = Clock::now();
    }
    const auto now = Clock::now();
    const uint64_t seen = stats().playback_underruns.load();
    if (seen != seen_) {
      if (!stopped_.load()) {
        quiet_since_ = now;
      } else if (now <= stop_end_ + window_) {
        just_after_ += seen - seen_;
      } else {
        later_ += seen - seen_;
      }
      seen_ = seen;
    }
    const uint32_t target = stats().playback_target_frames.load();
    if (!stopped_.load() && target != target_before_) {
      target_before_ = target;
      quiet_since_ = now;
    }
    if (stopped_.load() && !changed_.load() && target != target_before_) {
      later_at_change_ = later_;
      changed_ = true;
    }
    if (!stopped_.load() && now - quiet_since_ >= kQuiet) {
      underruns_before_ = seen;
      std::this_thread::sleep_for(length_);
      stop_end_ = Clock::now();
      stopped_ = true;
    }
  }

  PrivateSink sink_;
  PulseHost host_;
  const std::chrono::milliseconds length_;
  const Clock::duration window_;
  // The callback's own, on the loop thread; the test reads them after stopped_.
  bool joined_ = false;
  Clock::time_point quiet_since_;
  Clock::time_point stop_end_;
  uint64_t seen_ = 0;
  uint32_t target_before_ = 0;
  uint64_t underruns_before_ = 0;
  uint64_t later_ = 0;
  std::atomic<uint64_t> just_after_{0};
  std::atomic<uint64_t> later_at_change_{0};
  std::atomic<bool> changed_{false};
  std::atomic<bool> stopped_{false};
  std::unique_ptr<AudioStream> stream_;  // last: closed before what its callback uses goes
};

// A process that stood still for 300 ms (stopped, in a debugger, swapped out)
// makes the server run out, which no longer buffer would have bridged: the
// underrun is counted, the buffer stays as it was. A server that runs out
// again soon after, as a busy one may, rightly grows the buffer; the stop is
// then tried again on a fresh stream.
TEST_F(PulseHostTest, AnUnderrunAfterTheProcessStoodStillLeavesThePlaybackBufferAlone) {
  // Notices handled within this of the stop's end are the stall's whatever
  // their order: the stream's grace time, halved for the clocks' skew.
  const auto window = std::chrono::microseconds(kStallGraceMicros) / 2;
  constexpr int kTries = 3;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    quorvane::testing::DiagLines diag_lines;
    StoppedPlayback playback("stopped_out_" + std::to_string(attempt), "Stopped Out", 300ms, window);
    const bool stood_still = playback.stand_still();
    if (!stood_still && !HasFailure()) {
      GTEST_SKIP() << "the server ran out of samples at least every " << StoppedPlayback::kQuiet.count()
                   << " ms for 30 s, so the stream never had a quiet stretch to stand still after";
    }
    ASSERT_TRUE(stood_still);
    std::this_thread::sleep_for(1s);  // the server's answer, had the stream asked for a longer buffer
    const auto& stats = playback.stats();
    const uint32_t before = playback.target_before();
    const uint32_t after = stats.playback_target_frames.load();
    const uint64_t underruns = stats.playback_underruns.load() - playback.underruns_before();
    const uint64_t just_after = playback.underruns_just_after();
    std::printf(
        "%s: %llu underruns since the stop (%llu noticed right after it); playback buffer %u frames before, %u "
        "after\n",
        quorvane::testing::pulse_server_name().c_str(), static_cast<unsigned long long>(underruns),
        static_cast<unsigned long long>(just_after), before, after);
    playback.close();
    ASSERT_GE(underruns, 1u) << "the server ran out of samples while the stream stood still";
    // The stream's closing line counts the stall's underruns apart: at least
    // those noticed right after the stop, in whichever order they came.
    const auto closing = diag_lines.with_prefix("[quorvane] output stream:");
    ASSERT_EQ(closing.size(), 1u);
    const std::string& line = closing[0];
    const size_t open = line.find('(');
    ASSERT_NE(open, std::string::npos) << line;
    ASSERT_NE(line.find(" after a stall)", open), std::string::npos) << line;
    EXPECT_GE(std::stoull(line.substr(open + 1)), just_after) << line;
    // A later underrun came first and rightly asked for more: no verdict.
    if (playback.buffer_changed() && playback.later_underruns_before_change() > 0) continue;
    // Not merely no longer: PipeWire may grant less than before when asked
    // for more (and then run out once more), so the stream must not have
    // asked at all.
    EXPECT_FALSE(playback.buffer_changed()) << "the underrun after the stop made the stream ask for a longer buffer";
    return;
  }
  GTEST_SKIP() << "the server ran out of samples again soon after each of " << kTries
               << " stops, which rightly grows the buffer";
}

TEST_F(PulseHostTest, CallbackThreadsJoinTheRealTimeClass) {
  PulseHost host;
  std::expected<void, ProAudioFailure> joined;
  int policy = -1;
  std::thread thread([&] {
    joined = host.join_pro_audio_class();
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
  });
  thread.join();
  if (::geteuid() == 0) {
    EXPECT_TRUE(joined.has_value());
    EXPECT_EQ(policy, SCHED_FIFO);
    // A thread that already runs higher (PipeWire's data thread) keeps its priority.
    int priority = -1;
    std::thread higher([&] {
      sched_param param{};
      param.sched_priority = kProAudioPriority + 40;
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
      joined = host.join_pro_audio_class();
      pthread_getschedparam(pthread_self(), &policy, &param);
      priority = param.sched_priority;
    });
    higher.join();
    EXPECT_TRUE(joined.has_value());
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(priority, kProAudioPriority + 40);
  } else if (!joined) {
    EXPECT_EQ(joined.error().call, "pthread_setschedparam");
    EXPECT_FALSE(joined.error().error_text.empty());
  }
}

TEST_F(PulseHostTest, NamesTheServerAsItReportsItself) {
  EXPECT_EQ(PulseHost().server_name(), quorvane::testing::pulse_server_name());
  EXPECT_EQ(
      PulseHost(PulseHostOptions{"unix:/nonexistent/quorvane/native", std::chrono::milliseconds(500)}).server_name(),
      "");
}

}  // namespace
}  // namespace quorvane::platform::pulse

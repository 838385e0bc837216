#pragma once
// Helpers for tests that run against the private PulseAudio server of
// tests/support/audio-server.sh: private null sinks loaded with pactl, paplay
// and parecord as child processes, test signals and their cross-correlation.
//
// Tests that play or record audio load sinks of their own (names beginning
// with kPrivatePrefix), because ctest runs tests in parallel against the one
// server; enumeration tests leave those names out.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvane::testing {

inline constexpr const char* kPrivatePrefix = "quorvane_test_";

// The server of the fixture, or nullopt when PULSE_SERVER is unset.
std::optional<std::string> pulse_server();
// The fixture server's name as it reports itself: "PipeWire" when
// audio-server.sh started PipeWire, else "PulseAudio".
std::string pulse_server_name();
// The period audio-server.sh runs the fixture server at, in frames (PipeWire's
// quantum, PulseAudio's default fragment); 0 when it runs its own.
uint32_t server_period();

// Runs a shell command; its exit status and standard output.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult run_command(const std::string& command);

// A private null sink (and optionally a remap source of its monitor), loaded
// when made and unloaded when dropped. Names: kPrivatePrefix + pid + tag.
class PrivateSink {
 public:
  PrivateSink(const std::string& tag, int channels, const std::string& description, bool with_source,
              const std::string& source_description = {});
  ~PrivateSink();
  PrivateSink(const PrivateSink&) = delete;
  PrivateSink& operator=(const PrivateSink&) = delete;

  bool ok() const { return sink_module_ >= 0 && (!with_source_ || source_module_ >= 0); }
  const std::string& sink_name() const { return sink_name_; }
  std::string monitor_name() const { return sink_name_ + ".monitor"; }
  const std::string& source_name() const { return source_name_; }
  // Unloads the sink now (and its remap source, which goes with it).
  void remove();
  // Unloads the sink alone, as a user removing it would: PulseAudio takes the
  // remap source with it, PipeWire keeps it.
  void remove_sink();

 private:
  std::string sink_name_;
  std::string source_name_;
  int sink_module_ = -1;
  int source_module_ = -1;
  bool with_source_ = false;
};

// A child process (paplay, parecord), stopped with SIGINT and reaped when dropped.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits for the child to end by itself, at most `limit`; its exit status or -1.
  int wait_for(std::chrono::milliseconds limit);
  // SIGINT, then waits (SIGKILL after 3 s).
  void stop();

 private:
  pid_t pid_ = -1;
};

// Writes raw 32-bit float little-endian samples.
void write_raw_f32(const std::filesystem::path& path, const std::vector<float>& samples);
std::vector<float> read_raw_f32(const std::filesystem::path& path);

// paplay of a raw float file into `sink` at 48 kHz. The feeding player is not
// under test: at 20 ms it underruns again and again on a loaded machine (it
// runs at normal priority), which shifts the signal it feeds, so tests feed
// with 100 ms unless they say otherwise.
std::vector<std::string> paplay_args(const std::string& sink, const std::filesystem::path& file, int channels = 1,
                                     int latency_msec = 100);
// parecord of `source` into a raw float file at 48 kHz, 20 ms latency.
std::vector<std::string> parecord_args(const std::string& source, const std::filesystem::path& file, int channels);

// Test signals at 48 kHz.
std::vector<float> tone(double frequency, double seconds, float amplitude);
// A speech-like signal: a sum of harmonics whose pitch glides and whose loudness
// follows syllables, with pauses. Its autocorrelation has one clear peak.
std::vector<float> speech_like(double seconds, uint32_t seed = 7);
std::vector<float> silence(double seconds);

// Amplitude (dB) of `frequency` in a Hann-windowed stretch of `x` at 48 kHz.
double window_line_db(std::span<const float> x, double frequency);
// The same in each whole 100 ms window of `x`, in order.
std::vector<double> window_levels_db(std::span<const float> x, double frequency);
// The value that a quarter of `values` reach or exceed (-240 when empty).
// For levels per window: a dropout or a skipped fragment lowers the windows it
// falls in, and a loaded machine may put one into most of them; the cleanest
// quarter still shows what the path carries, while a wrong signal is wrong in
// every window.
double upper_quartile(std::vector<double> values);

// The level (dB of amplitude) of a tone at `frequency`, a multiple of 100 Hz,
// in `x`: the median of its line level in the 10 ms blocks that carry it
// (above -60 dB). A dropped fragment or a discontinuity lowers only the few
// blocks it falls in, so this measures the level and not the continuity,
// while a wrong gain is wrong in every block. -240 when fewer than
// `min_blocks` blocks carry the tone.
double tone_level_db(std::span<const float> x, double frequency, size_t min_blocks = 20);

// How far the line at `frequency` stands above the one at `other`, per 100 ms
// window of `x`; the upper quartile over the windows.
double line_above_db(std::span<const float> x, double frequency, double other);

// A tone of `carrier` Hz ring-modulated at `offset` Hz, as seen in the 100 ms
// windows of `x`: the level of each side band (carrier - offset, carrier +
// offset) and how far the carrier lies below the weaker one, each the upper
// quartile over the windows.
struct SideBands {
  double low_db = -240.0;
  double high_db = -240.0;
  double carrier_below_db = 0.0;
};
SideBands side_bands(std::span<const float> x, double carrier, double offset);

// Where two channels of a recording differ: how many samples, and the first
// one (index and both values); empty when they are the same.
std::string channel_difference(const std::vector<float>& a, const std::vector<float>& b);

// Takes every `channels`-th sample starting at `channel`.
std::vector<float> channel_of(const std::vector<float>& interleaved, int channels, int channel);

struct Correlation {
  double peak = 0.0;  // normalised cross-correlation at the best lag, -1 to 1
  long lag = 0;       // samples by which `recorded` lags `reference`
};
// Normalised cross-correlation of `reference` against `recorded` over lags
// 0..max_lag, the overlapping part of each.
Correlation best_correlation(const std::vector<float>& reference, const std::vector<float>& recorded, long max_lag);

// The indexes of the streams playing into `sink` (its sink inputs), sorted;
// empty when the sink is not listed.
std::vector<int> sink_inputs_of(const std::string& sink);

// A PrivateServer script for a machine without a cable: a microphone (the
// remapped monitor of the null sink "mic_feed", which a test plays into) and
// speakers, both the server's defaults.
inline const std::string kMicAndSpeakers =
    "load-module module-null-sink sink_name=mic_feed format=float32le rate=48000 channels=1 "
    "sink_properties='device.description=\"Mic Feed\"'\n"
    "load-module module-remap-source source_name=mic master=mic_feed.monitor "
    "source_properties='device.description=\"Microphone\"'\n"
    "load-module module-null-sink sink_name=speakers format=float32le rate=48000 channels=2 "
    "sink_properties='device.description=\"Speakers\"'\n"
    "set-default-sink speakers\n"
    "set-default-source mic";

// A second private PulseAudio server with only the modules of `script` (lines
// of the server's command language, after its native protocol socket), for
// tests that need a server without the fixture's devices. Stopped when dropped.
class PrivateServer {
 public:
  explicit PrivateServer(const std::string& script);
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;
  bool ok() const { return ready_; }
  // "unix:<folder>/native"
  const std::string& address() const { return address_; }
  // Runs pactl against this server.
  CommandResult pactl(const std::string& arguments) const;
  // Loads a module ("module-null-sink sink_name=..."), its arguments as the
  // server parses them; the module's index or -1.
  int load_module(const std::string& module_and_arguments) const;
  // Stops the server's process (SIGSTOP): it answers nothing until resumed,
  // as a server that hangs; what clients send meanwhile waits in its sockets.
  void freeze() const;
  void thaw() const;
  // Ends the server (its clients see the connection end), and starts it
  // again on the same address with the same script: whether it answers.
  void stop();
  bool restart();

 private:
  void launch();
  std::filesystem::path dir_;
  std::string address_;
  std::unique_ptr<Child> server_;
  bool ready_ = false;
};

// The same, piece by piece: the reference is cut into `chunk` pieces (quiet
// pieces are skipped) and each is matched against the recording on its own.
// A dropout shifts the rest of a recording and halves a single overall
// correlation; on this kind of machine (a virtual machine whose CPUs the host
// takes away under load, real-time priority or not) streams of 10 ms
// fragments do drop out now and then. The median over 100 ms pieces still
// says whether the signal came through, and at what lag.
struct ChunkedCorrelation {
  double median_peak = 0.0;
  long median_lag = 0;
  double fraction_above_0_9 = 0.0;
  size_t chunks = 0;
};
ChunkedCorrelation chunked_correlation(const std::vector<float>& reference, const std::vector<float>& recorded,
                                       long max_lag, size_t chunk = 4800);

// A temporary folder removed when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvane::testing

/*
 * Sets up sound-server fixtures for tests and measures what was played through them. Modules are
 * managed by running pactl in a shell; PrivateSink, Child, PrivateServer and TempDir undo their
 * setup in their destructors. Generated 48 kHz samples can go to a headerless float file for
 * paplay, and a file from parecord can come back through read_raw_f32 and channel_of as one
 * channel. The level functions then measure single frequencies in dB, while the correlation
 * functions find a reference in a recording and its delay. PrivateSink and sink_inputs_of talk to
 * pactl's default server, whereas PrivateServer is reached through its own socket.
 */
#include "pulse_test_support.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <kiss_fftr.h>

// POSIX leaves it to the program to declare this; posix_spawnp below needs it to pass the
// environment on.
extern char** environ;

namespace quorvane::testing {

// An empty variable counts as unset, so a returned string has at least one character.
std::optional<std::string> pulse_server() {
  const char* server = std::getenv("PULSE_SERVER");
  if (server == nullptr || *server == '\0') return std::nullopt;
  return std::string(server);
}

std::string pulse_server_name() {
  const char* kind = std::getenv("QUORVANE_AUDIO_SERVER_KIND");
  return kind != nullptr && std::string_view(kind) == "pipewire" ? "PipeWire" : "PulseAudio";
}

// Returns 0 when the variable is unset, and also when it does not start with a number, since
// strtoul then yields 0.
uint32_t server_period() {
  const char* period = std::getenv("QUORVANE_AUDIO_SERVER_PERIOD");
  return period == nullptr ? 0 : static_cast<uint32_t>(std::strtoul(period, nullptr, 10));
}

// The text goes to a shell, so callers must quote whatever the shell could interpret. Error output
// is merged into the output, which lets a failure message be shown from the same string. A command
// ended by a signal has status -1.
CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // The pipe is read to its end before this; otherwise a command with much output could block on a
  // full pipe.
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace {

// Nothing is special inside single quotes except the quote itself, which is written by closing,
// adding an escaped quote and reopening: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `arguments`: the module name, a space, and its arguments as the server parses them.
int load_module(const std::string& arguments, const std::string& pactl = "pactl") {
  // Only the first space splits the text; later ones stay inside the single quoted word. The
  // quoting also keeps the inner quotes of values such as device.description, which the server's
  // own parser needs.
  auto space = arguments.find(' ');
  CommandResult loaded = run_command(pactl + " load-module " + arguments.substr(0, space) + " " +
                                     shell_quoted(arguments.substr(space + 1)));
  if (loaded.status != 0) {
    std::fprintf(stderr, "pactl load-module %s failed: %s\n", arguments.c_str(), loaded.output.c_str());
    return -1;
  }
  // On success pactl prints the index of the new module, which is the handle for unloading it.
  // Failure was already mapped to -1 above.
  return std::atoi(loaded.output.c_str());
}

// Negative indices mean "not loaded" and are skipped, so removal can be repeated. This uses
// pactl's default server, so it must not be given an index from a PrivateServer.
void unload_module(int index) {
  if (index >= 0) run_command(fmt::format("pactl unload-module {}", index));
}

}  // namespace

// Loads a null sink and, if asked, a source that carries the sink's monitor signal. The process id
// in the name keeps test processes that run at the same time apart; within one process the tag has
// to differ. A failed load leaves a module index of -1 instead of throwing.
PrivateSink::PrivateSink(const std::string& tag, int channels, const std::string& description, bool with_source,
                         const std::string& source_description)
    : with_source_(with_source) {
  sink_name_ = fmt::format("{}{}_{}", kPrivatePrefix, ::getpid(), tag);
  sink_module_ =
      load_module(fmt::format("module-null-sink sink_name={} format=float32le rate=48000 channels={} "
                              "sink_properties='device.description=\"{}\"'",
                              sink_name_, channels, description));
  // The source names the sink's monitor as its master, so it is only attempted once the sink
  // exists.
  if (with_source && sink_module_ >= 0) {
    source_name_ = sink_name_ + "_source";
    // The sink's channels, stated: PipeWire otherwise makes any remap source stereo.
    source_module_ =
        load_module(fmt::format("module-remap-source source_name={} master={}.monitor channels={}{} "
                                "source_properties='device.description=\"{}\"'",
                                source_name_, sink_name_, channels, channels == 1 ? " channel_map=mono" : "",
                                source_description.empty() ? description + " Source" : source_description));
  }
}

PrivateSink::~PrivateSink() { remove(); }

void PrivateSink::remove() {
  // The remap source goes first; unloading its master would unload it anyway.
  unload_module(source_module_);
  // Forgetting the index makes a second remove() harmless, which matters because the destructor
  // calls it again. Server indices belong to one module at a time, so a stale one must not be
  // kept.
  source_module_ = -1;
  remove_sink();
}

// Can be called alone to take the sink away while the object lives on; the index is reset so the
// destructor does not unload it again.
void PrivateSink::remove_sink() {
  unload_module(sink_module_);
  sink_module_ = -1;
}

// Starts the program directly, looked up in PATH, with no shell between, so arguments need no
// quoting. argv must hold at least the program name. pid_ is set only if the spawn succeeds, and
// the other methods treat a value of 0 or less as no child.
Child::Child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from argv, which outlives the spawn call. The cast only satisfies the
  // signature, and the null pointer added afterwards ends the list.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) pid_ = pid;
}

Child::~Child() { stop(); }

// Polls every 20 ms until the child ends or the limit passes. The result -1 covers no child, a
// timeout and death by signal; pid_ tells them apart afterwards, as it stays positive only after a
// timeout. The status is checked before the deadline, so a limit of 0 still polls once.
int Child::wait_for(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // The child is reaped here, so the system may reuse its number; clearing pid_ keeps later
      // signals away from an unrelated process.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Child::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGINT);
  // The pid_ check is essential: a child killed by SIGINT also gives -1, but has been reaped and
  // pid_ is then -1. kill(-1, SIGKILL) would hit every process this user may signal.
  if (wait_for(std::chrono::seconds(3)) == -1 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

// Writes bare samples in the machine's byte order with no header, which matches the raw float32le
// format given to paplay on little-endian machines.
void write_raw_f32(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

// A missing file gives an empty vector. The integer division drops an incomplete last sample, so
// 10 bytes become 2 floats.
std::vector<float> read_raw_f32(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// Builds an argument list in the form Child takes. Being raw, the file does not describe itself,
// so format, rate and channel count must match how it was written.
std::vector<std::string> paplay_args(const std::string& sink, const std::filesystem::path& file, int channels,
                                     int latency_msec) {
  return {"paplay",
          "--raw",
          "--format=float32le",
          "--rate=48000",
          fmt::format("--channels={}", channels),
          fmt::format("--latency-msec={}", latency_msec),
          fmt::format("--device={}", sink),
          file.string()};
}

std::vector<std::string> parecord_args(const std::string& source, const std::filesystem::path& file, int channels) {
  return {"parecord",
          "--raw",
          "--format=float32le",
          "--rate=48000",
          fmt::format("--channels={}", channels),
          "--latency-msec=20",
          fmt::format("--device={}", source),
          file.string()};
}

// The phase is computed from the sample index instead of being summed up, so rounding errors do
// not build up over a long tone.
std::vector<float> tone(double frequency, double seconds, float amplitude) {
  std::vector<float> out(static_cast<size_t>(seconds * 48000));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / 48000.0));
  }
  return out;
}

// Produces a repeatable signal whose rhythm and pitch vary, which gives correlation a distinct
// peak where a steady tone would match at every period. Random draws happen strictly in output
// order, so with one seed a shorter result is the beginning of a longer one; adding or moving a
// draw changes everything after it.
std::vector<float> speech_like(double seconds, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<float> out(static_cast<size_t>(seconds * 48000));
  double phase = 0.0;
  size_t i = 0;
  while (i < out.size()) {
    // A syllable of 80 to 250 ms with a gliding pitch, then a pause of 20 to 120 ms.
    size_t syllable = static_cast<size_t>((0.08 + 0.17 * unit(random)) * 48000);
    size_t pause = static_cast<size_t>((0.02 + 0.10 * unit(random)) * 48000);
    double f0_start = 90.0 + 160.0 * unit(random);
    double f0_end = 90.0 + 160.0 * unit(random);
    double loudness = 0.15 + 0.25 * unit(random);
    for (size_t k = 0; k < syllable && i < out.size(); ++k, ++i) {
      double t = static_cast<double>(k) / static_cast<double>(syllable);
      double f0 = f0_start + (f0_end - f0_start) * t;
      // The phase accumulates and is carried over between syllables, so the gliding pitch causes
      // no jumps in the waveform.
      phase += 2.0 * M_PI * f0 / 48000.0;
      // Half a sine: zero at the start and close to zero at the end, so syllables fade in and out
      // without clicks.
      double envelope = std::sin(M_PI * t);
      double sample = 0.0;
      for (int h = 1; h <= 8; ++h) sample += std::sin(phase * h) / h;
      // Stays clear of full scale: the eight harmonics sum to at most 2.72, so the peak is below
      // 0.40 * 2.72 * 0.5 = 0.54, plus 0.005 of noise.
      out[i] = static_cast<float>(loudness * envelope * sample * 0.5 + 0.01 * (unit(random) - 0.5));
    }
    for (size_t k = 0; k < pause && i < out.size(); ++k, ++i) out[i] = 0.0f;
  }
  return out;
}

std::vector<float> silence(double seconds) { return std::vector<float>(static_cast<size_t>(seconds * 48000), 0.0f); }

// Correlates x with one complex sinusoid under a Hann window, in effect a single DFT bin at any
// frequency. The result is in dB relative to a sine of amplitude 1: amplitude 0.5 reads about -6
// dB. x must not be empty, as the sum is divided by its length.
double window_line_db(std::span<const float> x, double frequency) {
  const size_t n = x.size();
  const double w = 2.0 * std::numbers::pi * frequency / 48000.0;
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    re += hann * x[i] * std::cos(w * static_cast<double>(i));
    im -= hann * x[i] * std::sin(w * static_cast<double>(i));
  }
  const double amplitude = 4.0 * std::hypot(re, im) / static_cast<double>(n);  // Hann gain 1/2, one side
  // The small addend keeps the logarithm finite; pure silence reads -240 dB, the value other
  // functions here return for "nothing measured".
  return 20.0 * std::log10(amplitude + 1e-12);
}

// Gives one level per whole 0.1 s window. A remainder is dropped, so 12000 samples give 2 levels
// and fewer than 4800 give none.
std::vector<double> window_levels_db(std::span<const float> x, double frequency) {
  constexpr size_t kWindow = 4800;  // 10 Hz bins
  std::vector<double> levels;
  for (size_t at = 0; at + kWindow <= x.size(); at += kWindow)
    levels.push_back(window_line_db(x.subspan(at, kWindow), frequency));
  return levels;
}

// Takes its argument by value because it sorts it. With 8 values it returns index 6, the second
// largest, so a few bad windows with low levels do not pull the result down.
double upper_quartile(std::vector<double> values) {
  if (values.empty()) return -240.0;
  std::ranges::sort(values);
  return values[values.size() * 3 / 4];
}

// Takes the median level of the 10 ms blocks in which the tone is present. Blocks at or below -60
// dB are left out, so silence before and after the tone does not lower the result.
double tone_level_db(std::span<const float> x, double frequency, size_t min_blocks) {
  constexpr size_t kBlock = 480;  // 100 Hz bins: a tone on a multiple of 100 Hz sits on a bin
  constexpr double kCarries = -60.0;
  std::vector<double> levels;
  for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
    const double level = window_line_db(x.subspan(at, kBlock), frequency);
    if (level > kCarries) levels.push_back(level);
  }
  // Requiring at least one block, even for min_blocks 0, keeps the median below from reading an
  // empty vector.
  if (levels.size() < std::max<size_t>(min_blocks, 1)) return -240.0;
  const auto middle = levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2);
  std::ranges::nth_element(levels, middle);
  return *middle;
}

// Compares the two frequencies window by window before taking the quartile, so changes in overall
// loudness cancel out. Both level lists come from the same x and therefore have equal length.
double line_above_db(std::span<const float> x, double frequency, double other) {
  const auto line = window_levels_db(x, frequency), below = window_levels_db(x, other);
  std::vector<double> above(line.size());
  for (size_t w = 0; w < line.size(); ++w) above[w] = line[w] - below[w];
  return upper_quartile(std::move(above));
}

SideBands side_bands(std::span<const float> x, double carrier, double offset) {
  const auto low = window_levels_db(x, carrier - offset), high = window_levels_db(x, carrier + offset),
             centre = window_levels_db(x, carrier);
  std::vector<double> below(centre.size());
  // The weaker side counts, so both bands must be present for a high value. Sides at -30 and -26
  // dB around a centre at -10 dB give -20.
  for (size_t w = 0; w < centre.size(); ++w) below[w] = std::min(low[w], high[w]) - centre[w];
  return {upper_quartile(low), upper_quartile(high), below.empty() ? 0.0 : upper_quartile(below)};
}

// Returns an empty string when both are equal, otherwise a text for a failure message. The
// comparison is exact, with no tolerance; the neighbours shown come from a, with 0 standing in
// beyond either end.
std::string channel_difference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return fmt::format("{} samples against {}", a.size(), b.size());
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (differing++ == 0) first = i;
  }
  if (differing == 0) return {};
  return fmt::format("{} of {} samples differ, the first at {} ({} against {}, neighbours {} and {})", differing,
                     a.size(), first, a[first], b[first], first > 0 ? a[first - 1] : 0.0f,
                     first + 1 < a.size() ? a[first + 1] : 0.0f);
}

std::vector<float> channel_of(const std::vector<float>& interleaved, int channels, int channel) {
  // Whole frames only: a recorder stopped mid-write can leave part of a
  // frame at the end, which would give the first channels one sample more.
  const size_t frames = interleaved.size() / static_cast<size_t>(channels);
  std::vector<float> out(frames);
  for (size_t f = 0; f < frames; ++f)
    out[f] = interleaved[f * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
  return out;
}

namespace {

// Computes the correlation coefficient, from -1 to 1, of the reference against the recording
// starting at lag. Only the overlapping part enters the sums, and silence on either side gives 0
// instead of a division by zero. lag must not be negative.
double normalised_at(const std::vector<float>& reference, const std::vector<float>& recorded, long lag) {
  double cross = 0.0, energy_ref = 0.0, energy_rec = 0.0;
  for (size_t i = 0; i < reference.size(); ++i) {
    size_t j = i + static_cast<size_t>(lag);
    if (j >= recorded.size()) break;
    cross += static_cast<double>(reference[i]) * recorded[j];
    energy_ref += static_cast<double>(reference[i]) * reference[i];
    energy_rec += static_cast<double>(recorded[j]) * recorded[j];
  }
  if (energy_ref <= 0.0 || energy_rec <= 0.0) return 0.0;
  return cross / std::sqrt(energy_ref * energy_rec);
}

}  // namespace

Correlation best_correlation(const std::vector<float>& reference, const std::vector<float>& recorded, long max_lag) {
  Correlation best;
  if (reference.empty() || recorded.empty()) return best;
  // Raw cross-correlation for every lag through one FFT product, then the
  // normalised value at the few best lags.
  size_t n = 1;
  while (n < reference.size() + recorded.size()) n <<= 1;
  // n is at least the combined length, so the circular correlation cannot wrap one end onto the
  // other: 48000 and 96000 samples use 262144. A power of two also meets the real FFT's need for
  // an even size.
  kiss_fftr_cfg forward = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
  kiss_fftr_cfg inverse = kiss_fftr_alloc(static_cast<int>(n), 1, nullptr, nullptr);
  std::vector<float> a(n, 0.0f), b(n, 0.0f), product(n, 0.0f);
  std::copy(reference.begin(), reference.end(), a.begin());
  std::copy(recorded.begin(), recorded.end(), b.begin());
  std::vector<kiss_fft_cpx> fa(n / 2 + 1), fb(n / 2 + 1);
  kiss_fftr(forward, a.data(), fa.data());
  kiss_fftr(forward, b.data(), fb.data());
  for (size_t k = 0; k < fa.size(); ++k) {
    std::complex<float> x(fa[k].r, fa[k].i), y(fb[k].r, fb[k].i);
    // Conjugating the reference turns the product into a correlation in which index lag means that
    // recorded[i + lag] lines up with reference[i]. Conjugating the other factor would reverse the
    // sign of the lag.
    std::complex<float> z = std::conj(x) * y;
    fa[k].r = z.real();
    fa[k].i = z.imag();
  }
  kiss_fftri(inverse, fa.data(), product.data());
  // Freed before the early return below, so that path does not leak them.
  kiss_fftr_free(forward);
  kiss_fftr_free(inverse);

  // The last lag tried still overlaps the recording by one sample. A negative max_lag leaves no
  // candidates, and the default result is returned.
  long limit = std::min<long>(max_lag, static_cast<long>(recorded.size()) - 1);
  // Normalise by the energy of the recording under the reference at each lag
  // (prefix sums), so a loud stretch of the recording does not outweigh the
  // true match; windows far quieter than the reference are not candidates.
  double reference_energy = 0.0;
  for (float x : reference) reference_energy += static_cast<double>(x) * x;
  if (reference_energy <= 0.0) return best;
  std::vector<double> prefix(recorded.size() + 1, 0.0);
  for (size_t i = 0; i < recorded.size(); ++i)
    prefix[i + 1] = prefix[i] + static_cast<double>(recorded[i]) * recorded[i];
  std::vector<std::pair<double, long>> candidates;
  for (long lag = 0; lag <= limit; ++lag) {
    size_t from = static_cast<size_t>(lag);
    size_t to = std::min(recorded.size(), from + reference.size());
    double window_energy = prefix[to] - prefix[from];
    // This cut, at 30 dB below the reference, also keeps a zero energy out of the division.
    if (window_energy < 1e-3 * reference_energy) continue;
    // kiss_fftri does not scale its output, hence the division by n. The whole reference's energy
    // is used even where the window runs past the recording's end, which ranks short overlaps
    // lower.
    double value =
        product[static_cast<size_t>(lag)] / static_cast<double>(n) / std::sqrt(reference_energy * window_energy);
    candidates.emplace_back(value, lag);
  }
  size_t keep = std::min<size_t>(8, candidates.size());
  // The order is by signed value, so an inverted copy of the reference does not count as a match.
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<long>(keep), candidates.end(),
                    [](const auto& x, const auto& y) { return x.first > y.first; });
  // The exact value at the few best lags (the FFT's is approximate).
  for (size_t c = 0; c < keep; ++c) {
    double value = normalised_at(reference, recorded, candidates[c].second);
    if (value > best.peak) best = {value, candidates[c].second};
  }
  return best;
}

// Finds the sink's index by name, then the inputs whose second field is that index. An unknown
// sink and a sink without inputs both give an empty list. The result is in numeric order.
std::vector<int> sink_inputs_of(const std::string& sink) {
  // "index name driver ..." per sink, "index sink client driver ..." per input.
  std::optional<std::string> sink_index;
  std::istringstream sinks(run_command("pactl list short sinks").output);
  for (std::string line; std::getline(sinks, line);) {
    std::istringstream fields(line);
    std::string index, name;
    if (fields >> index >> name && name == sink) sink_index = index;
  }
  std::vector<int> inputs;
  if (!sink_index) return inputs;
  std::istringstream listed(run_command("pactl list short sink-inputs").output);
  for (std::string line; std::getline(listed, line);) {
    std::istringstream fields(line);
    std::string index, on;
    if (fields >> index >> on && on == *sink_index) inputs.push_back(std::atoi(index.c_str()));
  }
  std::ranges::sort(inputs);
  return inputs;
}

// Creates a private directory and a server.pa that opens a socket in it, followed by the caller's
// script. If the directory cannot be made, dir_ stays empty and no server is started.
PrivateServer::PrivateServer(const std::string& script) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-pulse-server.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return;
  dir_ = pattern;
  address_ = "unix:" + (dir_ / "native").string();
  std::filesystem::create_directories(dir_ / "home");
  {
    // The inner block closes the file, so its contents are written out before the server reads it.
    std::ofstream out(dir_ / "server.pa");
    out << "load-module module-native-protocol-unix socket=" << (dir_ / "native").string() << " auth-anonymous=1\n";
    out << script << "\n";
  }
  launch();
}

// Starts the server on the existing server.pa and waits until it answers. The environment
// variables point its home, runtime and state paths into dir_, away from the user's own server.
// Because of exec the server takes over the shell's process id, so the signals sent by Child and
// freeze() reach the server itself.
void PrivateServer::launch() {
  ready_ = false;
  std::string command = fmt::format(
      "export HOME={0}/home XDG_RUNTIME_DIR={0} XDG_CONFIG_HOME={0}/home/.config PULSE_RUNTIME_PATH={0} "
      "PULSE_STATE_PATH={0}; unset PULSE_SERVER; exec pulseaudio --daemonize=no --system=no --use-pid-file=no "
      "--exit-idle-time=-1 --realtime=no --high-priority=no --disable-shm=yes -n -F {0}/server.pa "
      "--log-level=error >{0}/server.log 2>&1",
      dir_.string());
  server_ = std::make_unique<Child>(std::vector<std::string>{"sh", "-c", command});
  // Up to 100 tries with 100 ms between them, so about 10 s plus the time pactl takes. ready_
  // becomes true only after a successful answer.
  for (int attempt = 0; attempt < 100 && server_->started(); ++attempt) {
    if (pactl("info").status == 0) {
      ready_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void PrivateServer::stop() {
  // A stopped process does not act on SIGINT, so without this Child would wait its full 3 s and
  // then use SIGKILL.
  thaw();
  server_.reset();  // SIGINT, then reaped
  ready_ = false;
}

bool PrivateServer::restart() {
  // Must come before launch(), which builds the new Child before the old one is released, so two
  // servers would otherwise compete for one socket. The directory and server.pa are kept, so the
  // script runs again.
  stop();
  launch();
  return ready_;
}

// SIGSTOP cannot be caught, and the server's sockets stay open, so clients see a server that is
// connected but silent.
void PrivateServer::freeze() const {
  if (server_ && server_->started()) ::kill(server_->pid(), SIGSTOP);
}

void PrivateServer::thaw() const {
  if (server_ && server_->started()) ::kill(server_->pid(), SIGCONT);
}

PrivateServer::~PrivateServer() {
  thaw();  // a frozen server would not end on SIGINT
  server_.reset();  // SIGINT, then reaped
  std::error_code ignored;
  // Runs after the server has ended, since its socket and log live there. The error code version
  // keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// The arguments reach the shell unquoted, so the caller quotes them where needed.
CommandResult PrivateServer::pactl(const std::string& arguments) const {
  return run_command("pactl --server=" + address_ + " " + arguments);
}

int PrivateServer::load_module(const std::string& module_and_arguments) const {
  // The qualified name is needed because the member of the same name hides the free function.
  return quorvane::testing::load_module(module_and_arguments, "pactl --server=" + address_);
}

// Matches the reference piece by piece, which shows dropouts or drifting delay that one overall
// correlation would blur. An incomplete last chunk is ignored, and chunk must be above 0 or the
// loop would not advance.
ChunkedCorrelation chunked_correlation(const std::vector<float>& reference, const std::vector<float>& recorded,
                                       long max_lag, size_t chunk) {
  ChunkedCorrelation result;
  double reference_energy = 0.0;
  for (float x : reference) reference_energy += static_cast<double>(x) * x;
  double mean_chunk_energy = reference_energy * static_cast<double>(chunk) / std::max<size_t>(1, reference.size());
  std::vector<double> peaks;
  std::vector<long> lags;
  for (size_t start = 0; start + chunk <= reference.size(); start += chunk) {
    std::vector<float> piece(reference.begin() + static_cast<long>(start),
                             reference.begin() + static_cast<long>(start + chunk));
    double energy = 0.0;
    for (float x : piece) energy += static_cast<double>(x) * x;
    if (energy < 0.1 * mean_chunk_energy) continue;  // a pause: nothing to match
    // The piece starts at start in the reference, so its lag range is extended by that much.
    // Subtracting it again gives the delay: a piece from 48000 found at 50400 has a lag of 2400
    // samples, or 50 ms. A piece found early gives a negative lag.
    Correlation c = best_correlation(piece, recorded, max_lag + static_cast<long>(start));
    peaks.push_back(c.peak);
    lags.push_back(c.lag - static_cast<long>(start));
  }
  // Counts only the chunks compared, not the skipped pauses; the fraction below uses the same
  // base.
  result.chunks = peaks.size();
  if (peaks.empty()) return result;
  size_t above = static_cast<size_t>(std::count_if(peaks.begin(), peaks.end(), [](double p) { return p >= 0.9; }));
  result.fraction_above_0_9 = static_cast<double>(above) / static_cast<double>(peaks.size());
  std::vector<double> sorted_peaks = peaks;
  std::nth_element(sorted_peaks.begin(), sorted_peaks.begin() + static_cast<long>(sorted_peaks.size() / 2),
                   sorted_peaks.end());
  result.median_peak = sorted_peaks[sorted_peaks.size() / 2];
  std::vector<long> sorted_lags = lags;
  std::nth_element(sorted_lags.begin(), sorted_lags.begin() + static_cast<long>(sorted_lags.size() / 2),
                   sorted_lags.end());
  // A median ignores a few chunks matched at a wrong place. It is taken apart from the median
  // peak, so the two may come from different chunks.
  result.median_lag = sorted_lags[sorted_lags.size() / 2];
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-pulse-test.XXXXXX").string();
  // mkdtemp replaces the X's in place, so the pattern holds the real name afterwards. On failure
  // path_ stays empty, and the destructor then removes nothing.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace quorvane::testing

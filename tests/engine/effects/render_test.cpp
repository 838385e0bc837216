// The offline renderer as a program: real files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "signals.hpp"

namespace {

namespace fs = std::filesystem;

// The defaults describe a mono 48000 Hz file of 16-bit PCM, so a test names just the field it
// wants to be different. Designated initializers need the declared order: `.format` has to come
// before `.bits`.
struct WavSpec {
  uint16_t format = 1;  // 1 PCM, 3 float
  uint16_t channels = 1;
  uint32_t rate = 48000;
  uint16_t bits = 16;
};

// Copies the value's bytes in the machine's own order. WAV fields are little-endian, so the
// headers built here are right on a little-endian host.
void put16(std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
void put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

std::string wav_bytes(const WavSpec& spec, const std::string& data) {
  std::string s = "RIFF";
  put32(s, static_cast<uint32_t>(4 + 8 + 16 + 8 + data.size()));
  s += "WAVE";
  s += "LIST";  // a chunk before the format, as many tools write
  // The odd length is deliberate: it makes a reader deal with the padding rule for chunks.
  put32(s, 3);
  s += "abc";
  // The pad byte is not counted in the chunk's size of 3, but it must be there because RIFF chunks
  // start at even offsets. A reader that moves on by 3 instead of 4 lands one byte before "fmt ".
  s += '\0';
  s += "fmt ";
  put32(s, 16);
  put16(s, spec.format);
  put16(s, spec.channels);
  put32(s, spec.rate);
  // Bytes per second, then bytes per frame. The defaults give 48000 * 1 * 16 / 8 = 96000 and 1 *
  // 16 / 8 = 2.
  put32(s, spec.rate * spec.channels * spec.bits / 8);
  put16(s, static_cast<uint16_t>(spec.channels * spec.bits / 8));
  put16(s, spec.bits);
  s += "data";
  put32(s, static_cast<uint32_t>(data.size()));
  return s + data;
}

// The explicit length matters: samples contain zero bytes, which would end a string built from the
// pointer alone.
std::string pcm16(const std::vector<int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}
std::string float32(const std::vector<float>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
}

// Reads back a file the renderer wrote: format 3, mono, 48000 Hz, 32 bits.
std::vector<float> read_output(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // Finds the chunks by their tags, so other chunks may stand between them. The fields are counted
  // from the tag: 4 bytes of tag and 4 of size put the format at +8, the channels at +10 and the
  // rate at +12. The byte rate and frame size fill +16 to +21, which leaves the bits at +22.
  const auto fmt = bytes.find("fmt ");
  const auto data = bytes.find("data");
  EXPECT_NE(fmt, std::string::npos);
  EXPECT_NE(data, std::string::npos);
  uint16_t format, channels, bits;
  uint32_t rate, size;
  std::memcpy(&format, bytes.data() + fmt + 8, 2);
  std::memcpy(&channels, bytes.data() + fmt + 10, 2);
  std::memcpy(&rate, bytes.data() + fmt + 12, 4);
  std::memcpy(&bits, bytes.data() + fmt + 22, 2);
  std::memcpy(&size, bytes.data() + data + 4, 4);
  EXPECT_EQ(format, 3);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(bits, 32);
  // The data chunk has to be the last one and its size has to reach exactly to the end of the
  // file, so neither a stale size nor trailing bytes get through.
  EXPECT_EQ(data + 8 + size, bytes.size());
  std::vector<float> samples(size / 4);
  std::memcpy(samples.data(), bytes.data() + data + 8, size);
  return samples;
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders. Process ids are reused, so a folder left by an earlier run is cleared first.
    dir_ = fs::temp_directory_path() / ("quorvane-render-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the renderer is started.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  struct Result {
    int status;
    std::string stderr_text;
  };
  // Runs the renderer through the shell and waits for it. `args` goes into the command as it is,
  // so paths have to come from at(), which quotes them. Each call overwrites stderr.txt, and the
  // text returned belongs to this run alone.
  Result render(const std::string& args) {
    const auto err = dir_ / "stderr.txt";
    const std::string command =
        std::string("'") + RENDER_PROGRAM + "' " + args + " 2> '" + err.string() + "' >/dev/null";
    const int raw = std::system(command.c_str());
    std::ifstream in(err);
    // The raw value from system() is a wait status and has to be unpacked. A shell that did not
    // exit normally gives -1, which matches neither of the statuses the tests expect, 0 and 2.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string((std::istreambuf_iterator<char>(in)), {})};
  }
  std::string at(const std::string& name) { return "'" + (dir_ / name).string() + "'"; }

  fs::path dir_;
};

TEST_F(RenderTest, PassthroughOfSixteenBitInputIsPaddedToWholeBlocks) {
  std::vector<int16_t> samples(1000);
  // A ramp in steps of 37 from the lowest 16-bit value: i = 0 gives -32768 and i = 999 gives 36963
  // - 32768 = 4195. The subtraction wraps in size_t, and the cast brings it back to the signed
  // value.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 37 % 65536 - 32768);
  write("in.wav", wav_bytes({}, pcm16(samples)));
  const auto result = render("passthrough " + at("in.wav") + " " + at("out.wav"));
  ASSERT_EQ(result.status, 0) << result.stderr_text;
  EXPECT_EQ(result.stderr_text, "");
  const auto out = read_output(dir_ / "out.wav");
  // 1000 samples need three blocks of 480, which makes 1440.
  ASSERT_EQ(out.size(), 1440u);
  // Exact comparison works because dividing a 16-bit integer by a power of two loses nothing in a
  // float. The lowest sample becomes exactly -1.
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(out[i], samples[i] / 32768.0f) << i;
  for (size_t i = samples.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
  // No temporary file may stay beside the result after a successful run.
  EXPECT_FALSE(fs::exists(dir_ / "out.wav.tmp"));
}

TEST_F(RenderTest, HardClipOfFloatInputUsesItsFixedThreshold) {
  const std::vector<float> samples = {0.3f, -0.3f, 0.01f, 1.0f};
  write("in.wav", wav_bytes({.format = 3, .bits = 32}, float32(samples)));
  const auto result = render("test-hard-clip " + at("in.wav") + " " + at("out.wav"));
  ASSERT_EQ(result.status, 0) << result.stderr_text;
  const auto out = read_output(dir_ / "out.wav");
  // Even four samples fill one whole block of 480.
  ASSERT_EQ(out.size(), 480u);
  EXPECT_EQ(out[0], 0.05f);
  EXPECT_EQ(out[1], -0.05f);
  EXPECT_EQ(out[2], 0.01f);
  EXPECT_EQ(out[3], 0.05f);
}

TEST_F(RenderTest, EveryKindRendersWithAndWithoutTheNoiseSuppressor) {
  // 48000 samples are exactly 100 blocks, so no padding is added and the output must be as long as
  // the input.
  const auto noise = quorvane::testing::white_noise(0.01, 48000);
  write("in.wav", wav_bytes({.format = 3, .bits = 32}, float32(noise)));
  for (const char* kind : {"passthrough", "pilot-radio", "telephone", "megaphone", "robot", "clean-studio-mic",
                           "podcast-voice", "reverb", "demon", "autotune"}) {
    for (const char* level : {"0", "2"}) {
      const auto result =
          render(std::string(kind) + " " + at("in.wav") + " " + at("out.wav") + " --noise-level " + level);
      ASSERT_EQ(result.status, 0) << kind << ": " << result.stderr_text;
      EXPECT_EQ(read_output(dir_ / "out.wav").size(), 48000u) << kind;
    }
  }
  // At level 2 steady noise is cut to silence once the suppressor has learned it.
  ASSERT_EQ(render("passthrough " + at("in.wav") + " " + at("out.wav") + " --noise-level 2").status, 0);
  const auto out = read_output(dir_ / "out.wav");
  // Skips the first half second, while the suppressor is still learning. An RMS of exactly 0 means
  // that every remaining sample is zero, not just quiet.
  EXPECT_EQ(quorvane::testing::rms(std::span<const float>(out).subspan(24000)), 0.0);
}

TEST_F(RenderTest, BadInputExitsWithStatusTwoAndOneLine) {
  write("ok.wav", wav_bytes({}, pcm16({1, 2, 3})));
  write("text.wav", "this is not audio at all");
  write("empty.wav", "");
  write("rate.wav", wav_bytes({.rate = 44100}, pcm16({1, 2, 3})));
  write("stereo.wav", wav_bytes({.channels = 2}, pcm16({1, 2, 3, 4})));
  // Nine bytes are three whole 24-bit samples, and the 16 bytes below are two 64-bit ones, so the
  // sample format is what is wrong with these files and not a truncated sample.
  write("pcm24.wav", wav_bytes({.bits = 24}, std::string(9, '\0')));
  write("float64.wav", wav_bytes({.format = 3, .bits = 64}, std::string(16, '\0')));
  std::string no_data = wav_bytes({}, "");
  // With no samples, the last 8 bytes are the "data" tag and its size of zero.
  no_data.resize(no_data.size() - 8);  // format chunk only
  write("nodata.wav", no_data);

  const struct {
    std::string args;
    std::string mentions;
  } cases[] = {
      {"demon " + at("missing.wav") + " " + at("out.wav"), "No such file"},
      {"demon " + at("text.wav") + " " + at("out.wav"), "not a WAV file"},
      {"demon " + at("empty.wav") + " " + at("out.wav"), "not a WAV file"},
      {"demon " + at("nodata.wav") + " " + at("out.wav"), "not a WAV file"},
      {"demon " + at("rate.wav") + " " + at("out.wav"), "44100 Hz"},
      {"demon " + at("stereo.wav") + " " + at("out.wav"), "2 channels"},
      {"demon " + at("pcm24.wav") + " " + at("out.wav"), "16-bit PCM or 32-bit float"},
      {"demon " + at("float64.wav") + " " + at("out.wav"), "16-bit PCM or 32-bit float"},
      {"whisper " + at("ok.wav") + " " + at("out.wav"), "unknown kind \"whisper\""},
      {"rvc " + at("ok.wav") + " " + at("out.wav"), "unknown kind \"rvc\""},
      {"demon " + at("ok.wav") + " " + at("out.wav") + " --noise-level 3", "--noise-level"},
      {"demon " + at("ok.wav") + " " + at("out.wav") + " --noise-level -1", "--noise-level"},
      {"demon " + at("ok.wav") + " " + at("out.wav") + " --noise-level", "--noise-level"},
      {"demon " + at("ok.wav"), "usage"},
      {"", "usage"},
  };
  for (const auto& c : cases) {
    const auto result = render(c.args);
    EXPECT_EQ(result.status, 2) << c.args;
    EXPECT_NE(result.stderr_text.find(c.mentions), std::string::npos) << c.args << " -> " << result.stderr_text;
    // This has to come before the newline check. For an empty text find() gives npos and size() -
    // 1 wraps round to the same value, so that check would pass.
    ASSERT_FALSE(result.stderr_text.empty());
    // The first newline is also the last character, so the message is exactly one finished line.
    EXPECT_EQ(result.stderr_text.find('\n'), result.stderr_text.size() - 1) << result.stderr_text;
    // The cases share one folder, so an output file left by one of them also fails those after it.
    EXPECT_FALSE(fs::exists(dir_ / "out.wav")) << c.args;
  }
}

}  // namespace

#pragma once
// Test audio made at test time: espeak-ng speech and sox pink noise, as mono
// 48 kHz floats (full scale +-1.0). Each helper returns an empty vector when
// the tools are missing or fail.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvane::testing {

// A scratch folder removed with the object.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag)
      : path_(std::filesystem::temp_directory_path() / ("quorvane-" + tag + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<float> read_f32(const std::filesystem::path& raw) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(raw, ec);
  if (ec) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> samples(bytes / sizeof(float));
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  return samples;
}

// `text` is SSML when it starts with "<speak>" (so it may hold <break/>s).
// `name` names the files inside `dir`; sox resamples to 48 kHz and lowers the
// level by 3 dB so the resampler cannot clip.
inline std::vector<float> speak(const std::filesystem::path& dir, const std::string& name, const std::string& voice,
                                const std::string& text) {
  const auto txt = dir / (name + ".txt");
  const auto wav = dir / (name + ".wav");
  const auto raw = dir / (name + ".f32");
  std::ofstream(txt) << text;  // from a file: the text may hold quotes
  const std::string ssml = text.starts_with("<speak>") ? "-m " : "";
  const std::string speak =
      "espeak-ng " + ssml + "-v '" + voice + "' -f '" + txt.string() + "' -w '" + wav.string() + "'";
  const std::string convert = "sox '" + wav.string() + "' -r 48000 -c 1 -t f32 '" + raw.string() + "' vol -3dB";
  if (std::system(speak.c_str()) != 0 || std::system(convert.c_str()) != 0) return {};
  return read_f32(raw);
}

// Pink noise of about 0.2 RMS; sox's repeatable mode makes it the same on
// every run.
inline std::vector<float> pink_noise(const std::filesystem::path& dir, double seconds) {
  const auto raw = dir / "pink.f32";
  const std::string make =
      "sox -R -n -r 48000 -c 1 -t f32 '" + raw.string() + "' synth " + std::to_string(seconds) + " pinknoise";
  if (std::system(make.c_str()) != 0) return {};
  return read_f32(raw);
}

}  // namespace quorvane::testing

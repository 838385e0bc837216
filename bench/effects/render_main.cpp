// Offline renderer: runs a built-in voice over a mono 48 kHz WAV file the way
// the engine does (480-sample blocks, the last one zero-padded, the local
// noise suppressor in front at noise levels 1 and 2) and writes the result as
// a mono 48 kHz 32-bit float WAV.
//
//   render KIND INPUT.wav OUTPUT.wav [--noise-level N]
//
// Bad input exits with status 2 and one line on standard error.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diag.hpp"
#include "engine/audio/effects/builtin_effects.hpp"
#include "engine/audio/local_denoiser.hpp"
#include "engine/audio/transform.hpp"
#include "platform/dsp/webrtc_noise_suppressor.hpp"
#include "wav_file.hpp"

namespace {

using namespace quorvane;

constexpr int kBadInput = 2;
constexpr int kWriteFailed = 1;
constexpr std::string_view kUsage = "usage: render KIND INPUT.wav OUTPUT.wav [--noise-level 0|1|2]";
constexpr std::string_view kKinds =
    "passthrough, test-hard-clip, pilot-radio, telephone, megaphone, robot, clean-studio-mic, podcast-voice, reverb, "
    "demon, autotune";

// Prints the line and hands back the exit status, so that main can report and leave in a single
// return statement.
int bad_input(std::string_view text) {
  diag::linef("render: {}", text);
  return kBadInput;
}

struct Options {
  std::string kind;
  std::string input;
  std::string output;
  int noise_level = 0;
};

// Matches the three spellings exactly. Text such as "01", "3" or an empty string gives nullopt,
// which main turns into an error.
std::optional<int> parse_noise_level(std::string_view text) {
  if (text == "0") return 0;
  if (text == "1") return 1;
  if (text == "2") return 2;
  return std::nullopt;
}

// The block count is rounded up, so the output can be longer than the input: with 480-sample
// blocks, 1000 samples become 3 blocks and 1440 samples come back. Empty input gives zero blocks
// and an empty result.
std::vector<float> render(engine::Transform& transform, std::span<const float> input, int noise_level) {
  const size_t block = engine::kBlockSize;
  const size_t blocks = (input.size() + block - 1) / block;
  std::vector<float> padded(blocks * block, 0.0f);
  std::copy(input.begin(), input.end(), padded.begin());
  std::vector<float> output(padded.size(), 0.0f);
  std::optional<engine::LocalDenoiser> denoiser;
  // One suppressor serves the whole file, since it may carry state from block to block. At level 0
  // none is created and the blocks go straight to the transform.
  if (noise_level != 0) denoiser.emplace(platform::make_webrtc_noise_suppressor());
  std::vector<float> denoised(block);
  for (size_t b = 0; b < blocks; ++b) {
    auto in = std::span<const float>(padded).subspan(b * block, block);
    if (denoiser) {
      const float probability = denoiser->process(in, denoised);
      // Level 1 keeps the denoised audio whatever the probability, while level 2 silences a block
      // below 0.5; exactly 0.5 passes. The silent block still goes through the transform below, so
      // an effect with a tail can ring out.
      if (noise_level == 2 && probability < 0.5f) std::fill(denoised.begin(), denoised.end(), 0.0f);
      in = denoised;
    }
    transform.process(in, std::span<float>(output).subspan(b * block, block));
  }
  return output;
}

}  // namespace

int main(int argc, char** argv) {
  // The views point into argv, which outlives them.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  Options options;
  std::vector<std::string_view> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--noise-level") {
      if (i + 1 >= args.size()) return bad_input("--noise-level needs a value (0, 1 or 2)");
      // Advancing the index consumes the value, so it is not taken for a positional argument on
      // the next turn. If the option is repeated, the last value wins.
      const auto level = parse_noise_level(args[++i]);
      if (!level) return bad_input(fmt::format("--noise-level must be 0, 1 or 2, not \"{}\"", args[i]));
      options.noise_level = *level;
    } else if (args[i].starts_with("--")) {
      return bad_input(fmt::format("unknown option \"{}\"; {}", args[i], kUsage));
    } else {
      positional.push_back(args[i]);
    }
  }
  // Counted after the loop, so the option may stand before, between or after the three names.
  if (positional.size() != 3) return bad_input(kUsage);
  options.kind = positional[0];
  options.input = positional[1];
  options.output = positional[2];

  // The kind is settled before the input is read, so a mistyped name fails without loading a file.
  const auto kind = engine::builtin_kind_from_spec_name(options.kind);
  if (!kind) return bad_input(fmt::format("unknown kind \"{}\"; expected one of {}", options.kind, kKinds));
  auto transform = engine::make_builtin_effect(*kind);
  // A name can be known and still yield no effect, so the pointer is checked before render
  // dereferences it.
  if (!transform) return bad_input(fmt::format("\"{}\" is not a built-in kind", options.kind));

  const auto input = bench::read_mono_wav(options.input);
  if (!input) return bad_input(input.error().text);

  const auto output = render(*transform, *input, options.noise_level);
  // A failed write has its own status, 1, which lets a script tell it from bad arguments or bad
  // input.
  if (const auto written = bench::write_float_wav(options.output, output); !written) {
    diag::linef("render: {}", written.error().text);
    return kWriteFailed;
  }
  return 0;
}

/*
 * Maps a transform kind to a newly allocated effect object that the caller owns. The two simplest
 * effects, a plain copy and a hard clipper, are defined here, and the rest come from the included
 * headers. The choice is made once by a visit over the kind, after which the caller works only
 * through the Transform interface.
 */
#include "engine/audio/effects/builtin_effects.hpp"

#include <algorithm>
#include <cmath>

#include "engine/audio/effects/pitch_effects.hpp"
#include "engine/audio/effects/radio_effects.hpp"
#include "engine/audio/effects/reverb_effect.hpp"
#include "engine/audio/effects/robot_effect.hpp"
#include "engine/audio/effects/studio_effects.hpp"

namespace quorvane::engine {
namespace {

// Merges several lambdas into one callable by inheriting each one's call operator. The using
// declaration is needed because, without it, operators from different bases would be ambiguous and
// overload resolution could not choose between them.
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

// Transform thread: both process() are real-time safe.
class PassthroughEffect final : public Transform {
 public:
  // The transform thread always passes equal lengths; a shorter input is never read past its end.
  void process(std::span<const float> input, std::span<float> output) override {
    // Copies the shorter of the two lengths; output samples past the end of the input keep their
    // previous contents.
    std::copy_n(input.begin(), std::min(input.size(), output.size()), output.begin());
  }
};

// Limits each sample to plus or minus the threshold. It carries nothing from sample to sample, so
// how the audio is split into blocks does not change the result.
class TestHardClipEffect final : public Transform {
 public:
  explicit TestHardClipEffect(float threshold) : threshold_(threshold) {}
  void process(std::span<const float> input, std::span<float> output) override {
    // min(t, max(-t, x)); fmax/fmin ignore NaN the way min/max on floats do: NaN maps to -threshold.
    const size_t n = std::min(input.size(), output.size());
    // With a threshold of 0.5, an input of 0.8 gives 0.5, -0.8 gives -0.5 and 0.3 passes
    // unchanged.
    for (size_t i = 0; i < n; ++i) output[i] = std::fmin(threshold_, std::fmax(-threshold_, input[i]));
  }

 private:
  float threshold_;
};

}  // namespace

std::unique_ptr<Transform> make_builtin_effect(const TransformKind& kind) {
  using namespace effects;
  // A lambda naming the exact kind beats the generic one, because a non-template wins over an
  // equally good template. A kind without its own lambda therefore still compiles and yields null.
  // The explicit return types matter: std::visit requires the same result type from each
  // alternative, and the make_unique calls alone would differ.
  return std::visit(
      overloaded{
          [](const kind::Passthrough&) -> std::unique_ptr<Transform> { return std::make_unique<PassthroughEffect>(); },
          [](const kind::TestHardClip& k) -> std::unique_ptr<Transform> {
            return std::make_unique<TestHardClipEffect>(k.threshold);
          },
          [](const kind::PilotRadio&) -> std::unique_ptr<Transform> { return std::make_unique<PilotRadioEffect>(); },
          [](const kind::Telephone&) -> std::unique_ptr<Transform> { return std::make_unique<TelephoneEffect>(); },
          [](const kind::Megaphone&) -> std::unique_ptr<Transform> { return std::make_unique<MegaphoneEffect>(); },
          [](const kind::Robot&) -> std::unique_ptr<Transform> { return std::make_unique<RobotEffect>(); },
          [](const kind::CleanStudioMic&) -> std::unique_ptr<Transform> {
            return std::make_unique<CleanStudioMicEffect>();
          },
          [](const kind::PodcastVoice&) -> std::unique_ptr<Transform> {
            return std::make_unique<PodcastVoiceEffect>();
          },
          [](const kind::Reverb&) -> std::unique_ptr<Transform> { return std::make_unique<ReverbEffect>(); },
          [](const kind::Demon&) -> std::unique_ptr<Transform> { return std::make_unique<DemonEffect>(); },
          [](const kind::Autotune&) -> std::unique_ptr<Transform> { return std::make_unique<AutotuneEffect>(); },
          // The sidecar kinds are built by the sidecar client.
          [](const auto&) -> std::unique_ptr<Transform> { return nullptr; },
      },
      kind);
}

}  // namespace quorvane::engine

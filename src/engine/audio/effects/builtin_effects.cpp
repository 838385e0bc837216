#include "engine/audio/effects/builtin_effects.hpp"

#include <cmath>

namespace quorvane::engine {
namespace {

class PassthroughEffect final : public Transform {
 public:
  void process(std::span<const float> input, std::span<float> output) override {
    for (size_t i = 0; i < output.size(); ++i) output[i] = input[i];
  }
};

class TestHardClipEffect final : public Transform {
 public:
  explicit TestHardClipEffect(float threshold) : threshold_(threshold) {}
  void process(std::span<const float> input, std::span<float> output) override {
    // fmin/fmax ignore NaN the way min/max on floats do: NaN maps to -threshold.
    for (size_t i = 0; i < output.size(); ++i) output[i] = std::fmax(-threshold_, std::fmin(input[i], threshold_));
  }

 private:
  float threshold_;
};

}  // namespace

std::unique_ptr<Transform> make_builtin_effect(const TransformKind& kind) {
  if (std::holds_alternative<kind::Passthrough>(kind)) return std::make_unique<PassthroughEffect>();
  if (const auto* clip = std::get_if<kind::TestHardClip>(&kind)) return std::make_unique<TestHardClipEffect>(clip->threshold);
  return nullptr;
}

}  // namespace quorvane::engine

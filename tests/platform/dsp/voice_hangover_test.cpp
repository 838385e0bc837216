#include "platform/dsp/voice_hangover.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane::platform {
namespace {

struct Frame {
  float onset;
  bool voiced;
  float probability;  // expected
};

// Onset threshold 0.25, hang-over 4 frames; the transform thread silences a
// frame below 0.5.
TEST(VoiceHangover, StartsOnOnsetHoldsWhileVoicedAndHangsOverBeforeFalling) {
  const struct {
    const char* what;
    std::vector<Frame> frames;
  } cases[] = {
      {"weak evidence alone never starts voice",
       {{0.0f, true, 0.0f}, {0.1f, true, 0.2f}, {0.2f, true, 0.4f}, {0.0f, false, 0.0f}}},
      {"an onset at the threshold starts voice in its own frame",
       {{0.1f, false, 0.2f}, {0.25f, false, 1.0f}}},
      {"voiced frames hold voice; the hang-over then steps down to exactly 0.5 and falls",
       {{0.9f, true, 1.0f},
        {0.0f, true, 1.0f},
        {0.0f, true, 1.0f},
        {0.0f, false, 0.875f},
        {0.0f, false, 0.75f},
        {0.0f, false, 0.625f},
        {0.0f, false, 0.5f},
        {0.0f, false, 0.0f},
        {0.0f, true, 0.0f}}},
      {"voiced evidence inside the hang-over restores it",
       {{1.0f, false, 1.0f}, {0.0f, false, 0.875f}, {0.0f, false, 0.75f}, {0.0f, true, 1.0f}, {0.0f, false, 0.875f}}},
      {"an onset inside the hang-over restores it",
       {{1.0f, false, 1.0f}, {0.0f, false, 0.875f}, {0.3f, false, 1.0f}}},
      {"out-of-range onsets are clamped",
       {{-3.0f, true, 0.0f}, {7.0f, false, 1.0f}}},
  };
  for (const auto& c : cases) {
    VoiceHangover voice(0.25f, 4);
    for (size_t i = 0; i < c.frames.size(); ++i)
      EXPECT_FLOAT_EQ(voice.update(c.frames[i].onset, c.frames[i].voiced), c.frames[i].probability)
          << c.what << ", frame " << i;
  }
}

}  // namespace
}  // namespace quorvane::platform

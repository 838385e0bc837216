/*
 * Drives the hang-over frame by frame and compares the probability that each update returns. A
 * voice frame gives 1.0, the frames held after it step down evenly to 0.5, and beyond them the
 * score is returned, kept below 0.5. An answer depends on the frames before it, so each case uses
 * a new object and the order of its frames matters.
 */
#include "platform/dsp/voice_hangover.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane::platform {
namespace {

// One update: the two flags and the score go in, and the probability must come out.
struct Frame {
  bool voice;
  bool talker;
  float score;
  float probability;  // expected
};

// Short hang-over 4 frames, long one 8 after 2 talker frames in a stretch;
// the transform thread silences a frame below 0.5.
TEST(VoiceHangover, HoldsShortAfterVoiceAndLongAfterTheTalker) {
  // A held frame gives 0.5 + 0.5 * left / length, so the first after voice in the short hang-over
  // is 0.5 + 0.5 * 3 / 4 = 0.875. A plain voice frame inside the long one returns 1.0 but still
  // uses up a step, which is why the sequence there goes from 7/8 to 5/8.
  const struct {
    const char* what;
    std::vector<Frame> frames;
  } cases[] = {
      {"without voice the score is reported, clamped below 0.5",
       {{false, false, 0.2f, 0.2f}, {false, false, 0.7f, 0.49f}, {false, false, -1.0f, 0.0f}}},
      {"voice passes at once; the short hang-over steps down to exactly 0.5 and falls",
       {{true, false, 0.0f, 1.0f},
        {false, false, 0.0f, 0.875f},
        {false, false, 0.0f, 0.75f},
        {false, false, 0.0f, 0.625f},
        {false, false, 0.0f, 0.5f},
        {false, false, 0.3f, 0.3f}}},
      {"voice inside the hang-over restores it",
       {{true, false, 0.0f, 1.0f},
        {false, false, 0.0f, 0.875f},
        {true, false, 0.0f, 1.0f},
        {false, false, 0.0f, 0.875f}}},
      {"one talker frame is not enough for the long hang-over",
       {{true, true, 0.0f, 1.0f}, {false, false, 0.0f, 0.875f}}},
      {"two talker frames in one stretch, even apart, earn the long one",
       {{true, true, 0.0f, 1.0f},
        {true, false, 0.0f, 1.0f},
        {true, true, 0.0f, 1.0f},
        {false, false, 0.0f, 0.5f + 0.5f * 7 / 8},
        {false, false, 0.0f, 0.5f + 0.5f * 6 / 8},
        {false, false, 0.0f, 0.5f + 0.5f * 5 / 8},
        {false, false, 0.0f, 0.5f + 0.5f * 4 / 8},
        {false, false, 0.0f, 0.5f + 0.5f * 3 / 8},
        {false, false, 0.0f, 0.5f + 0.5f * 2 / 8},
        {false, false, 0.0f, 0.5f + 0.5f * 1 / 8},
        {false, false, 0.0f, 0.5f},
        {false, false, 0.0f, 0.0f}}},
      {"a later voice frame does not cut the long hang-over short",
       {{true, true, 0.0f, 1.0f},
        {true, true, 0.0f, 1.0f},
        {false, false, 0.0f, 0.5f + 0.5f * 7 / 8},
        {true, false, 0.0f, 1.0f},
        {false, false, 0.0f, 0.5f + 0.5f * 5 / 8}}},
      {"the talker count starts again after silence",
       {{true, true, 0.0f, 1.0f},
        {false, false, 0.0f, 0.875f},
        {false, false, 0.0f, 0.75f},
        {false, false, 0.0f, 0.625f},
        {false, false, 0.0f, 0.5f},
        {false, false, 0.0f, 0.0f},
        {true, true, 0.0f, 1.0f},
        {false, false, 0.0f, 0.875f}}},
  };
  for (const auto& c : cases) {
    VoiceHangover hangover(4, 8, 2);
    for (size_t i = 0; i < c.frames.size(); ++i)
      EXPECT_FLOAT_EQ(hangover.update(c.frames[i].voice, c.frames[i].talker, c.frames[i].score),
                      c.frames[i].probability)
          << c.what << ", frame " << i;
  }
}

TEST(VoiceHangover, AHeldBackTalkerFrameCountsOnlyIfVoiceFollowsAtOnce) {
  // Short hang-over 4, long one 8 after 2 talker frames: a held-back frame
  // and one talker frame after it earn the long one.
  const struct {
    const char* what;
    bool voice_next;
    float after;  // the frame after the talker frame that follows
  } cases[] = {
      {"voice follows at once", true, 0.5f + 0.5f * 7 / 8},
      {"a silent frame between", false, 0.875f},
  };
  for (const auto& c : cases) {
    VoiceHangover hangover(4, 8, 2);
    // This frame is first judged as silent; the next call counts it as a talker frame after the
    // fact.
    EXPECT_LT(hangover.update(false, false, 0.0f), 0.5f) << c.what;
    hangover.count_talker_frame();
    // The silent frame drops the count, so the talker frame after it is only the first of two and
    // earns the short hang-over.
    if (!c.voice_next) hangover.update(false, false, 0.0f);
    EXPECT_EQ(hangover.update(true, true, 0.0f), 1.0f) << c.what;
    EXPECT_FLOAT_EQ(hangover.update(false, false, 0.0f), c.after) << c.what;
  }
}

// No frame here is a talker frame, so the short hang-over of 2 applies.
TEST(VoiceHangover, InVoiceLastsThroughTheHangOverOnly) {
  VoiceHangover hangover(2, 4, 1);
  EXPECT_FALSE(hangover.in_voice());
  hangover.update(true, false, 0.0f);
  EXPECT_TRUE(hangover.in_voice());
  hangover.update(false, false, 0.0f);  // 0.75
  EXPECT_TRUE(hangover.in_voice());
  // The last held frame still returns 0.5, yet in_voice() is already false after it, because no
  // held frame is left.
  hangover.update(false, false, 0.0f);  // 0.5, the last frame of the hang-over
  EXPECT_FALSE(hangover.in_voice());
}

}  // namespace
}  // namespace quorvane::platform

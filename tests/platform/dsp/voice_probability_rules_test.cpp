// VoiceProbability on scripted frames: what the suppressor's indicator, the
// voice detector and the frame's levels add up to, in steady noise and in
// chatter. The real library on real speech is in voice_probability_test.cpp.
#include "platform/dsp/voice_probability.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane::platform {
namespace {

constexpr VoiceFrame kTalker{1.0f, true, 74.0f, 58.0f};        // surely the talker
constexpr VoiceFrame kQuietWord{0.9f, true, 40.0f, 25.0f};     // 34 dB below the talker
constexpr VoiceFrame kChatter{0.6f, true, 56.0f, 40.0f};       // voices 18 dB below the talker
constexpr VoiceFrame kChatterLull{0.1f, true, 54.0f, 38.0f};
constexpr VoiceFrame kHiss{0.1f, false, 45.0f, 40.0f};

// Feeds `frames` `times` times; returns the probabilities.
std::vector<float> feed(VoiceProbability& voice, const VoiceFrame& frame, int times) {
  std::vector<float> out;
  out.reserve(static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out.push_back(voice.update(frame));
  return out;
}

// Chatter alternating louder and quieter frames, the detector always on.
void chatter_for(VoiceProbability& voice, int frames, std::vector<float>* out = nullptr) {
  for (int i = 0; i < frames; ++i) {
    const float p = voice.update(i % 3 == 0 ? kChatterLull : kChatter);
    if (out != nullptr) out->push_back(p);
  }
}

int count_passing(const std::vector<float>& ps) {
  int n = 0;
  for (float p : ps) n += p >= 0.5f;
  return n;
}

// A gate that has heard the room's hiss for half a second, then the talker.
VoiceProbability after_talker() {
  VoiceProbability voice;
  feed(voice, kHiss, 50);
  feed(voice, kTalker, 10);
  return voice;
}

TEST(VoiceProbability, InSteadyNoiseAnyLevelOfVoicePasses) {
  VoiceProbability voice = after_talker();
  // Hiss with the detector's false alarms in runs of 20 frames: no chatter.
  for (int i = 0; i < 600; ++i) {
    VoiceFrame f = kHiss;
    f.detected = (i / 20) % 2 == 1;
    const float p = voice.update(f);
    if (i >= 10) {
      ASSERT_LT(p, 0.5f) << "hiss frame " << i << " outside the hang-over";
    }
  }
  // A word 34 dB below the talker's level starts voice on the indicator.
  EXPECT_EQ(voice.update(kQuietWord), 1.0f);
}

TEST(VoiceProbability, ATalkerAlreadySpeakingWhenTheGateStartsIsHeardAfterTheirFirstPause) {
  // The gate takes what it hears first for the background.
  VoiceProbability voice;
  EXPECT_EQ(count_passing(feed(voice, kTalker, 100)), 0);
  feed(voice, kHiss, 30);
  EXPECT_EQ(count_passing(feed(voice, kTalker, 10)), 10);
}

TEST(VoiceProbability, BeforeTheTalkerIsHeardVoiceMustStandOutOfTheBackgroundsSwings) {
  // The indicator fires; what counts is how far the frame stands above a
  // background that is steady or swings by 3 dB either way (mean 45 dB).
  const struct {
    const char* what;
    bool swinging;
    float level_db;
    bool passes;
  } cases[] = {
      {"5 dB above a steady background", false, 50.0f, true},
      {"3 dB above a steady background", false, 48.0f, false},
      {"5 dB above a swinging background", true, 50.0f, false},
      {"9 dB above a swinging background", true, 54.0f, true},
  };
  for (const auto& c : cases) {
    VoiceProbability voice;
    for (int i = 0; i < 100; ++i) {
      const float level = c.swinging ? (i % 2 == 0 ? 42.0f : 48.0f) : 45.0f;
      voice.update({0.1f, false, level, 40.0f});
    }
    EXPECT_EQ(voice.update({0.9f, true, c.level_db, 40.0f}) >= 0.5f, c.passes) << c.what;
  }
}

TEST(VoiceProbability, InSteadyNoiseARiseInLevelStartsVoice) {
  // A word under the noise: the indicator stays low, the detector fires, the
  // level stands above the hiss.
  const struct {
    const char* what;
    int hiss_frames;  // heard before the word
    VoiceFrame frame;
    int frames;
    bool last_passes;
  } cases[] = {
      {"three frames 4 dB above the hiss", 100, {0.1f, true, 49.0f, 40.0f}, 3, true},
      {"only two frames", 100, {0.1f, true, 49.0f, 40.0f}, 2, false},
      {"without the detector", 100, {0.1f, false, 49.0f, 40.0f}, 3, false},
      {"1 dB above the hiss", 100, {0.1f, true, 46.0f, 40.0f}, 3, false},
      {"the hiss heard for 100 ms only", 10, {0.1f, true, 49.0f, 40.0f}, 3, false},
      // A fricative under the hiss: level as the hiss, its high band above.
      {"one frame 1 dB above the hiss above 2 kHz", 100, {0.05f, false, 45.0f, 41.0f}, 1, true},
      {"0.5 dB above the hiss above 2 kHz", 100, {0.05f, false, 45.0f, 40.5f}, 1, false},
      {"above 2 kHz, the hiss heard for 100 ms only", 10, {0.05f, false, 45.0f, 41.0f}, 1, false},
  };
  for (const auto& c : cases) {
    VoiceProbability voice;
    feed(voice, kHiss, c.hiss_frames);
    const auto word = feed(voice, c.frame, c.frames);
    for (int i = 0; i + 1 < c.frames; ++i) EXPECT_LT(word[i], 0.5f) << c.what << ", frame " << i;
    EXPECT_EQ(word.back() >= 0.5f, c.last_passes) << c.what;
  }
}

TEST(VoiceProbability, NearTheTalkersLevelTheDetectorStartsVoice) {
  // A loud word that the suppressor's indicator misses (noise as loud as the
  // voice): one frame, after the hang-over of the talker's last word.
  const struct {
    const char* what;
    VoiceFrame frame;
    bool passes;
  } cases[] = {
      {"4 dB below the talker, the detector on", {0.05f, true, 70.0f, 40.0f}, true},
      {"without the detector", {0.05f, false, 70.0f, 40.0f}, false},
      {"8 dB below the talker", {0.05f, true, 66.0f, 40.0f}, false},
  };
  for (const auto& c : cases) {
    VoiceProbability voice = after_talker();
    feed(voice, kHiss, 30);
    EXPECT_EQ(voice.update(c.frame) >= 0.5f, c.passes) << c.what;
  }
  // Before the talker has been heard there is no level of theirs to be near.
  VoiceProbability fresh;
  feed(fresh, kHiss, 50);
  EXPECT_LT(fresh.update({0.05f, true, 70.0f, 40.0f}), 0.5f);
}

TEST(VoiceProbability, TheDetectorAloneKeepsVoiceFor150Milliseconds) {
  // A word's quiet end that only the detector hears: kept.
  VoiceProbability voice = after_talker();
  constexpr VoiceFrame kWordEnd{0.1f, true, 45.0f, 35.0f};
  EXPECT_EQ(count_passing(feed(voice, kWordEnd, 15)), 15);

  // The detector firing on and on after the talker stops: the long
  // hang-over after the talker, then no more than the detector's 150 ms and
  // a short hang-over (well before chatter could be recognised).
  VoiceProbability noisy = after_talker();
  VoiceFrame hiss = kHiss;
  hiss.detected = true;
  const auto after = feed(noisy, hiss, 100);
  for (size_t i = 22; i < after.size(); ++i) ASSERT_LT(after[i], 0.5f) << "hiss frame " << i;
}

TEST(VoiceProbability, ChatterFarBelowTheTalkerIsSilencedOnceRecognised) {
  VoiceProbability voice;
  // Before the talker has been heard, chatter at its own level is where the
  // background is; the talker stands out of it.
  std::vector<float> before;
  chatter_for(voice, 200, &before);
  EXPECT_EQ(count_passing(before), 0);
  EXPECT_EQ(count_passing(feed(voice, kTalker, 10)), 10);

  std::vector<float> during;
  chatter_for(voice, 300, &during);
  // Recognising it takes the long hang-over and a run of the detector (20 +
  // 30 frames); after that nothing passes.
  EXPECT_LE(count_passing(during), 70);
  for (size_t i = 70; i < during.size(); ++i) ASSERT_LT(during[i], 0.5f) << "chatter frame " << i;

  // The talker still passes, and the quiet stretch after their words
  // lasts through the long hang-over.
  EXPECT_EQ(count_passing(feed(voice, kTalker, 5)), 5);
  const auto after = feed(voice, kChatterLull, 25);
  EXPECT_EQ(count_passing(std::vector<float>(after.begin(), after.begin() + 20)), 20);
  EXPECT_LT(after.back(), 0.5f);
}

TEST(VoiceProbability, ChatterThatTheIndicatorTakesForSpeechIsRecognisedSooner) {
  // After the talker's last word: the long hang-over (20 frames), then a
  // run of the detector; 20 frames suffice when the indicator fired on half
  // of them (chatter_for: two frames in three), against 30 otherwise. Then
  // the short hang-over of the last onset (6 frames).
  VoiceProbability voice = after_talker();
  std::vector<float> during;
  chatter_for(voice, 200, &during);
  for (size_t i = 46; i < during.size(); ++i) ASSERT_LT(during[i], 0.5f) << "chatter frame " << i;
}

TEST(VoiceProbability, InChatterALoneOnsetHasNoHangOver) {
  // A peak of the chatter reaching the talker's range for one frame passes
  // alone; two frames in a row are voice, with its hang-over after them.
  constexpr VoiceFrame kNearTalker{0.6f, true, 66.0f, 45.0f};
  const struct {
    int frames;
    int passing_after;  // of the next 5 chatter frames
  } cases[] = {{1, 0}, {2, 5}};
  for (const auto& c : cases) {
    VoiceProbability voice = after_talker();
    chatter_for(voice, 200);
    EXPECT_EQ(count_passing(feed(voice, kNearTalker, c.frames)), c.frames);
    EXPECT_EQ(count_passing(feed(voice, kChatterLull, 5)), c.passing_after) << c.frames << " frames";
  }
}

TEST(VoiceProbability, InChatterAnOnsetCountsNearTheTalkerAboveTheChatterOrShapedAsAFricative) {
  const struct {
    const char* what;
    VoiceFrame frame;
    bool passes;
  } cases[] = {
      {"within 10 dB of the talker", {0.6f, true, 65.0f, 40.0f}, true},
      {"within 10 dB of the talker, the detector on, the indicator not yet", {0.1f, true, 66.0f, 40.0f}, true},
      {"3 dB above the chatter's peak", {0.6f, false, 60.0f, 40.0f}, true},
      {"a fricative: quiet overall, above the chatter above 2 kHz", {0.6f, false, 50.0f, 48.0f}, true},
      // The chatter's high band: 38 to 40 dB, 16 dB under its whole band.
      {"a fricative the indicator misses: 2 dB of its level lie below 2 kHz", {0.05f, false, 48.0f, 46.0f}, true},
      {"as loud above 2 kHz, but voiced: 10 dB more below 2 kHz", {0.05f, false, 56.0f, 46.0f}, false},
      {"shaped as a fricative, but only 3 dB above the chatter above 2 kHz", {0.05f, false, 44.0f, 42.0f}, false},
      {"as loud as the chatter", {0.6f, true, 57.0f, 41.0f}, false},
      {"near the talker but not voice by the indicator", {0.1f, false, 70.0f, 50.0f}, false},
  };
  for (const auto& c : cases) {
    VoiceProbability voice = after_talker();
    chatter_for(voice, 200);
    EXPECT_EQ(voice.update(c.frame) >= 0.5f, c.passes) << c.what;
  }
}

TEST(VoiceProbability, InChatterTheHangOverAfterTheTalkersOwnLevelIsLong) {
  // Three frames start voice in chatter, the first of them alone; then the
  // chatter's lulls, which keep nothing going by themselves.
  const struct {
    const char* what;
    VoiceFrame frame;
    int passing_after;  // of the next 20 lulls
  } cases[] = {
      {"at the talker's level, the lone first frame counted", {0.6f, true, 66.0f, 45.0f}, 20},
      {"at the talker's level above 2 kHz only (a fricative)", {0.6f, true, 52.0f, 50.0f}, 20},
      {"above the chatter's peak, far below the talker", {0.6f, true, 60.0f, 40.0f}, 6},
  };
  for (const auto& c : cases) {
    VoiceProbability voice = after_talker();
    chatter_for(voice, 200);
    EXPECT_EQ(count_passing(feed(voice, c.frame, 3)), 3) << c.what;
    EXPECT_EQ(count_passing(feed(voice, kChatterLull, 20)), c.passing_after) << c.what;
  }
}

TEST(VoiceProbability, ChatterModeEndsWhenTheDetectorFallsQuiet) {
  VoiceProbability voice = after_talker();
  chatter_for(voice, 200);
  ASSERT_LT(voice.update(kQuietWord), 0.5f);  // far below the talker, inside chatter
  feed(voice, kHiss, 150);
  EXPECT_EQ(voice.update(kQuietWord), 1.0f);
}

}  // namespace
}  // namespace quorvane::platform

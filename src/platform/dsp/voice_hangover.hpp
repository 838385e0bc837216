#pragma once
// Turns per-frame voice evidence into the voice probability that the engine
// gates on (a frame below 0.5 is silenced, 0.5 itself passes).
//
// The caller decides, frame by frame, whether the frame carries voice (it
// starts voice, or keeps voice going while in_voice()) and whether it carries
// the talker at their own level (a talker frame is a voice frame too). After
// the last voice frame, voice holds for a short hang-over so word ends
// survive; once a stretch of voice has held a few talker frames, the
// hang-over after its talker frames is long, so the quiet stretches inside a
// phrase survive too.
//
//   voice this frame                     1.0
//   in the hang-over, k frames left      0.5 + 0.5 * k / hang length (the last one is 0.5)
//   not in voice                         the caller's score in [0, 0.49]
//
// Real-time safe: no allocation, constant time.
#include <algorithm>

namespace quorvane::platform {

class VoiceHangover {
 public:
  // short_frames: the hang-over after any voice; long_frames: the one after
  // `talker_frames` talker frames within one stretch of voice.
  VoiceHangover(int short_frames, int long_frames, int talker_frames)
      : short_frames_(std::max(short_frames, 1)),
        long_frames_(std::max(long_frames, short_frames_)),
        talker_frames_(std::max(talker_frames, 1)) {}

  // True while voice or its hang-over lasts: the frames on which weaker
  // evidence may keep voice going.
  bool in_voice() const { return frames_left_ > 0; }

  // A talker frame that the caller holds back from voice until the next
  // frame confirms it: it counts towards the long hang-over if voice starts
  // on the next frame.
  void count_talker_frame() { ++talker_count_; }

  // score: how close a frame without voice came, reported (clamped to
  // [0, 0.49]) when not in voice.
  float update(bool voice, bool talker, float score) {
    voice = voice || talker;
    const bool was_in_voice = in_voice();
    if (was_in_voice) --frames_left_;
    if (!was_in_voice && !voice) talker_count_ = 0;  // a new stretch of voice
    if (talker) ++talker_count_;
    if (talker && talker_count_ >= talker_frames_) {
      frames_left_ = hang_length_ = long_frames_;
    } else if (voice && frames_left_ < short_frames_) {
      frames_left_ = hang_length_ = short_frames_;
    }
    if (voice) return 1.0f;
    if (frames_left_ > 0) return 0.5f + 0.5f * static_cast<float>(frames_left_) / static_cast<float>(hang_length_);
    if (was_in_voice) return 0.5f;
    return std::clamp(score, 0.0f, 0.49f);
  }

 private:
  int short_frames_;
  int long_frames_;
  int talker_frames_;
  int frames_left_ = 0;
  int hang_length_ = 1;
  int talker_count_ = 0;
};

}  // namespace quorvane::platform

#pragma once
// Turns per-frame voice evidence into the voice probability that the engine
// gates on (a frame below 0.5 is silenced, 0.5 itself passes).
//
// Two kinds of evidence: an onset score, strong enough on its own to start
// voice at once (fast attack), and a weaker "still voiced" flag that only
// keeps voice going once it has started, so the weaker evidence firing on
// noise cannot open the gate. When both stop, voice holds for a few more
// frames (the hang-over) so word ends and short pauses inside a word survive.
//
//   in voice, evidence this frame        1.0
//   in the hang-over, k frames left      0.5 + 0.5 * k / hang_frames (the last one is 0.5)
//   not in voice                         0.5 * onset / onset_threshold, below 0.5
//
// Real-time safe: no allocation, constant time.
#include <algorithm>

namespace quorvane::platform {

class VoiceHangover {
 public:
  VoiceHangover(float onset_threshold, int hang_frames)
      : onset_threshold_(std::max(onset_threshold, 1e-3f)), hang_frames_(std::max(hang_frames, 1)) {}

  // onset: in [0, 1]; voice starts when it reaches the threshold.
  float update(float onset, bool voiced) {
    onset = std::clamp(onset, 0.0f, 1.0f);
    if (onset >= onset_threshold_ || (in_voice_ && voiced)) {
      in_voice_ = true;
      frames_left_ = hang_frames_;
      return 1.0f;
    }
    if (in_voice_ && frames_left_ > 0) {
      --frames_left_;
      return 0.5f + 0.5f * static_cast<float>(frames_left_) / static_cast<float>(hang_frames_);
    }
    in_voice_ = false;
    return std::min(0.5f * onset / onset_threshold_, 0.49f);
  }

 private:
  float onset_threshold_;
  int hang_frames_;
  bool in_voice_ = false;
  int frames_left_ = 0;
};

}  // namespace quorvane::platform

#pragma once
// What an audio sidecar sends back is checked before it goes on toward the
// cable, which other applications take as their microphone: a broken voice
// model, or a child that writes something else than samples, must never put
// noise at full blast or values that are not numbers there.
//
// Real-time: runs on the transform thread, once per block; no allocation, no
// lock, no I/O.
#include <cstddef>
#include <span>

namespace quorvane::engine {

class SidecarOutputGuard {
 public:
  // A sample beyond this (24 dB over full scale) is no voice, however loud:
  // only a broken model or bytes that are not samples come back like that.
  static constexpr float kNotAudioLevel = 16.0f;

  // `run_limit`: how many samples that are not audio (not finite, or beyond
  // kNotAudioLevel) in blocks that follow one another mean the sidecar is
  // broken. A block without any such sample ends the run.
  explicit SidecarOutputGuard(size_t run_limit) : run_limit_(run_limit) {}

  // Mends `block` in place: a sample that is not finite becomes 0, every
  // other is held within -1 to 1. False once the run has reached its limit.
  bool mend(std::span<float> block);

 private:
  size_t run_limit_;
  size_t run_ = 0;
};

}  // namespace quorvane::engine

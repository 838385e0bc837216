#pragma once
// Pending changes from the control side to the running audio. Posters set a
// field, the transform side takes it once; the output gain is read every block
// and never taken. A poisoned lock drops posts, takes nothing and reads a 0 dB
// gain.
//
// Real-time safety: output_gain_db, set_chunk_ms and take_chunk_ms never wait
// (an atomic each: the gain is a copy written under the record's lock, the
// chunk size a slot of its own), so the transform thread reads the gain and
// the auto-adjust posts a chunk size while a control thread holds the lock.
// The other members take the lock.
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/atomic_f32.hpp"
#include "common/poison_mutex.hpp"

namespace quorvane::engine {

struct VoiceSwapRequest {
  std::string model_path;
  std::optional<std::string> index_path;
  float pitch = 0.0f;       // semitones
  float index_rate = 0.0f;
  bool operator==(const VoiceSwapRequest&) const = default;
};

struct VoiceModParams {
  std::optional<float> pitch;
  std::optional<float> index_rate;
};

struct VadGateChange {
  std::optional<bool> enabled;
  std::optional<float> threshold;
};

class LiveAudioControl {
 public:
  // Setters: take the lock once.
  void set_voice_mod_params(std::optional<float> pitch, std::optional<float> index_rate,
                            std::optional<float> output_gain_db);
  void set_vad_gate(std::optional<bool> enabled, std::optional<float> threshold);
  void request_voice_swap(VoiceSwapRequest request);
  void set_noise_suppression_level(uint8_t level);
  void set_chunk_ms(uint32_t ms);

  // Takers: empty what they return. Called on the transform thread. They do
  // not allocate (moving the swap request out moves its strings).
  VoiceModParams take_voice_mod_params();
  VadGateChange take_vad_gate();
  std::optional<VoiceSwapRequest> take_voice_swap();
  std::optional<uint8_t> take_noise_suppression_level();
  std::optional<uint32_t> take_chunk_ms();

  // Current output gain in dB (0 when poisoned). Transform thread, every block.
  float output_gain_db() const;

 private:
  struct State {
    std::optional<float> pitch;
    std::optional<float> index_rate;
    std::optional<bool> vad_gate;
    std::optional<float> vad_threshold;
    std::optional<VoiceSwapRequest> voice_swap;
    std::optional<uint8_t> noise_level;
  };
  static constexpr uint32_t kNoChunk = std::numeric_limits<uint32_t>::max();

  PoisonMutex<State> state_;
  AtomicF32 output_gain_db_;               // stored under state_'s lock
  std::atomic<uint32_t> chunk_ms_{kNoChunk};  // kNoChunk: nothing pending
};

}  // namespace quorvane::engine

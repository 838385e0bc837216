/*
 * Hands settings from control threads to the transform thread through one-value slots. A post
 * overwrites what still waits and a take swaps the slot for empty, so a burst of posts yields the
 * latest value. Slots are independent: nothing orders a voice swap against a pitch posted before
 * it.
 */
#include "engine/audio/live_control.hpp"

#include <utility>

namespace quorvane::engine {

void LiveAudioControl::set_voice_mod_params(std::optional<float> pitch, std::optional<float> index_rate,
                                            std::optional<float> output_gain_db) {
  auto s = state_.lock();
  if (!s) return;
  // An absent argument keeps what is pending: pitch 3, then index rate 0.5 posted alone, are taken
  // together.
  if (pitch) (*s)->pitch = pitch;
  if (index_rate) (*s)->index_rate = index_rate;
  if (output_gain_db) output_gain_db_.store(*output_gain_db);
}

void LiveAudioControl::set_vad_gate(std::optional<bool> enabled, std::optional<float> threshold) {
  auto s = state_.lock();
  if (!s) return;
  if (enabled) (*s)->vad_gate = enabled;
  if (threshold) (*s)->vad_threshold = threshold;
}

void LiveAudioControl::request_voice_swap(VoiceSwapRequest request) {
  auto s = state_.lock();
  if (!s) return;
  (*s)->voice_swap = std::move(request);
}

void LiveAudioControl::set_noise_suppression_level(uint8_t level) {
  auto s = state_.lock();
  if (!s) return;
  (*s)->noise_level = level;
}

void LiveAudioControl::set_chunk_ms(uint32_t ms) {
  // kNoChunk marks the empty slot, so storing it would wipe out a pending size.
  if (state_.is_poisoned() || ms == kNoChunk) return;
  chunk_ms_.store(ms);
}

VoiceModParams LiveAudioControl::take_voice_mod_params() {
  auto s = state_.lock();
  if (!s) return {};
  // Both fields leave under one lock, so a post setting both is never split between two takes.
  return VoiceModParams{std::exchange((*s)->pitch, std::nullopt), std::exchange((*s)->index_rate, std::nullopt)};
}

VadGateChange LiveAudioControl::take_vad_gate() {
  auto s = state_.lock();
  if (!s) return {};
  return VadGateChange{std::exchange((*s)->vad_gate, std::nullopt), std::exchange((*s)->vad_threshold, std::nullopt)};
}

std::optional<VoiceSwapRequest> LiveAudioControl::take_voice_swap() {
  auto s = state_.lock();
  if (!s) return std::nullopt;
  return std::exchange((*s)->voice_swap, std::nullopt);
}

std::optional<uint8_t> LiveAudioControl::take_noise_suppression_level() {
  auto s = state_.lock();
  if (!s) return std::nullopt;
  return std::exchange((*s)->noise_level, std::nullopt);
}

std::optional<uint32_t> LiveAudioControl::take_chunk_ms() {
  if (state_.is_poisoned()) return std::nullopt;
  // Reads and empties in one step; with a separate load and store, a size posted in between would
  // be lost.
  const uint32_t ms = chunk_ms_.exchange(kNoChunk);
  if (ms == kNoChunk) return std::nullopt;
  return ms;
}

float LiveAudioControl::output_gain_db() const { return state_.is_poisoned() ? 0.0f : output_gain_db_.load(); }

}  // namespace quorvane::engine

#pragma once
// The audio-stream protocol between the engine and an audio sidecar child:
// a 12-byte header answered by "VAOK", then per block 1920 bytes out and 1920
// back (version 2 puts a type byte before each frame and adds control and
// voice-swap frames). Integers are little-endian except the voice-swap length.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "engine/audio/live_control.hpp"

namespace quorvane::engine::audio_stream {

inline constexpr std::array<std::byte, 4> kMagic{std::byte{'V'}, std::byte{'A'}, std::byte{'U'}, std::byte{'S'}};
inline constexpr std::array<std::byte, 4> kAck{std::byte{'V'}, std::byte{'A'}, std::byte{'O'}, std::byte{'K'}};
inline constexpr uint32_t kBlockSamples = 480;
inline constexpr size_t kBlockBytes = kBlockSamples * 4;

enum class FrameType : uint8_t {
  Audio = 0x00,
  Pitch = 0x01,
  IndexRate = 0x02,
  VadGate = 0x03,
  VadThreshold = 0x04,
  VoiceSwap = 0x05,
  NoiseLevel = 0x06,
  ChunkMs = 0x07,
};

// "VAUS", version, block size.
std::array<std::byte, 12> encode_header(uint32_t version, uint32_t block_samples = kBlockSamples);

// Type byte and the little-endian float: 5 bytes.
std::array<std::byte, 5> encode_control_frame(FrameType type, float value);

// The voice-swap JSON: {"index_path":..,"index_rate":..,"model_path":..,"pitch":..},
// the floats widened to 64 bits in their shortest round-trip form, a missing
// index and non-finite numbers as null. Fails (with the JSON writer's text)
// on a path that is not valid UTF-8.
std::expected<std::string, std::string> encode_voice_swap_json(const VoiceSwapRequest& request);
// 0x05, the JSON's length as a big-endian u32, the JSON.
std::expected<std::string, std::string> encode_voice_swap_frame(const VoiceSwapRequest& request);

// "[86, 65, 79, 75]": bytes as a bracketed decimal list, as messages print them.
std::string byte_list(std::span<const std::byte> bytes);

}  // namespace quorvane::engine::audio_stream

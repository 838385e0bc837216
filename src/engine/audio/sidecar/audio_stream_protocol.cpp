/*
 * Builds the byte frames the engine sends to a sidecar, and the text form of bytes for messages.
 * The header and control frames are fixed-size arrays, so encoding them allocates nothing; a voice
 * swap carries JSON of varying length and can fail, so it returns an expected string.
 */
#include "engine/audio/sidecar/audio_stream_protocol.hpp"

#include <bit>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/byte_order.hpp"

namespace quorvane::engine::audio_stream {
std::array<std::byte, 12> encode_header(uint32_t version, uint32_t block_samples) {
  std::array<std::byte, 12> header{};
  std::memcpy(header.data(), kMagic.data(), 4);
  store_le(header.data() + 4, version);
  // A block size of 480 is stored as E0 01 00 00.
  store_le(header.data() + 8, block_samples);
  return header;
}

std::array<std::byte, 5> encode_control_frame(FrameType type, float value) {
  std::array<std::byte, 5> frame{};
  frame[0] = static_cast<std::byte>(type);
  // The float travels as its bit pattern: pitch 1.0 becomes 01 00 00 80 3F.
  store_le(frame.data() + 1, std::bit_cast<uint32_t>(value));
  return frame;
}

std::expected<std::string, std::string> encode_voice_swap_json(const VoiceSwapRequest& request) {
  // Widened as they are (0.1f is written 0.10000000149011612); the writer
  // prints non-finite numbers as null.
  nlohmann::ordered_json object;
  // ordered_json writes keys in the order they are assigned, so the order of these statements is
  // the order on the wire.
  object["index_path"] =
      request.index_path ? nlohmann::ordered_json(*request.index_path) : nlohmann::ordered_json(nullptr);
  object["index_rate"] = static_cast<double>(request.index_rate);
  object["model_path"] = request.model_path;
  object["pitch"] = static_cast<double>(request.pitch);
  try {
    return object.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::string, std::string> encode_voice_swap_frame(const VoiceSwapRequest& request) {
  auto json = encode_voice_swap_json(request);
  if (!json) return json;
  std::string frame;
  frame.reserve(5 + json->size());
  frame.push_back(static_cast<char>(FrameType::VoiceSwap));
  // The length counts only the JSON, not these five leading bytes: 300 bytes of JSON give 05 00 00
  // 01 2C.
  append_be(frame, static_cast<uint32_t>(json->size()));
  frame += *json;
  return frame;
}

std::string byte_list(std::span<const std::byte> bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(static_cast<unsigned>(bytes[i]));
  }
  out += "]";
  return out;
}

}  // namespace quorvane::engine::audio_stream

#pragma once
// The clip worker's framed protocol: a 4-byte tag, a big-endian 32-bit length
// and a JSON payload; the ready signal "CRDY" is a bare tag; a "CRES" frame is
// followed by two length-prefixed WAV blobs. Every length is checked against
// its cap before a buffer is made. Depends only on nlohmann json and fmt, so
// the frame fuzzer can compile it on its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "studio/frame_error.hpp"

namespace quorvane::studio {

inline constexpr std::array<uint8_t, 4> kTagRequest{'C', 'R', 'E', 'Q'};
inline constexpr std::array<uint8_t, 4> kTagReady{'C', 'R', 'D', 'Y'};
inline constexpr std::array<uint8_t, 4> kTagProgress{'C', 'P', 'R', 'G'};
inline constexpr std::array<uint8_t, 4> kTagResult{'C', 'R', 'E', 'S'};
inline constexpr std::array<uint8_t, 4> kTagError{'C', 'E', 'R', 'R'};

inline constexpr uint32_t kJsonFrameCap = 8 * 1024 * 1024;      // 8 MiB
inline constexpr uint32_t kWavBlobCap = 100 * 1024 * 1024;      // 100 MiB

// Where frames are read from: a pipe, or memory in tests and the fuzzer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `out` completely; IoError::early_eof() when the stream ends first.
  virtual std::expected<void, IoError> read_exact(std::span<uint8_t> out) = 0;
};

class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::expected<void, IoError> read_exact(std::span<uint8_t> out) override;
  size_t remaining() const { return bytes_.size() - offset_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
};

// The "CREQ" payload. Optional values are left out of the JSON when absent.
struct ClipRequest {
  std::string job_id;
  std::string text;
  std::string tts_voice_id;
  std::string target_voice_path;
  std::optional<std::string> target_index_path;
  float pitch_st = 0.0f;
  float speaking_rate = 1.0f;
  float index_rate = 0.85f;
  std::string tts_engine;
  std::optional<std::string> tts_model;
  std::optional<std::string> tts_instructions;
  std::optional<std::string> worker_url;
  std::optional<std::string> auth_token;  // passed through; never logged or stored
};

struct ClipProgressPayload {
  std::string job_id;
  std::string stage;
  float fraction = 0.0f;
};

struct ClipResultMeta {
  std::string job_id;
  double duration_s = 0.0;
  uint32_t sample_rate = 0;
  uint32_t char_count = 0;
  uint64_t synth_ms = 0;
  uint64_t rvc_ms = 0;
};

struct ClipErrorPayload {
  std::string job_id;
  std::string error_code;
  std::string error_message;
};

struct ReadyEvent {};
struct ResultEvent {
  ClipResultMeta meta;
  std::vector<uint8_t> wav;
  std::vector<uint8_t> source_wav;
};
using WorkerEvent = std::variant<ReadyEvent, ClipProgressPayload, ResultEvent, ClipErrorPayload>;

// The whole "CREQ" frame, ready to be written; `Oversized` ("request JSON
// exceeds 4 GiB") or `Json` when it cannot be formed.
std::expected<std::vector<uint8_t>, FrameProtocolError> encode_request_frame(const ClipRequest& request);
// The request's compact JSON text.
std::string request_json(const ClipRequest& request);

// A length and a JSON payload of 1..cap bytes; the length is checked before
// any buffer is made.
std::expected<std::vector<uint8_t>, FrameProtocolError> read_json_frame(ByteSource& source, uint32_t cap);
// A length and a blob of 0..cap bytes.
std::expected<std::vector<uint8_t>, FrameProtocolError> read_wav_frame(ByteSource& source, uint32_t cap);

// Reads one tag and whatever belongs to it, decoded into an event.
std::expected<WorkerEvent, FrameProtocolError> read_worker_event(ByteSource& source);

std::expected<ClipProgressPayload, std::string> parse_progress_payload(std::span<const uint8_t> bytes);
std::expected<ClipResultMeta, std::string> parse_result_meta(std::span<const uint8_t> bytes);
std::expected<ClipErrorPayload, std::string> parse_error_payload(std::span<const uint8_t> bytes);

}  // namespace quorvane::studio

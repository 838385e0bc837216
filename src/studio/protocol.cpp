/*
 * Turns clip requests into frames for the worker and turns the worker's frames back into events.
 * On the reading side, read_worker_event takes the tag and picks the steps that belong to it: the
 * frame readers check a length and fetch the bytes, and the parse functions turn JSON bytes into
 * records. No state is kept here between calls except the position of the ByteSource, so events
 * must be read in sequence from one source. After an error that position may lie inside a frame,
 * and nothing here searches for the next tag.
 */
#include "studio/protocol.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "common/byte_order.hpp"
#include "common/float_text.hpp"
#include "studio/json_fields.hpp"

namespace quorvane::studio {

// fmt prints uint8_t as a number, so a tag shows as decimal values: the bytes of "CREQ" give "[67,
// 82, 69, 81]".
std::string bytes_list_text(const std::array<uint8_t, 4>& bytes) {
  return fmt::format("[{}, {}, {}, {}]", bytes[0], bytes[1], bytes[2], bytes[3]);
}

std::string FrameProtocolError::display() const {
  switch (kind) {
    case Kind::Io: return fmt::format("io error: {}", text);
    case Kind::Json: return fmt::format("json error: {}", text);
    case Kind::UnknownMagic: return fmt::format("unknown frame magic: {}", bytes_list_text(magic));
    case Kind::Oversized: return fmt::format("oversized frame: {}", text);
  }
  // Reached only by a kind that has no case above; its bare text is returned.
  return text;
}

std::expected<void, IoError> MemoryByteSource::read_exact(std::span<uint8_t> out) {
  // Comparing with what remains, rather than adding the size to offset_, leaves no sum that could
  // overflow.
  if (out.size() > remaining()) {
    // A short read uses up the source and leaves `out` untouched. With 10 bytes, offset 8 and a
    // request for 4, the offset becomes 10, so later non-empty reads fail too.
    offset_ = bytes_.size();
    return std::unexpected(IoError::early_eof());
  }
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset_, out.size());
  offset_ += out.size();
  return {};
}

namespace {

// Decodes the length only, for example 00 00 01 00 as 256; the range check is left to the callers
// because their limits differ.
std::expected<uint32_t, FrameProtocolError> read_length(ByteSource& source) {
  std::array<uint8_t, 4> raw{};
  if (auto read = source.read_exact(raw); !read) return std::unexpected(FrameProtocolError::io(read.error()));
  return load_be<uint32_t>(raw.data());
}

// Reads n bytes. The first 64 KiB are read before the whole buffer is made,
// so a length that passed its cap costs memory only once bytes really come.
std::expected<std::vector<uint8_t>, FrameProtocolError> read_payload(ByteSource& source, uint32_t n) {
  constexpr size_t kFirstChunk = 64 * 1024;
  std::vector<uint8_t> payload(std::min<size_t>(n, kFirstChunk));
  if (auto read = source.read_exact(payload); !read) return std::unexpected(FrameProtocolError::io(read.error()));
  if (payload.size() < n) {
    size_t done = payload.size();
    // For n = 100000 the first read took 65536 bytes and the second takes the other 34464. The
    // resize may move the buffer, so the span for the second read is made after it.
    payload.resize(n);
    if (auto read = source.read_exact(std::span(payload).subspan(done)); !read) {
      return std::unexpected(FrameProtocolError::io(read.error()));
    }
  }
  return payload;
}

std::expected<Json, std::string> parse_payload(std::span<const uint8_t> bytes) {
  return parse_json_strict(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string request_json(const ClipRequest& request) {
  Json json = Json::object();
  json["job_id"] = request.job_id;
  json["text"] = request.text;
  json["tts_voice_id"] = request.tts_voice_id;
  json["target_voice_path"] = request.target_voice_path;
  if (request.target_index_path) json["target_index_path"] = *request.target_index_path;
  // A Json number holds a double, and 0.85f widened directly would be dumped as
  // 0.8500000238418579; the floats therefore go through the helper.
  json["pitch_st"] = f32_as_json_number(request.pitch_st);
  json["speaking_rate"] = f32_as_json_number(request.speaking_rate);
  json["index_rate"] = f32_as_json_number(request.index_rate);
  json["tts_engine"] = request.tts_engine;
  if (request.tts_model) json["tts_model"] = *request.tts_model;
  if (request.tts_instructions) json["tts_instructions"] = *request.tts_instructions;
  if (request.worker_url) json["worker_url"] = *request.worker_url;
  // The token becomes part of the returned text, so that text and the frame built from it must
  // stay out of logs as well.
  if (request.auth_token) json["auth_token"] = *request.auth_token;
  return json.dump();
}

std::expected<std::vector<uint8_t>, FrameProtocolError> encode_request_frame(const ClipRequest& request) {
  std::string json;
  // dump() throws when a string is not valid UTF-8; caught here, this reaches the caller as a Json
  // error like other failures.
  try {
    json = request_json(request);
  } catch (const std::exception& error) {
    return std::unexpected(FrameProtocolError::json(error.what()));
  }
  // Must come before the cast below, which would turn a size of 4294967296 into a length of 0.
  if (json.size() > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(FrameProtocolError::oversized("request JSON exceeds 4 GiB"));
  }
  std::vector<uint8_t> frame;
  // Four tag bytes and four length bytes come before the JSON: 300 bytes of JSON make a 308-byte
  // frame with the length 00 00 01 2C.
  frame.reserve(8 + json.size());
  frame.insert(frame.end(), kTagRequest.begin(), kTagRequest.end());
  append_be(frame, static_cast<uint32_t>(json.size()));
  frame.insert(frame.end(), json.begin(), json.end());
  return frame;
}

std::expected<std::vector<uint8_t>, FrameProtocolError> read_json_frame(ByteSource& source, uint32_t cap) {
  auto length = read_length(source);
  if (!length) return std::unexpected(length.error());
  // Zero is refused as well, since empty text is not JSON. On this path the payload has not been
  // read and is still in the source.
  if (*length == 0 || *length > cap) {
    return std::unexpected(
        FrameProtocolError::oversized(fmt::format("JSON length {} out of range (cap = {})", *length, cap)));
  }
  return read_payload(source, *length);
}

std::expected<std::vector<uint8_t>, FrameProtocolError> read_wav_frame(ByteSource& source, uint32_t cap) {
  auto length = read_length(source);
  if (!length) return std::unexpected(length.error());
  if (*length > cap) {
    return std::unexpected(FrameProtocolError::oversized(fmt::format("WAV length {} exceeds cap {}", *length, cap)));
  }
  // Zero is a valid length here, unlike in a JSON frame: the blob is empty and nothing beyond its
  // length is read.
  if (*length == 0) return std::vector<uint8_t>{};
  return read_payload(source, *length);
}

std::expected<ClipProgressPayload, std::string> parse_progress_payload(std::span<const uint8_t> bytes) {
  // The getters below take positions in kKeys, so the list and those numbers must change together.
  static constexpr std::string_view kKeys[] = {"job_id", "stage", "fraction"};
  QV_TRY(json, parse_payload(bytes));
  QV_TRY(fields, RecordFields::open(*json, "ClipProgressPayload", kKeys, 3));
  QV_TRY(job_id, fields->string(0));
  QV_TRY(stage, fields->string(1));
  QV_TRY(fraction, fields->f32(2));
  return ClipProgressPayload{std::move(*job_id), std::move(*stage), *fraction};
}

std::expected<ClipResultMeta, std::string> parse_result_meta(std::span<const uint8_t> bytes) {
  static constexpr std::string_view kKeys[] = {"job_id",     "duration_s", "sample_rate",
                                               "char_count", "synth_ms",   "rvc_ms"};
  QV_TRY(json, parse_payload(bytes));
  QV_TRY(fields, RecordFields::open(*json, "ClipResultMeta", kKeys, 6));
  QV_TRY(job_id, fields->string(0));
  QV_TRY(duration, fields->f64(1));
  QV_TRY(rate, fields->u32(2));
  QV_TRY(chars, fields->u32(3));
  QV_TRY(synth, fields->u64(4));
  QV_TRY(rvc, fields->u64(5));
  // The values follow the member order of ClipResultMeta. Swapping two of the same type, such as
  // synth and rvc, would still compile and mix up the timings.
  return ClipResultMeta{std::move(*job_id), *duration, *rate, *chars, *synth, *rvc};
}

std::expected<ClipErrorPayload, std::string> parse_error_payload(std::span<const uint8_t> bytes) {
  static constexpr std::string_view kKeys[] = {"job_id", "error_code", "error_message"};
  QV_TRY(json, parse_payload(bytes));
  QV_TRY(fields, RecordFields::open(*json, "ClipErrorPayload", kKeys, 3));
  QV_TRY(job_id, fields->string(0));
  QV_TRY(code, fields->string(1));
  QV_TRY(message, fields->string(2));
  // All three values are strings, so only their order ties each one to its member.
  return ClipErrorPayload{std::move(*job_id), std::move(*code), std::move(*message)};
}

namespace {

// One JSON frame decoded by `parse`; a payload that is not the record is a Json error.
template <typename Record>
std::expected<Record, FrameProtocolError> read_record_frame(
    ByteSource& source, std::expected<Record, std::string> (*parse)(std::span<const uint8_t>)) {
  // The whole payload is taken from the source before parsing, so a parse error leaves the source
  // just past this JSON frame; for a result, both blobs are then still unread.
  QV_TRY(payload, read_json_frame(source, kJsonFrameCap));
  auto record = parse(*payload);
  if (!record) return std::unexpected(FrameProtocolError::json(std::move(record.error())));
  return std::move(*record);
}

}  // namespace

std::expected<WorkerEvent, FrameProtocolError> read_worker_event(ByteSource& source) {
  std::array<uint8_t, 4> tag{};
  if (auto read = source.read_exact(tag); !read) return std::unexpected(FrameProtocolError::io(read.error()));
  // No length follows this tag; trying to read one would wait for, or eat into, the next frame.
  if (tag == kTagReady) return WorkerEvent{ReadyEvent{}};
  if (tag == kTagProgress) {
    QV_TRY(progress, read_record_frame(source, parse_progress_payload));
    return WorkerEvent{std::move(*progress)};
  }
  if (tag == kTagResult) {
    // The record is checked before either blob is read.
    QV_TRY(meta, read_record_frame(source, parse_result_meta));
    // The blobs carry no tag, so only their order tells them apart: the clip's `wav` first, then
    // `source_wav`. An empty blob still has its four length bytes. Each has its own cap, so one
    // result can hold up to 200 MiB of audio.
    QV_TRY(wav, read_wav_frame(source, kWavBlobCap));
    QV_TRY(source_wav, read_wav_frame(source, kWavBlobCap));
    return WorkerEvent{ResultEvent{std::move(*meta), std::move(*wav), std::move(*source_wav)}};
  }
  if (tag == kTagError) {
    QV_TRY(error, read_record_frame(source, parse_error_payload));
    return WorkerEvent{std::move(*error)};
  }
  // Only the tag has been read, and the layout behind an unknown one cannot be known, so it is not
  // skipped. "CREQ" ends up here too, as it is no event.
  return std::unexpected(FrameProtocolError::unknown_magic(tag));
}

}  // namespace quorvane::studio

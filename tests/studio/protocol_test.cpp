// The clip worker's frame codec: every frame kind round-trips, and every
// length beyond its cap is refused before a payload byte is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio/json_fields.hpp"
#include "studio/protocol.hpp"

namespace quorvane::studio {
namespace {

// Builds worker frames by hand as raw bytes and checks how read_worker_event and read_wav_frame
// decode or refuse them, and how encode_request_frame lays out a request. A frame here is a
// four-letter tag, a big-endian 32-bit length and JSON text, and a CRES frame is followed by two
// length-prefixed blobs. The put_ helpers append to a byte vector, which a MemoryByteSource or
// WatchingSource then serves to the reader. They write lengths without using the codec's encoder,
// so a mistake there is not copied into the expected bytes. Each read consumes its bytes, so
// frames must be read in the order they were appended.
void put_be32(std::vector<uint8_t>& out, uint32_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
}
void put_text(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
std::vector<uint8_t> frame(std::string_view tag, std::string_view json) {
  std::vector<uint8_t> out;
  put_text(out, tag);
  put_be32(out, static_cast<uint32_t>(json.size()));
  put_text(out, json);
  return out;
}
void put_blob(std::vector<uint8_t>& out, const std::vector<uint8_t>& blob) {
  put_be32(out, static_cast<uint32_t>(blob.size()));
  out.insert(out.end(), blob.begin(), blob.end());
}

// Remembers the largest single read asked of it.
class WatchingSource final : public ByteSource {
 public:
  explicit WatchingSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), inner_(bytes_) {}
  std::expected<void, IoError> read_exact(std::span<uint8_t> out) override {
    // Noted before the call is passed on, so a read that then fails for lack of bytes still
    // counts.
    largest_read = std::max(largest_read, out.size());
    return inner_.read_exact(out);
  }
  size_t remaining() const { return inner_.remaining(); }
  size_t largest_read = 0;

 private:
  // Must stay declared before inner_: members are initialised in this order, and inner_ is built
  // from bytes_, not from the parameter, which has been moved from by then.
  std::vector<uint8_t> bytes_;
  MemoryByteSource inner_;
};

// Also used for its size: at 92 bytes it is the longest read allowed before a blob length is
// refused in the cap test.
const char* kResultJson =
    R"({"job_id":"j1","duration_s":2.5,"sample_rate":48000,"char_count":11,"synth_ms":5,"rvc_ms":7})";

TEST(ClipFrames, WorkerFramesDecodeInOrder) {
  std::vector<uint8_t> stream;
  // The ready frame is the tag alone, with no length and no payload, so the next tag follows at
  // once.
  put_text(stream, "CRDY");
  // The unknown key "extra" must be skipped, not refused.
  auto progress = frame("CPRG", R"({"job_id":"j1","stage":"synthesizing","fraction":0.25,"extra":[1]})");
  stream.insert(stream.end(), progress.begin(), progress.end());
  // The same record as an array: values are taken by position, here job_id, stage and fraction.
  auto progress_array = frame("CPRG", R"(["j1","encoding",0.5])");
  stream.insert(stream.end(), progress_array.begin(), progress_array.end());
  auto result = frame("CRES", kResultJson);
  stream.insert(stream.end(), result.begin(), result.end());
  std::vector<uint8_t> wav{'R', 'I', 'F', 'F', 1, 2, 3};
  put_blob(stream, wav);
  // An empty source blob still needs its four zero length bytes. Without them the reader would
  // take the following "CERR" as a length.
  put_blob(stream, {});
  auto error = frame("CERR", R"({"job_id":"j2","error_code":"tts_failed","error_message":"No voice"})");
  stream.insert(stream.end(), error.begin(), error.end());

  MemoryByteSource source(stream);
  auto e0 = read_worker_event(source);
  ASSERT_TRUE(e0 && std::holds_alternative<ReadyEvent>(*e0));
  auto e1 = read_worker_event(source);
  ASSERT_TRUE(e1) << e1.error().display();
  auto& p1 = std::get<ClipProgressPayload>(*e1);
  EXPECT_EQ(p1.job_id, "j1");
  EXPECT_EQ(p1.stage, "synthesizing");
  EXPECT_EQ(p1.fraction, 0.25f);
  auto e2 = read_worker_event(source);
  ASSERT_TRUE(e2);
  EXPECT_EQ(std::get<ClipProgressPayload>(*e2).stage, "encoding");
  auto e3 = read_worker_event(source);
  ASSERT_TRUE(e3) << e3.error().display();
  auto& r = std::get<ResultEvent>(*e3);
  EXPECT_EQ(r.meta.job_id, "j1");
  EXPECT_EQ(r.meta.duration_s, 2.5);
  EXPECT_EQ(r.meta.sample_rate, 48000u);
  EXPECT_EQ(r.meta.char_count, 11u);
  EXPECT_EQ(r.meta.synth_ms, 5u);
  EXPECT_EQ(r.meta.rvc_ms, 7u);
  EXPECT_EQ(r.wav, wav);
  EXPECT_TRUE(r.source_wav.empty());
  auto e4 = read_worker_event(source);
  ASSERT_TRUE(e4);
  auto& err = std::get<ClipErrorPayload>(*e4);
  EXPECT_EQ(err.job_id, "j2");
  EXPECT_EQ(err.error_code, "tts_failed");
  EXPECT_EQ(err.error_message, "No voice");
  // With every frame consumed, the end of the stream comes back as an error marked unexpected_eof,
  // which lets a caller tell it from a malformed frame.
  auto end = read_worker_event(source);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().unexpected_eof);
  EXPECT_EQ(end.error().display(), "io error: early eof");
}

TEST(ClipFrames, RequestFrameLayout) {
  ClipRequest request;
  request.job_id = "clip-0019b21e1ba00-075bccbc";
  request.text = "Hello \"world\"";
  request.tts_voice_id = "michael";
  request.target_voice_path = "/voices/a";
  request.tts_engine = "kokoro";
  auto bytes = encode_request_frame(request);
  ASSERT_TRUE(bytes);
  std::string json = request_json(request);
  // Optional values that are not set leave no key behind, and floats are written in short form:
  // 0.85, not the longer decimal expansion of the nearest float.
  EXPECT_EQ(
      json,
      R"({"job_id":"clip-0019b21e1ba00-075bccbc","text":"Hello \"world\"","tts_voice_id":"michael",)"
      R"("target_voice_path":"/voices/a","pitch_st":0.0,"speaking_rate":1.0,"index_rate":0.85,"tts_engine":"kokoro"})");
  // Four tag bytes and four length bytes come before the JSON.
  ASSERT_EQ(bytes->size(), 8 + json.size());
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "CREQ");
  EXPECT_EQ(std::string(bytes->begin() + 8, bytes->end()), json);

  // Every optional value present, in table order; the length field for 300 bytes.
  request.target_index_path = "/voices/a/index.faiss";
  request.tts_model = "m";
  request.tts_instructions = "calm";
  request.worker_url = "https://tts.example";
  request.auth_token = "secret";
  request.pitch_st = -2.5f;
  json = request_json(request);
  auto parsed = parse_json_strict(json);
  ASSERT_TRUE(parsed);
  std::vector<std::string> keys;
  // This checks the order only because the parsed object iterates in document order; a sorted one
  // would put auth_token first.
  for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"job_id", "text", "tts_voice_id", "target_voice_path", "target_index_path",
                                            "pitch_st", "speaking_rate", "index_rate", "tts_engine", "tts_model",
                                            "tts_instructions", "worker_url", "auth_token"}));
  ClipRequest plain;
  plain.job_id = "j";
  plain.tts_engine = "kokoro";
  // The text is still empty when the size is taken, so the rest of the record is measured first.
  // Each 'x' needs no escaping and adds one byte, which brings the JSON to exactly 300.
  plain.text = std::string(300 - request_json(plain).size(), 'x');
  bytes = encode_request_frame(plain);
  ASSERT_EQ(bytes->size(), 308u);
  // 300 is 1 * 256 + 44, or 0x012C, so the bytes also prove that the high byte comes first.
  EXPECT_EQ((std::vector<uint8_t>(bytes->begin() + 4, bytes->begin() + 8)),
            (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x2C}));
}

TEST(ClipFrames, LengthsAtAndBeyondTheirCaps) {
  struct Case {
    std::vector<uint8_t> prefix;  // everything before the length under test
    uint32_t length;
    const char* error;  // nullptr: accepted
  };
  std::vector<uint8_t> cres = frame("CRES", kResultJson);
  std::vector<uint8_t> cres_wav = cres;
  put_be32(cres_wav, 0);  // an empty converted blob, then the source blob's length
  std::vector<uint8_t> cprg{'C', 'P', 'R', 'G'};
  // The caps are inclusive: 8388608 (8 MiB) of JSON passes and one more fails. A zero length is
  // refused for JSON, though it is fine for a blob. 0xFFFFFFFF must be reported as 4294967295, not
  // as a negative number.
  const Case cases[] = {
      {cprg, 8'388'608, nullptr},
      {cprg, 8'388'609, "oversized frame: JSON length 8388609 out of range (cap = 8388608)"},
      {cprg, 0, "oversized frame: JSON length 0 out of range (cap = 8388608)"},
      {cprg, 0xFFFFFFFF, "oversized frame: JSON length 4294967295 out of range (cap = 8388608)"},
      {cres, 104'857'601, "oversized frame: WAV length 104857601 exceeds cap 104857600"},
      {cres_wav, 104'857'601, "oversized frame: WAV length 104857601 exceeds cap 104857600"},
      {cres, 0xFFFFFFFF, "oversized frame: WAV length 4294967295 exceeds cap 104857600"},
  };
  for (const auto& c : cases) {
    auto stream = c.prefix;
    put_be32(stream, c.length);
    if (!c.error) {
      // A payload of exactly the cap: filled with a valid record padded by spaces.
      std::string json = R"({"job_id":"j","stage":"s","fraction":1})";
      // Spaces after the closing brace are legal JSON, so the record stays valid at the full
      // 8388608 bytes.
      json.resize(c.length, ' ');
      put_text(stream, json);
    }
    // In the refused cases nothing follows the length. A reader that went for the payload first
    // would report an early eof instead of the expected text, and largest_read would show the huge
    // request.
    WatchingSource source(stream);
    auto event = read_worker_event(source);
    if (c.error) {
      ASSERT_FALSE(event);
      EXPECT_EQ(event.error().display(), c.error);
      // Refused on the length alone: no read was asked for more than a header.
      EXPECT_LE(source.largest_read, std::max<size_t>(4, std::string_view(kResultJson).size()));
    } else {
      ASSERT_TRUE(event) << event.error().display();
    }
  }
  // The largest blob is read in full.
  std::vector<uint8_t> blob_stream;
  put_be32(blob_stream, 104'857'600);
  // Four length bytes and 100 MiB of filler. Calling read_wav_frame directly tests the blob's
  // upper limit without a tag or a result record in front.
  blob_stream.resize(4 + 104'857'600, 7);
  MemoryByteSource blob_source(blob_stream);
  auto blob = read_wav_frame(blob_source, kWavBlobCap);
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->size(), 104'857'600u);
}

TEST(ClipFrames, BadFramesEndTheStream) {
  std::vector<uint8_t> lower = frame("cprg", "{}");
  MemoryByteSource lower_source(lower);
  // Tags are case-sensitive, and the error lists the four bytes in decimal: 'c' is 99, 'p' is 112.
  EXPECT_EQ(read_worker_event(lower_source).error().display(), "unknown frame magic: [99, 112, 114, 103]");

  // A result record that fails leaves its blobs unread.
  std::vector<uint8_t> no_rvc =
      frame("CRES", R"({"job_id":"j","duration_s":1,"sample_rate":1,"char_count":1,"synth_ms":1})");
  put_be32(no_rvc, 3);
  put_text(no_rvc, "abc");
  put_be32(no_rvc, 0);
  MemoryByteSource no_rvc_source(no_rvc);
  auto failed = read_worker_event(no_rvc_source);
  EXPECT_EQ(failed.error().display(), "json error: missing field `rvc_ms`");
  // What is left is 4 length bytes, "abc" and 4 more length bytes, 11 in all. The next read would
  // find a length where a tag belongs, so the stream cannot simply be carried on with after this
  // error.
  EXPECT_EQ(no_rvc_source.remaining(), 11u);

  // Valid result JSON, then the end of the stream: a quiet end.
  std::vector<uint8_t> cut = frame("CRES", kResultJson);
  // The stream stops where the length of the first blob should begin.
  MemoryByteSource cut_source(cut);
  auto cut_event = read_worker_event(cut_source);
  EXPECT_TRUE(cut_event.error().unexpected_eof);

  struct Case {
    std::string payload;
    std::string error;
  };
  // 1e39 is a valid double but beyond the largest float, about 3.4e38. The last case has a second
  // JSON value after the first, which is refused although both are well formed.
  const Case cases[] = {
      {"{not json", "json error: "},
      {R"({"job_id":"j","stage":"s","fraction":1e39})", "json error: invalid value"},
      {R"({"job_id":"j","stage":"s","fraction":1,"stage":"t"})", "json error: duplicate field `stage`"},
      {R"(["j","s"])", "json error: invalid length 2, expected struct ClipProgressPayload with 3 elements"},
      {R"({"job_id":"j","stage":"s","fraction":1} {})", "json error: "},
  };
  for (const auto& c : cases) {
    auto bytes = frame("CPRG", c.payload);
    MemoryByteSource source(bytes);
    auto event = read_worker_event(source);
    ASSERT_FALSE(event) << c.payload;
    // Only the start is compared, so cases that expect just "json error: " do not depend on the
    // parser's own wording.
    EXPECT_EQ(event.error().display().substr(0, c.error.size()), c.error) << event.error().display();
  }
  auto bad_duration =
      frame("CRES", R"({"job_id":"j","duration_s":"1","sample_rate":1,"char_count":1,"synth_ms":1,"rvc_ms":1})");
  MemoryByteSource bad_duration_source(bad_duration);
  // A number in quotes is not converted. Only the kind is checked here, not the text.
  EXPECT_EQ(read_worker_event(bad_duration_source).error().kind, FrameProtocolError::Kind::Json);
}

}  // namespace
}  // namespace quorvane::studio

#pragma once
// The engine-control protocol: one JSON object per line, a request from the
// application and one reply line from the engine sidecar for each.
//
// Both ends live here: the application writes requests and reads replies,
// engine_double decodes requests and writes replies. Control code only.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvane::engine::control {

struct Start {};
struct Stop {};
struct SetInputDevice {
  std::string device_id;
};
struct SetOutputDevice {
  std::string device_id;
};
struct SetVoiceMod {
  std::optional<std::string> engine_model_id;  // nothing: no model (written as null)
};
struct ImportVoiceModel {
  std::string name;
  std::string model_type;
  std::string model_path;
  std::string index_path;  // may be empty
};
struct DeleteVoiceModel {
  std::string engine_model_id;
};

using Request =
    std::variant<Start, Stop, SetInputDevice, SetOutputDevice, SetVoiceMod, ImportVoiceModel, DeleteVoiceModel>;

struct OkReply {
  bool operator==(const OkReply&) const = default;
};
struct ImportedReply {
  std::string engine_model_id;
  bool operator==(const ImportedReply&) const = default;
};
struct ErrReply {
  std::string message;
  bool operator==(const ErrReply&) const = default;
};

using Response = std::variant<OkReply, ImportedReply, ErrReply>;

// The "type" tag of a request: "start", "set_voice_mod", ...
std::string_view request_type(const Request& request);

// Compact JSON, "type" first and the other keys in their fixed order, without
// the line feed. Strings must be valid UTF-8; otherwise the library's error
// text ("invalid UTF-8 byte at index 2: 0xFF").
std::expected<std::string, std::string> encode_request(const Request& request);

// Compact JSON, "type" first, without the line feed. Never fails: text that
// cannot be written as it is comes back as the fixed serialisation error
// reply, itself properly escaped.
std::string encode_response(const Response& response);

// Reads one reply from `text`, already stripped of surrounding white space.
// The error is the reader's description, with the line and column where the
// fault lies in the JSON text itself ("missing field `type` at line 1
// column 14").
std::expected<Response, std::string> parse_response(std::string_view text);

// Decodes one request line (its terminator removed) the way engine_double
// does: object form with "type" anywhere, or array form [tag, fields...].
// The error is the description that follows "invalid request: ".
std::expected<Request, std::string> decode_request(std::string_view line);

}  // namespace quorvane::engine::control

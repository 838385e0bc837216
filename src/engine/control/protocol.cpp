/*
 * Translates control messages between the typed Request and Response variants and JSON objects
 * with a type tag. For reading, decode_tagged checks the text against a spec table and returns the
 * matched variant's index and its fields in table order, which the switches here turn into a typed
 * value. For writing, the variant is visited and an object built from its members. Table order,
 * variant order and case numbers must agree, so reordering one means reordering the others.
 */
#include "engine/control/protocol.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "engine/control/json_scan.hpp"
#include "engine/control/tagged_decode.hpp"

namespace quorvane::engine::control {
namespace {

using Ordered = nlohmann::ordered_json;

// Merges several lambdas into one visitor, and std::visit picks the overload by the alternative's
// type. An alternative that no lambda accepts fails to compile.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// ---- the two message kinds, as the decoder sees them

constexpr std::array<FieldSpec, 1> kDeviceFields{{{"device_id"}}};
// The true marks the field as optional: a set_voice_mod with a null id, or with none, decodes to
// an empty optional.
constexpr std::array<FieldSpec, 1> kOptionalModelField{{{"engine_model_id", true}}};
constexpr std::array<FieldSpec, 1> kModelField{{{"engine_model_id"}}};
// These positions are the indexes that decode_request passes to take(), and they follow the member
// order of ImportVoiceModel.
constexpr std::array<FieldSpec, 4> kImportFields{{{"name"}, {"model_type"}, {"model_path"}, {"index_path"}}};
constexpr std::array<FieldSpec, 1> kMessageField{{{"message"}}};

// In the order of the Request variant's alternatives.
constexpr std::array<VariantSpec, 7> kRequestVariants{{
    {"start", "Request::Start", {}},
    {"stop", "Request::Stop", {}},
    {"set_input_device", "Request::SetInputDevice", kDeviceFields},
    {"set_output_device", "Request::SetOutputDevice", kDeviceFields},
    {"set_voice_mod", "Request::SetVoiceMod", kOptionalModelField},
    {"import_voice_model", "Request::ImportVoiceModel", kImportFields},
    {"delete_voice_model", "Request::DeleteVoiceModel", kModelField},
}};
constexpr TaggedEnumSpec kRequestSpec{"Request", kRequestVariants};

// In the order of the Response variant's alternatives.
constexpr std::array<VariantSpec, 3> kResponseVariants{{
    {"ok", "Response::Ok", {}},
    {"imported", "Response::Imported", kModelField},
    {"err", "Response::Err", kMessageField},
}};
constexpr TaggedEnumSpec kResponseSpec{"Response", kResponseVariants};

// Decoded fields are present unless optional and null or absent.
std::string take(TaggedValue& value, size_t i) { return std::move(*value.fields[i]); }

Ordered request_json(const Request& request) {
  Ordered out;
  out["type"] = std::string(request_type(request));
  std::visit(Overloaded{
                 [](const Start&) {},
                 [](const Stop&) {},
                 [&](const SetInputDevice& r) { out["device_id"] = r.device_id; },
                 [&](const SetOutputDevice& r) { out["device_id"] = r.device_id; },
                 [&](const SetVoiceMod& r) {
                   // An unset model is written out as null rather than omitted, giving
                   // {"type":"set_voice_mod","engine_model_id":null}.
                   out["engine_model_id"] = r.engine_model_id ? Ordered(*r.engine_model_id) : Ordered(nullptr);
                 },
                 [&](const ImportVoiceModel& r) {
                   out["name"] = r.name;
                   out["model_type"] = r.model_type;
                   out["model_path"] = r.model_path;
                   out["index_path"] = r.index_path;
                 },
                 [&](const DeleteVoiceModel& r) { out["engine_model_id"] = r.engine_model_id; },
             },
             request);
  return out;
}

// The tags are literals here, unlike in request_json, so they must be kept equal to those in
// kResponseVariants for parse_response to accept them.
Ordered response_json(const Response& response) {
  return std::visit(
      Overloaded{
          [](const OkReply&) { return Ordered{{"type", "ok"}}; },
          [](const ImportedReply& r) { return Ordered{{"type", "imported"}, {"engine_model_id", r.engine_model_id}}; },
          [](const ErrReply& r) { return Ordered{{"type", "err"}, {"message", r.message}}; },
      },
      response);
}

}  // namespace

// The view points into the static table, not into the request, so it stays valid after the request
// is gone.
std::string_view request_type(const Request& request) { return kRequestVariants[request.index()].tag; }

// dump() throws on a string that is not valid UTF-8. The request is then refused rather than
// altered, since a path or id with replaced bytes would name something else.
std::expected<std::string, std::string> encode_request(const Request& request) {
  try {
    return request_json(request).dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(json_error_text(error));
  }
}

std::string encode_response(const Response& response) {
  try {
    return response_json(response).dump();
  } catch (const nlohmann::json::exception& error) {
    // The error's text may quote the offending bytes: written with
    // replacement characters, it stays one valid line.
    const Ordered fallback{{"type", "err"}, {"message", "serialize: " + json_error_text(error)}};
    // The -1 keeps the output compact on one line, and the false leaves non-ASCII characters
    // unescaped.
    return fallback.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

std::expected<Response, std::string> parse_response(std::string_view text) {
  auto decoded = decode_tagged(text, kResponseSpec);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // The numbers are positions in kResponseVariants; the default is position 2, err.
  switch (decoded->variant) {
    case 0: return OkReply{};
    case 1: return ImportedReply{take(*decoded, 0)};
    default: return ErrReply{take(*decoded, 0)};
  }
}

// For {"type":"set_output_device","device_id":"x"} the decoder gives variant 3 with "x" in field
// 0, which becomes SetOutputDevice{"x"}.
std::expected<Request, std::string> decode_request(std::string_view line) {
  auto decoded = decode_tagged(line, kRequestSpec);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  TaggedValue& v = *decoded;
  switch (v.variant) {
    case 0: return Start{};
    case 1: return Stop{};
    case 2: return SetInputDevice{take(v, 0)};
    case 3: return SetOutputDevice{take(v, 0)};
    // The optional is moved whole instead of through take(), which dereferences it and so requires
    // a value.
    case 4: return SetVoiceMod{std::move(v.fields[0])};
    // take() moves the string out, so each index may be used once only.
    case 5: return ImportVoiceModel{take(v, 0), take(v, 1), take(v, 2), take(v, 3)};
    default: return DeleteVoiceModel{take(v, 0)};
  }
}

}  // namespace quorvane::engine::control

/*
 * Turns one line of text into at most one reply line: answer_line strips the line end, decodes the
 * request and hands it to handle_request, where a visitor runs the branch for that request type.
 * What is remembered lives in the state the caller passes in, without a lock; only the import
 * counter is shared by the whole process. Branches make their checks first and write to the state
 * afterwards, and a new branch must keep that order.
 */
#include "engine_double.hpp"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "common/unicode_text.hpp"

namespace quorvane::engine_double {
namespace {

namespace control = engine::control;
using control::ErrReply;
using control::Response;
using quorvane::is_blank_unicode;

// One counter for the whole process, as an id's number must never repeat
// within a run; it wraps after 2^32 imports.
std::atomic<uint32_t> g_imports{0};

uint32_t subsec_nanos_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would give a negative remainder, which the cast below would turn into
  // a huge number.
  if (since_epoch.count() < 0) return 0;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The remainder stays below 10^9, so it fits 32 bits: 1.25 s after a full second boundary leaves
  // 250000000.
  return static_cast<uint32_t>(nanos % 1'000'000'000);
}

// Joins the lambdas into one callable, so that std::visit picks the branch by the request's type.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

Response err(std::string message) { return ErrReply{std::move(message)}; }

}  // namespace

std::string engine_model_id(uint32_t import_number, uint32_t subsec_nanos) {
  // Both numbers are padded to eight hex digits: 1 and 250000000 give
  // "eng_sidecar_00000001_0ee6b280".
  return fmt::format("eng_sidecar_{:08x}_{:08x}", import_number, subsec_nanos);
}

Response handle_request(EngineDoubleState& state, control::Request request) {
  return std::visit(Overloaded{
                        [&](control::Start&) -> Response {
                          state.running = true;
                          return control::OkReply{};
                        },
                        [&](control::Stop&) -> Response {
                          state.running = false;
                          return control::OkReply{};
                        },
                        [&](control::SetInputDevice& r) -> Response {
                          if (is_blank_unicode(r.device_id)) return err("input device id is required");
                          state.input_device_id = std::move(r.device_id);
                          return control::OkReply{};
                        },
                        [&](control::SetOutputDevice& r) -> Response {
                          if (is_blank_unicode(r.device_id)) return err("output device id is required");
                          state.output_device_id = std::move(r.device_id);
                          return control::OkReply{};
                        },
                        [&](control::SetVoiceMod& r) -> Response {
                          // Only a given id is looked up; a request without one passes and clears
                          // the selection below.
                          if (r.engine_model_id && !state.models.contains(*r.engine_model_id)) {
                            return err(fmt::format("unknown engine model id: {}", *r.engine_model_id));
                          }
                          state.engine_model_id = std::move(r.engine_model_id);
                          return control::OkReply{};
                        },
                        [&](control::ImportVoiceModel& r) -> Response {
                          if (is_blank_unicode(r.name)) return err("voice model name is required");
                          if (is_blank_unicode(r.model_type)) return err("model type is required");
                          if (is_blank_unicode(r.model_path)) return err("model file path is required");
                          // Taken after the checks, so a refused import uses up no number.
                          // fetch_add returns the old count, hence the + 1: the first import is
                          // number 1.
                          const uint32_t number = g_imports.fetch_add(1) + 1;
                          std::string id = engine_model_id(number, subsec_nanos_now());
                          // The id is copied in as the key because the reply still needs it. The
                          // index path is stored without a check and may be blank.
                          state.models.insert_or_assign(
                              id, ImportedModel{std::move(r.name), std::move(r.model_type), std::move(r.model_path),
                                                std::move(r.index_path)});
                          return control::ImportedReply{std::move(id)};
                        },
                        [&](control::DeleteVoiceModel& r) -> Response {
                          if (is_blank_unicode(r.engine_model_id)) return err("engine model id is required");
                          // An unknown id erases nothing and is still answered with ok.
                          state.models.erase(r.engine_model_id);  // the selection stays as it is
                          return control::OkReply{};
                        },
                    },
                    request);
}

std::optional<std::string> answer_line(EngineDoubleState& state, std::string_view line) {
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
    // A CR goes only when an LF followed it; on a last line without LF it stays part of the text.
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  if (is_blank_unicode(line)) return std::nullopt;
  auto request = control::decode_request(line);
  // A line that does not decode still gets an error reply, so the sender can keep pairing requests
  // with replies.
  const Response reply =
      request ? handle_request(state, std::move(*request)) : err("invalid request: " + request.error());
  std::string out = control::encode_response(reply);
  out.push_back('\n');
  return out;
}

}  // namespace quorvane::engine_double

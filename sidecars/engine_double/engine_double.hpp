#pragma once
// engine_double's request handling: validates each engine-control request the
// way a real engine backend would, remembers the selections and the imported
// models (in memory only) and mints an engine model id for every import.
// No file is touched; the model paths are only stored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/control/protocol.hpp"

namespace quorvane::engine_double {

struct ImportedModel {
  std::string name;
  std::string model_type;
  std::string model_path;
  std::string index_path;
};

struct EngineDoubleState {
  // Recorded and never reported: no reply depends on them.
  bool running = false;
  std::optional<std::string> input_device_id;
  std::optional<std::string> output_device_id;
  std::optional<std::string> engine_model_id;
  // Decides the "set_voice_mod" replies; keys compared byte for byte.
  std::unordered_map<std::string, ImportedModel> models;
};

// "eng_sidecar_{:08x}_{:08x}" from the import number and the sub-second
// nanoseconds of the wall clock.
std::string engine_model_id(uint32_t import_number, uint32_t subsec_nanos);

// Handles one decoded request; the state is unchanged when the reply is "err".
engine::control::Response handle_request(EngineDoubleState& state, engine::control::Request request);

// Answers one input line (valid UTF-8; its LF, and a CR before it, may still
// be on it): nothing for a blank line, else the reply line with its LF.
std::optional<std::string> answer_line(EngineDoubleState& state, std::string_view line);

}  // namespace quorvane::engine_double

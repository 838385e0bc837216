/*
 * Turns tagged error values into message text by switching on the kind and formatting the member
 * that goes with it. Messages nest: a StudioError holding a worker or storage error puts its own
 * prefix before that error's display(), and a worker error does the same with a frame error. The
 * StudioError factories start from a default value and set the kind together with its members, so
 * the two stay in step.
 */
#include "studio/errors.hpp"

#include <fmt/format.h>

namespace quorvane::studio {

std::string ClipWorkerError::display() const {
  switch (kind) {
    case Kind::Locate: return fmt::format("could not locate the sidecar binary: {}", text);
    case Kind::Spawn: return fmt::format("spawn failed: {}", text);
    case Kind::Handshake: return fmt::format("io error during handshake: {}", text);
    case Kind::NotReady: return fmt::format("worker did not signal ready (got magic {})", bytes_list_text(magic));
    case Kind::Protocol: return fmt::format("protocol error: {}", frame ? frame->display() : std::string());
    case Kind::Gone: return "worker process is gone";
    case Kind::Silent:
      // Dividing by a double keeps the fraction: 1500 ms reads as 1.5 s, where integer division
      // would give 1.
      return fmt::format("worker sent nothing for {} s; it was stopped", static_cast<double>(silence.count()) / 1000.0);
  }
  return "worker error";
}

std::string StorageError::display() const {
  switch (kind) {
    case Kind::Io: return fmt::format("io error: {}", text);
    case Kind::Json: return fmt::format("json error: {}", text);
    case Kind::NotFound: return fmt::format("clip not found: {}", text);
  }
  return text;
}

std::string StorageError::diagnostic() const {
  // Indexed by the enumerator's number, so the names must keep the order of Kind: NotFound is 2
  // and picks the third.
  static constexpr const char* kNames[] = {"Io", "Json", "NotFound"};
  return fmt::format("StorageError::{}({})", kNames[static_cast<int>(kind)], text);
}

StudioError StudioError::voicemod_not_found(std::string path) {
  StudioError error;
  error.kind = Kind::VoicemodNotFound;
  error.path = std::move(path);
  return error;
}

StudioError StudioError::text_too_long(size_t chars, size_t max) {
  StudioError error;
  error.kind = Kind::TextTooLong;
  error.chars = chars;
  error.max = max;
  return error;
}

StudioError StudioError::text_empty() {
  StudioError error;
  error.kind = Kind::TextEmpty;
  return error;
}

StudioError StudioError::worker_reported(std::string code, std::string message) {
  StudioError error;
  error.kind = Kind::WorkerReported;
  error.code = std::move(code);
  error.message = std::move(message);
  return error;
}

std::string StudioError::display() const {
  switch (kind) {
    case Kind::Worker: return fmt::format("worker error: {}", worker ? worker->display() : std::string());
    case Kind::Storage: return fmt::format("storage error: {}", storage ? storage->display() : std::string());
    case Kind::VoicemodNotFound: return fmt::format("voicemod not found at path: {}", path);
    case Kind::TextTooLong: return fmt::format("text too long: {} chars (max {})", chars, max);
    case Kind::TextEmpty: return "text is empty";
    case Kind::WorkerReported: return fmt::format("worker reported error [{}]: {}", code, message);
  }
  return "studio error";
}

std::string StudioError::diagnostic() const {
  // Same order as StudioError::Kind. A missing clip "a1" gives "StudioError::Storage: storage
  // error: clip not found: a1".
  static constexpr const char* kNames[] = {"Worker",      "Storage",   "VoicemodNotFound",
                                           "TextTooLong", "TextEmpty", "WorkerReported"};
  return fmt::format("StudioError::{}: {}", kNames[static_cast<int>(kind)], display());
}

}  // namespace quorvane::studio

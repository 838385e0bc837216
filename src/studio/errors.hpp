#pragma once
// Errors of the studio: the worker process, the clip store and the studio
// commands. display() is what the page sees; diagnostic() is the log form.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "studio/frame_error.hpp"

namespace quorvane::studio {

struct ClipWorkerError {
  enum class Kind : uint8_t { Locate, Spawn, Handshake, NotReady, Protocol, Gone, Silent };

  Kind kind = Kind::Gone;
  std::string text;                         // Locate, Spawn, Handshake (the I/O text)
  std::array<uint8_t, 4> magic{};           // NotReady
  std::optional<FrameProtocolError> frame;  // Protocol
  std::chrono::milliseconds silence{0};     // Silent: how long the worker sent nothing

  static ClipWorkerError locate(std::string text) { return {Kind::Locate, std::move(text), {}, {}, {}}; }
  static ClipWorkerError spawn(std::string text) { return {Kind::Spawn, std::move(text), {}, {}, {}}; }
  static ClipWorkerError handshake(IoError error) { return {Kind::Handshake, std::move(error.text), {}, {}, {}}; }
  static ClipWorkerError not_ready(std::array<uint8_t, 4> bytes) { return {Kind::NotReady, {}, bytes, {}, {}}; }
  static ClipWorkerError protocol(FrameProtocolError error) { return {Kind::Protocol, {}, {}, std::move(error), {}}; }
  static ClipWorkerError gone() { return {Kind::Gone, {}, {}, {}, {}}; }
  static ClipWorkerError silent(std::chrono::milliseconds after) { return {Kind::Silent, {}, {}, {}, after}; }

  std::string display() const;
};

struct StorageError {
  enum class Kind : uint8_t { Io, Json, NotFound };

  Kind kind = Kind::Io;
  std::string text;  // the system's or the reader's text, or the clip id

  static StorageError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static StorageError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static StorageError not_found(std::string id) { return {Kind::NotFound, std::move(id)}; }

  std::string display() const;
  std::string diagnostic() const;
};

struct StudioError {
  enum class Kind : uint8_t { Worker, Storage, VoicemodNotFound, TextTooLong, TextEmpty, WorkerReported };

  Kind kind = Kind::TextEmpty;
  std::optional<ClipWorkerError> worker;    // Worker
  std::optional<StorageError> storage;      // Storage
  std::string path;                         // VoicemodNotFound
  size_t chars = 0, max = 0;                // TextTooLong
  std::string code, message;                // WorkerReported

  StudioError() = default;
  StudioError(ClipWorkerError error)
      : kind(Kind::Worker), worker(std::move(error)) {}  // NOLINT: converts like the variant
  StudioError(StorageError error) : kind(Kind::Storage), storage(std::move(error)) {}   // NOLINT
  static StudioError voicemod_not_found(std::string path);
  static StudioError text_too_long(size_t chars, size_t max);
  static StudioError text_empty();
  static StudioError worker_reported(std::string code, std::string message);

  std::string display() const;
  std::string diagnostic() const;
};

}  // namespace quorvane::studio

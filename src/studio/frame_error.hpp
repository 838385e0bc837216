#pragma once
// Errors of the clip worker's framed protocol. Kept free of other studio
// headers: the frame fuzzer compiles the codec on its own.
#include <array>
#include <cstdint>
#include <string>

namespace quorvane::studio {

// An I/O failure as the system reports it. `unexpected_eof` marks a stream
// that ended before the bytes asked for arrived ("early eof").
struct IoError {
  std::string text;
  bool unexpected_eof = false;

  static IoError early_eof() { return IoError{"early eof", true}; }
};

struct FrameProtocolError {
  enum class Kind : uint8_t { Io, Json, UnknownMagic, Oversized };

  Kind kind = Kind::Io;
  std::string text;                  // Io: system text; Json: reader's message; Oversized: what was too large
  std::array<uint8_t, 4> magic{};    // UnknownMagic only
  bool unexpected_eof = false;       // Io only

  static FrameProtocolError io(IoError error) {
    return FrameProtocolError{Kind::Io, std::move(error.text), {}, error.unexpected_eof};
  }
  static FrameProtocolError json(std::string message) {
    return FrameProtocolError{Kind::Json, std::move(message), {}, false};
  }
  static FrameProtocolError unknown_magic(std::array<uint8_t, 4> bytes) {
    return FrameProtocolError{Kind::UnknownMagic, {}, bytes, false};
  }
  static FrameProtocolError oversized(std::string what) {
    return FrameProtocolError{Kind::Oversized, std::move(what), {}, false};
  }

  // What the page and the log see.
  std::string display() const;
};

// "[72, 69, 76, 79]": how a four-byte tag is shown in messages.
std::string bytes_list_text(const std::array<uint8_t, 4>& bytes);

}  // namespace quorvane::studio

#pragma once
// Reads a child's reply lines from the read end of its standard output: the
// bytes up to and including the next line feed, or up to the end of the
// stream when no line feed comes. Buffered (8192 bytes), so a child that
// writes two lines at once loses neither; a line is never longer than
// `max_line` bytes (without its line feed), and no read waits past the
// caller's deadline. Control code only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/process/child_process.hpp"

namespace quorvane::engine::control {

struct LineReadError {
  enum class Kind : uint8_t {
    Eof,       // the stream ended before any byte of a line
    TimedOut,  // the deadline passed first
    TooLong,   // more than max_line bytes without a line feed
    Os,        // the system's read error, in `text`
  };
  Kind kind;
  std::string text;
};

class ReplyLineReader {
 public:
  static constexpr size_t kBufferBytes = 8192;

  ReplyLineReader(platform::UniqueFd fd, size_t max_line);

  // The line with its line feed (none at the end of the stream) in `line`,
  // which is cleared first. Bytes read before a failure are dropped.
  std::expected<void, LineReadError> read_line(std::string& line, std::chrono::steady_clock::time_point deadline);

  // Whether bytes have come that no read_line took: some are left over after
  // the last line, or the pipe holds some now. Never waits; the end of the
  // stream is not such a byte.
  bool has_unread_bytes();

  int fd() const { return fd_.get(); }

 private:
  platform::UniqueFd fd_;
  size_t max_line_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace quorvane::engine::control

/*
 * Cuts the byte stream of one descriptor into lines through a fixed buffer. The bytes from begin_
 * up to end_ are those read from the descriptor but not yet handed out, and both methods work on
 * that range. read_line empties it before it reads again, and has_unread_bytes may fill it, so
 * what the check finds stays in place for the next read_line.
 */
#include "engine/control/reply_line_reader.hpp"

#include <algorithm>
#include <span>

namespace quorvane::engine::control {

ReplyLineReader::ReplyLineReader(platform::UniqueFd fd, size_t max_line)
    : fd_(std::move(fd)), max_line_(max_line), buffer_(kBufferBytes) {}

std::expected<void, LineReadError> ReplyLineReader::read_line(std::string& line,
                                                              std::chrono::steady_clock::time_point deadline) {
  line.clear();
  for (;;) {
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
    const auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
    const auto feed = std::find(first, last, '\n');
    const bool complete = feed != last;
    // The length is tested before the append and leaves out the line feed. With max_line_ 5,
    // "hello\n" counts 5 and passes, while "hello!" counts 6 and fails whether or not a line feed
    // follows.
    const size_t content = line.size() + static_cast<size_t>(feed - first);
    if (content > max_line_) {
      begin_ = end_ = 0;
      line.clear();
      return std::unexpected(LineReadError{LineReadError::Kind::TooLong, {}});
    }
    const auto taken = complete ? feed + 1 : last;
    line.append(first, taken);
    begin_ += static_cast<size_t>(taken - first);
    if (complete) return {};

    // Without a line feed the whole range went into `line`, so the buffer can be refilled from its
    // front.
    begin_ = end_ = 0;
    auto got = platform::read_some(fd_.get(), std::as_writable_bytes(std::span(buffer_)), deadline);
    if (!got) {
      line.clear();
      const auto kind = got.error().kind == platform::ProcessError::Kind::TimedOut ? LineReadError::Kind::TimedOut
                                                                                   : LineReadError::Kind::Os;
      return std::unexpected(LineReadError{kind, got.error().text});
    }
    if (*got == 0) {
      // A bare line feed has already returned as complete, so an empty `line` here means the
      // stream ended between lines.
      if (line.empty()) return std::unexpected(LineReadError{LineReadError::Kind::Eof, {}});
      return {};  // the last line of the stream, without a line feed
    }
    end_ = *got;
  }
}

bool ReplyLineReader::has_unread_bytes() {
  if (begin_ < end_) return true;
  begin_ = end_ = 0;
  // A deadline already past: only what the pipe holds now.
  auto got = platform::read_some(fd_.get(), std::as_writable_bytes(std::span(buffer_)),
                                 std::chrono::steady_clock::time_point{});
  // A read error gives the same answer as an empty pipe or the end of the stream.
  if (!got || *got == 0) return false;
  end_ = *got;
  return true;
}

}  // namespace quorvane::engine::control

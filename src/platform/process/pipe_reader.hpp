#pragma once
// A buffered reader over the read end of a pipe (8192 bytes by default), so
// bytes that arrive early (a child that answers its acknowledgement and its
// first block in one write) stay for the next read.
// read_exact does not allocate: safe on the transform thread, where it blocks
// only on the pipe.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/process/child_process.hpp"

namespace quorvane::platform {

class PipeReader {
 public:
  static constexpr size_t kDefaultCapacity = 8192;

  explicit PipeReader(UniqueFd fd, size_t capacity = kDefaultCapacity);

  // Fills `out` completely; end of file first is "failed to fill whole
  // buffer". With a deadline, waiting past it is Kind::TimedOut (bytes read
  // before the time-out are consumed).
  std::expected<void, ProcessError> read_exact(
      std::span<std::byte> out, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // As above with a deadline, calling `idle` after every `slice` without
  // data (a handshake uses it to notice a child that exited while a
  // grandchild still holds the pipe). Control code.
  std::expected<void, ProcessError> read_exact(std::span<std::byte> out, std::chrono::steady_clock::time_point deadline,
                                               const std::function<void()>& idle,
                                               std::chrono::milliseconds slice = std::chrono::milliseconds(25));

  int fd() const { return fd_.get(); }
  // Bytes buffered and not yet consumed.
  size_t buffered() const { return end_ - begin_; }

 private:
  // Reads into the buffer (or straight into `out` when it is large),
  // waiting at most until `deadline`.
  std::expected<void, ProcessError> read_exact_impl(std::span<std::byte> out,
                                                    std::optional<std::chrono::steady_clock::time_point> deadline,
                                                    const std::function<void()>* idle, std::chrono::milliseconds slice);

  UniqueFd fd_;
  std::vector<std::byte> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace quorvane::platform

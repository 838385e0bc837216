/*
 * Serves exact-length reads from a pipe by looping over short reads until the caller's span is
 * full. Both public overloads feed one loop, which drains leftover bytes first and touches the
 * descriptor only when none remain. The read position is unlocked state, so calls on one reader
 * must not overlap.
 */
#include "platform/process/pipe_reader.hpp"

#include <algorithm>
#include <cstring>

namespace quorvane::platform {

// Capacity 0 becomes 1, at which every request goes direct and nothing is buffered.
PipeReader::PipeReader(UniqueFd fd, size_t capacity) : fd_(std::move(fd)), buffer_(std::max<size_t>(capacity, 1)) {}

std::expected<void, ProcessError> PipeReader::read_exact(
    std::span<std::byte> out, std::optional<std::chrono::steady_clock::time_point> deadline) {
  return read_exact_impl(out, deadline, nullptr, {});
}

std::expected<void, ProcessError> PipeReader::read_exact(std::span<std::byte> out,
                                                         std::chrono::steady_clock::time_point deadline,
                                                         const std::function<void()>& idle,
                                                         std::chrono::milliseconds slice) {
  return read_exact_impl(out, deadline, &idle, slice);
}

std::expected<void, ProcessError> PipeReader::read_exact_impl(
    std::span<std::byte> out, std::optional<std::chrono::steady_clock::time_point> deadline,
    const std::function<void()>* idle, std::chrono::milliseconds slice) {
  while (!out.empty()) {
    // With 100 bytes buffered and 10000 wanted at capacity 8192, the 100 are copied first, then
    // the remaining 9900 go direct.
    if (begin_ == end_) {
      // A request at least as big as the buffer bypasses it.
      const bool direct = out.size() >= buffer_.size();
      std::span<std::byte> target = direct ? out : std::span<std::byte>(buffer_);
      auto wait_until = deadline;
      // With 60 ms left and 25 ms slices, waits end near 25, 50 and 60 ms; idle runs after the
      // first two.
      if (deadline && idle && *idle) wait_until = std::min(*deadline, std::chrono::steady_clock::now() + slice);
      auto n = read_some(fd_.get(), target, wait_until);
      if (!n) {
        if (n.error().kind == ProcessError::Kind::TimedOut && wait_until != deadline &&
            std::chrono::steady_clock::now() < *deadline) {
          (*idle)();
          continue;
        }
        return std::unexpected(n.error());
      }
      if (*n == 0) {
        return std::unexpected(ProcessError{"failed to fill whole buffer", ProcessError::Kind::UnexpectedEof});
      }
      if (direct) {
        out = out.subspan(*n);
        continue;
      }
      // Overwriting from the start loses nothing, since the buffer was empty.
      begin_ = 0;
      end_ = *n;
    }
    size_t take = std::min(out.size(), end_ - begin_);
    std::memcpy(out.data(), buffer_.data() + begin_, take);
    begin_ += take;
    out = out.subspan(take);
  }
  return {};
}

}  // namespace quorvane::platform

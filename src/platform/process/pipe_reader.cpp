#include "platform/process/pipe_reader.hpp"

#include <algorithm>
#include <cstring>

namespace quorvane::platform {

PipeReader::PipeReader(UniqueFd fd, size_t capacity) : fd_(std::move(fd)), buffer_(std::max<size_t>(capacity, 1)) {}

std::expected<void, ProcessError> PipeReader::read_exact(
    std::span<std::byte> out, std::optional<std::chrono::steady_clock::time_point> deadline) {
  while (!out.empty()) {
    if (begin_ == end_) {
      // A request at least as big as the buffer bypasses it.
      if (out.size() >= buffer_.size()) {
        auto n = read_some(fd_.get(), out, deadline);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) {
          return std::unexpected(ProcessError{"failed to fill whole buffer", ProcessError::Kind::UnexpectedEof});
        }
        out = out.subspan(*n);
        continue;
      }
      auto n = read_some(fd_.get(), buffer_, deadline);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) {
        return std::unexpected(ProcessError{"failed to fill whole buffer", ProcessError::Kind::UnexpectedEof});
      }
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

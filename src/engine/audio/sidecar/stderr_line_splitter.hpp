#pragma once
// Line splitting of a sidecar's error stream, kept free of other code so the
// fuzz target can build it alone.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane::engine {

// Splits a byte stream into lines at LF, cutting a line that reaches
// `max_line` bytes without one (at a character boundary where possible).
// Lines are handed over with their LF, as read.
class StderrLineSplitter {
 public:
  static constexpr size_t kMaxLineBytes = 8192;
  using OnLine = std::function<void(std::string_view raw)>;

  explicit StderrLineSplitter(size_t max_line = kMaxLineBytes) : max_line_(max_line) {}
  void feed(std::string_view bytes, const OnLine& on_line);
  // End of stream: hands over a last line without LF, if any.
  void finish(const OnLine& on_line);

 private:
  size_t max_line_;
  std::string pending_;
};

}  // namespace quorvane::engine

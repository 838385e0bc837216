#include "common/diag.hpp"

#include <unistd.h>

#include <mutex>

#include "common/text.hpp"

namespace quorvane::diag {
namespace {

std::mutex& observer_mutex() {
  static std::mutex m;
  return m;
}
Observer& observer() {
  static Observer o;
  return o;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void line(std::string_view text) {
  // A value from outside that reached the text unescaped still cannot split
  // the line or make it endless.
  std::string out = safe_quote(text, kLineLimit);
  out.push_back('\n');
  std::lock_guard lock(observer_mutex());
  write_all(STDERR_FILENO, out);
  if (observer()) observer()(std::string_view(out).substr(0, out.size() - 1));
}

void set_observer(Observer o) {
  std::lock_guard lock(observer_mutex());
  observer() = std::move(o);
}

}  // namespace quorvane::diag

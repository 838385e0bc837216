#include "common/diag.hpp"

#include <unistd.h>

#include <mutex>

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
  std::string out;
  out.reserve(text.size() + 1);
  out.append(text);
  out.push_back('\n');
  std::lock_guard lock(observer_mutex());
  write_all(STDERR_FILENO, out);
  if (observer()) observer()(text);
}

void raw(std::string_view text) {
  std::lock_guard lock(observer_mutex());
  write_all(STDERR_FILENO, text);
  if (observer()) {
    std::string_view t = text;
    if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
    observer()(t);
  }
}

void set_observer(Observer o) {
  std::lock_guard lock(observer_mutex());
  observer() = std::move(o);
}

}  // namespace quorvane::diag

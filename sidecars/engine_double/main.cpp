// engine_double: answers the engine-control protocol on its standard streams,
// one reply line per request line, in order, each flushed before the next
// line is read. Single-threaded; reads no argument, environment variable or
// file and writes nothing to standard error. Exit code 0 at every end: end
// of input, a read failure (a line that is not UTF-8 included) or a failed
// reply write.
#include <iostream>
#include <string>

#include "common/unicode_text.hpp"
#include "engine_double.hpp"
#include "platform/process/child_process.hpp"

namespace {

int run_engine_double() {
  std::ios::sync_with_stdio(false);
  quorvane::engine_double::EngineDoubleState state;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!std::cin.eof()) line.push_back('\n');  // a last line may come without one
    if (!quorvane::is_valid_utf8(line)) return 0;
    auto reply = quorvane::engine_double::answer_line(state, line);
    if (!reply) continue;
    std::cout << *reply;
    if (!std::cout.flush()) return 0;
  }
  return 0;
}

}  // namespace

int main() {
  quorvane::platform::ignore_sigpipe();
  return run_engine_double();
}

// audio_double: answers version 1 of the audio-stream protocol on its standard
// streams and echoes every block back unchanged. Single-threaded; reads no
// argument, environment variable or file. Exit code 0 at every end.
#include <unistd.h>

#include <array>
#include <vector>

#include "header_check.hpp"
#include "platform/process/child_process.hpp"

namespace {

using quorvane::platform::read_exact;
using quorvane::platform::write_all;

void reject(const std::string& reason) {
  std::string line = "[audio_double] header rejected: " + reason + "\n";
  (void)write_all(STDERR_FILENO, std::as_bytes(std::span(line.data(), line.size())));
}

int run_audio_double() {
  std::array<std::byte, quorvane::audio_double::kHeaderSize> header{};
  if (auto read = read_exact(STDIN_FILENO, header); !read) {
    reject("read header: " + read.error().text);
    return 0;
  }
  auto block_size = quorvane::audio_double::check_header(header);
  if (!block_size) {
    reject(block_size.error());
    return 0;
  }
  static constexpr char kAck[] = {'V', 'A', 'O', 'K'};
  // Unbuffered writes: every write is its own flush.
  if (!write_all(STDOUT_FILENO, std::as_bytes(std::span(kAck)))) return 0;
  std::vector<std::byte> block(static_cast<size_t>(*block_size) * 4);
  for (;;) {
    if (!read_exact(STDIN_FILENO, block)) return 0;  // end of input drops a partial block
    if (!write_all(STDOUT_FILENO, block)) return 0;
  }
}

}  // namespace

int main() {
  quorvane::platform::ignore_sigpipe();
  return run_audio_double();
}

// quorvane_test_sidecar: a scriptable audio sidecar for tests. It speaks the
// audio-stream protocol (version 1 plain blocks, version 2 typed frames) and
// misbehaves on request. Options come from the command line and, one per
// line, from QUORVANE_TEST_SIDECAR_ARGS (so a test can script a child that
// the engine starts with fixed arguments):
//   --record=PATH      append every byte read from standard input to PATH
//   --dump-env=PATH    write the environment, one variable per line, to PATH
//   --args-to=PATH     write the command line, one argument per line, to PATH
//   --stderr=TEXT      write TEXT and LF to standard error at start (repeatable)
//   --stderr-flood=N   write N bytes without LF to standard error at start
//   --grandchild       leave a grandchild holding the standard streams open
//   --exit=N           exit with code N at once, reading and writing nothing
//   --exit-after-header=N    read the header, then exit with code N
//   --signal-after-header=N  read the header, then die of signal N
//   --silent           read the header and never answer
//   --close-stdout     read the header, close standard output, stay alive
//   --ack=XXXX         answer these four bytes instead of "VAOK"
//   --ignore-input     answer "VAOK" and never read again
//   --exit-after-ack=N answer "VAOK", then exit with code N
//   --die-after=N      answer N audio frames, read one more, exit with code 7
//   --hang-after=N     answer N audio frames, then never read or answer again
//   --chatter=N        write N lines of text to standard error per audio frame
//   --reply=KIND       answer audio frames with something else than the echo:
//                      "nan" (every sample NaN), "huge" (every sample 1e6),
//                      "random" (random bytes), "spikes" (the echo with its
//                      first samples NaN, inf, -inf, 1e6, -1.7e38, 1.5, -3)
//   --reply-after=N    echo N audio frames first, then answer as --reply says
//   --prewarm          (given by the engine) wait for the model-load message
//                      ("VLOAD" ...) before the header and answer "VRDY"
//   --vrdy=XXXX        answer these four bytes instead of "VRDY"
//   --vload-silent     read the model-load message and never answer
//   --vload-exit=N     read the model-load message, then exit with code N
// It exits with code 0 at the end of its input.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_order.hpp"

extern char** environ;

namespace {

struct Options {
  std::string record;
  std::string dump_env;
  std::string args_to;
  std::vector<std::string> stderr_lines;
  long stderr_flood = 0;
  bool grandchild = false;
  int exit_code = -1;
  int exit_after_header = -1;
  int signal_after_header = -1;
  bool silent = false;
  bool close_stdout = false;
  std::string ack = "VAOK";
  bool ignore_input = false;
  int exit_after_ack = -1;
  long die_after = -1;
  long hang_after = -1;
  long chatter = 0;
  std::string reply;
  long reply_after = 0;
  bool prewarm = false;
  std::string vrdy = "VRDY";
  bool vload_silent = false;
  int vload_exit = -1;
};

int g_record_fd = -1;

void write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(0);  // our reader is gone
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void write_text(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, text.data(), text.size());
  ::close(fd);
}

// Reads exactly `size` bytes; exits with code 0 at end of input.
void read_exact(void* data, size_t size) {
  char* p = static_cast<char*>(data);
  size_t left = size;
  while (left > 0) {
    ssize_t n = ::read(STDIN_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(0);
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (g_record_fd >= 0) write_all(g_record_fd, data, size);
}

void put_float(unsigned char* at, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  quorvane::store_le(at, bits);
}

// Replaces the echo in `block` as --reply says.
void misreply(const std::string& kind, std::vector<unsigned char>& block, uint64_t& random_state) {
  const size_t samples = block.size() / 4;
  if (kind == "nan" || kind == "huge") {
    const float value = kind == "nan" ? std::numeric_limits<float>::quiet_NaN() : 1e6f;
    for (size_t i = 0; i < samples; ++i) put_float(block.data() + i * 4, value);
  } else if (kind == "random") {
    for (unsigned char& byte : block) {
      random_state ^= random_state << 13;
      random_state ^= random_state >> 7;
      random_state ^= random_state << 17;
      byte = static_cast<unsigned char>(random_state >> 24);
    }
  } else if (kind == "spikes") {
    const float spikes[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1e6f,
                            -1.7e38f,
                            1.5f,
                            -3.0f};
    for (size_t i = 0; i < std::size(spikes) && i < samples; ++i) put_float(block.data() + i * 4, spikes[i]);
  }
}

[[noreturn]] void sleep_forever() {
  for (;;) ::pause();
}

void parse(std::string_view arg, Options& o) {
  auto value = [&](std::string_view key) -> std::optional<std::string> {
    if (arg.substr(0, key.size()) == key) return std::string(arg.substr(key.size()));
    return std::nullopt;
  };
  if (auto v = value("--record=")) o.record = *v;
  else if (auto v = value("--dump-env=")) o.dump_env = *v;
  else if (auto v = value("--args-to=")) o.args_to = *v;
  else if (auto v = value("--stderr=")) o.stderr_lines.push_back(*v);
  else if (auto v = value("--stderr-flood=")) o.stderr_flood = std::atol(v->c_str());
  else if (arg == "--grandchild") o.grandchild = true;
  else if (auto v = value("--exit=")) o.exit_code = std::atoi(v->c_str());
  else if (auto v = value("--exit-after-header=")) o.exit_after_header = std::atoi(v->c_str());
  else if (auto v = value("--signal-after-header=")) o.signal_after_header = std::atoi(v->c_str());
  else if (arg == "--silent") o.silent = true;
  else if (arg == "--close-stdout") o.close_stdout = true;
  else if (auto v = value("--ack=")) o.ack = *v;
  else if (arg == "--ignore-input") o.ignore_input = true;
  else if (auto v = value("--exit-after-ack=")) o.exit_after_ack = std::atoi(v->c_str());
  else if (auto v = value("--die-after=")) o.die_after = std::atol(v->c_str());
  else if (auto v = value("--hang-after=")) o.hang_after = std::atol(v->c_str());
  else if (auto v = value("--chatter=")) o.chatter = std::atol(v->c_str());
  else if (auto v = value("--reply=")) o.reply = *v;
  else if (auto v = value("--reply-after=")) o.reply_after = std::atol(v->c_str());
  else if (arg == "--prewarm") o.prewarm = true;
  else if (auto v = value("--vrdy=")) o.vrdy = *v;
  else if (arg == "--vload-silent") o.vload_silent = true;
  else if (auto v = value("--vload-exit=")) o.vload_exit = std::atoi(v->c_str());
}

// The model-load message: "VLOAD", two length-prefixed paths, two floats.
// Exits with code 8 when it does not start with "VLOAD".
void read_model_load() {
  unsigned char magic[5];
  read_exact(magic, sizeof magic);
  if (std::memcmp(magic, "VLOAD", 5) != 0) std::_Exit(8);
  for (int path = 0; path < 2; ++path) {
    unsigned char len[4];
    read_exact(len, 4);
    uint32_t n = quorvane::load_le<uint32_t>(len);
    if (n > (1u << 20)) std::_Exit(8);
    std::vector<unsigned char> text(n);
    if (n) read_exact(text.data(), n);
  }
  unsigned char floats[8];
  read_exact(floats, sizeof floats);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Options o;
  std::string args_text;
  for (int i = 1; i < argc; ++i) {
    parse(argv[i], o);
    args_text += std::string(argv[i]) + "\n";
  }
  if (const char* extra = std::getenv("QUORVANE_TEST_SIDECAR_ARGS")) {
    std::string_view rest(extra);
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      parse(rest.substr(0, nl), o);
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  if (!o.args_to.empty()) write_text(o.args_to, args_text);
  if (!o.dump_env.empty()) {
    std::string env;
    for (char** e = environ; *e; ++e) env += std::string(*e) + "\n";
    write_text(o.dump_env, env);
  }
  if (!o.record.empty()) g_record_fd = ::open(o.record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (const auto& line : o.stderr_lines) {
    std::string text = line + "\n";
    write_all(STDERR_FILENO, text.data(), text.size());
  }
  if (o.stderr_flood > 0) {
    std::string flood(static_cast<size_t>(o.stderr_flood), 'x');
    write_all(STDERR_FILENO, flood.data(), flood.size());
  }
  if (o.grandchild && ::fork() == 0) {
    // Holds every standard stream open and outlives its parent.
    ::sleep(100);
    std::_Exit(0);
  }
  if (o.exit_code >= 0) std::_Exit(o.exit_code);

  if (o.prewarm) {
    read_model_load();
    if (o.vload_exit >= 0) std::_Exit(o.vload_exit);
    if (o.vload_silent) sleep_forever();
    write_all(STDOUT_FILENO, o.vrdy.data(), o.vrdy.size());
  }

  unsigned char header[12];
  read_exact(header, sizeof header);
  if (o.exit_after_header >= 0) std::_Exit(o.exit_after_header);
  if (o.signal_after_header > 0) {
    ::signal(o.signal_after_header, SIG_DFL);
    ::raise(o.signal_after_header);
  }
  if (o.silent) sleep_forever();
  if (o.close_stdout) {
    ::close(STDOUT_FILENO);
    sleep_forever();
  }
  write_all(STDOUT_FILENO, o.ack.data(), o.ack.size());
  if (o.ignore_input) sleep_forever();
  if (o.exit_after_ack >= 0) std::_Exit(o.exit_after_ack);

  uint32_t version = quorvane::load_le<uint32_t>(header + 4);
  uint32_t block = quorvane::load_le<uint32_t>(header + 8);
  if (block == 0 || block > 8192) return 0;
  std::vector<unsigned char> buffer(block * 4);
  uint64_t random_state = 0x9E3779B97F4A7C15ull;
  for (long answered = 0;; ++answered) {
    if (version == 2) {
      // Frames until the next audio frame.
      for (;;) {
        unsigned char type;
        read_exact(&type, 1);
        if (type == 0x00) break;
        if (type == 0x05) {
          unsigned char len[4];
          read_exact(len, 4);
          uint32_t n = quorvane::load_be<uint32_t>(len);
          std::vector<unsigned char> json(n);
          if (n) read_exact(json.data(), n);
        } else if (type >= 0x01 && type <= 0x07) {
          unsigned char value[4];
          read_exact(value, 4);
        } else {
          return 9;
        }
      }
    }
    read_exact(buffer.data(), buffer.size());
    if (o.die_after >= 0 && answered >= o.die_after) std::_Exit(7);
    if (o.hang_after >= 0 && answered >= o.hang_after) sleep_forever();
    if (!o.reply.empty() && answered >= o.reply_after) misreply(o.reply, buffer, random_state);
    write_all(STDOUT_FILENO, buffer.data(), buffer.size());
    for (long line = 0; line < o.chatter; ++line) {
      const std::string text = "chatter frame " + std::to_string(answered) + " line " + std::to_string(line) + " " +
                               std::string(200, '.') + "\n";
      write_all(STDERR_FILENO, text.data(), text.size());
    }
  }
}

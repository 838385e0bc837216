/*
 * Starts a Python HTTP server as a child process and ties its life to a pipe on its standard
 * input. The constructor blocks until the child reports its port on standard output, so URLs are
 * usable once it returns. Requests come back through a log file in the root folder, which is read
 * afresh on each query.
 */
#include "loopback_http_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

#ifndef QUORVANE_HTTP_SERVER_SCRIPT
#error "QUORVANE_HTTP_SERVER_SCRIPT must name server.py"
#endif

namespace quorvane::test {

LoopbackHttpServer::LoopbackHttpServer(std::filesystem::path root, bool https) : root_(std::move(root)), https_(https) {
  std::filesystem::create_directories(root_);
  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec keeps the pipe ends out of other children; an inherited write end would hold the
  // server's input open after the destructor closes ours. The dup2 actions below give the server
  // copies without that flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> args = {"python3", QUORVANE_HTTP_SERVER_SCRIPT, root_.string()};
  if (https_) {
    tls_dir_ = root_.parent_path() / (root_.filename().string() + "-tls");
    std::filesystem::create_directories(tls_dir_);
    args.push_back("--https");
    args.push_back(tls_dir_.string());
  }
  std::vector<char*> argv;
  // These pointers refer into the strings of args, so args must not change before the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) throw std::runtime_error("could not start python3");
  stdin_fd_ = in_pipe[1];

  // First line: "PORT <n>".
  std::string line;
  char c;
  while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out_pipe[0]);
  // If the child ends early, the read loop stops at end of file and the partial or empty line
  // fails here. For "PORT 8080" the number starts at offset 5.
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("test HTTP server did not start: " + line);
  port_ = std::atoi(line.c_str() + 5);
}

LoopbackHttpServer::~LoopbackHttpServer() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) {
    // Closing the input asks the server to end; it gets 200 waits of 10 ms, about 2 s, before
    // SIGKILL. Either way waitpid reaps it, so no zombie remains.
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string LoopbackHttpServer::base_url() const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<nlohmann::json> LoopbackHttpServer::requests() const {
  std::vector<nlohmann::json> out;
  // While no log exists the stream fails to open and the result is empty.
  std::ifstream in(root_ / "requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    // A last line without its newline is still being written.
    if (in.eof()) break;
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

size_t LoopbackHttpServer::request_count(const std::string& path) const {
  size_t count = 0;
  for (const auto& r : requests()) {
    std::string p = r.at("path").get<std::string>();
    // Without a '?', find gives npos and the whole path stays. "/a.bin?x=1" counts for "a.bin".
    p = p.substr(0, p.find('?'));
    if (p == "/" + path) ++count;
  }
  return count;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so pattern then holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace quorvane::test

/*
 * Starts threads whose body runs inside run_body, which records the full name for the thread and
 * logs exceptions that would otherwise end the process. A failed creation comes back as text, and
 * spawn_detached_thread passes it on.
 */
#include "common/thread.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>

#include "common/diag.hpp"

namespace quorvane {
namespace {

thread_local std::string t_thread_name;

void run_body(const std::string& name, const std::function<void()>& body) {
  t_thread_name = name;
  // Linux refuses a name over 15 bytes instead of shortening it, so it is cut here.
  std::string os_name = name.substr(0, 15);
  (void)pthread_setname_np(pthread_self(), os_name.c_str());
  try {
    body();
  } catch (const std::exception& e) {
    diag::linef("[quorvane] thread {} ended by an exception: {}", name, e.what());
  } catch (...) {
    diag::linef("[quorvane] thread {} ended by an unknown exception", name);
  }
}

}  // namespace

std::expected<std::thread, std::string> spawn_named_thread(std::string name, std::function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)]() { run_body(name, body); });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> spawn_detached_thread(std::string name, std::function<void()> body) {
  auto thread = spawn_named_thread(std::move(name), std::move(body));
  if (!thread) return std::unexpected(thread.error());
  // Destroying a std::thread that is still joinable would end the process.
  thread->detach();
  return {};
}

const std::string& current_thread_name() { return t_thread_name; }

}  // namespace quorvane

#pragma once
// Named threads. Linux cuts thread names to 15 bytes; the full name is what
// log lines use. A failed rename never fails the start. No exception escapes a
// thread body: it is caught and logged.
#include <expected>
#include <functional>
#include <string>
#include <thread>

namespace quorvane {

// Starts `body` on a new thread named `name`. Fails with the system's error
// text when the thread cannot be created.
std::expected<std::thread, std::string> spawn_named_thread(std::string name, std::function<void()> body);

// How a component starts its threads: spawn_named_thread, or what its owner
// hands in (a test's starter that fails).
using ThreadStarter =
    std::function<std::expected<std::thread, std::string>(std::string name, std::function<void()> body)>;

// Starts and detaches; same failure.
std::expected<void, std::string> spawn_detached_thread(std::string name, std::function<void()> body);

// The name of the calling thread as given to spawn_named_thread ("" if none).
const std::string& current_thread_name();

}  // namespace quorvane

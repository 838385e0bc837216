#pragma once
// The one way onto the event-loop (main) thread. Every GTK and WebKit call is
// made there; other threads post work through run_on_main.
#include <functional>

namespace quorvane::shell {

// On the event-loop thread: runs `work` at once. Elsewhere: posts it to the
// event loop, which runs posted work in posting order. Work posted after the
// loop has ended never runs.
void run_on_main(std::function<void()> work);

// Always posts, also from the event-loop thread (after the current work).
void post_to_main(std::function<void()> work);

}  // namespace quorvane::shell

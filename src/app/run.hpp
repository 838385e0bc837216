#pragma once
// Program start-up: everything main() does, callable from tests.

namespace quorvane::app {

// Runs the application until it ends; returns the process exit code.
int run();

}  // namespace quorvane::app

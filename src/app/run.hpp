#pragma once
// Program start-up: everything main() does, callable from tests.
#include <memory>

namespace quorvane::shell {
class ShellExtension;
}

namespace quorvane::app {

// Runs the application until it ends; returns the process exit code.
// `extension` adds to the window (shell/shell_extension.hpp); the application
// itself adds nothing.
int run(std::shared_ptr<shell::ShellExtension> extension = nullptr);

}  // namespace quorvane::app

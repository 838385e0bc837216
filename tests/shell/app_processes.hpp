#pragma once
// The processes WebKit starts below the application, found through /proc.
// Test code only.
#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvane::test {

// The page's web processes below `app` (WebKitWebProcess, as the kernel names
// it cut to 15 bytes), however deep (a sandbox may stand in between).
std::vector<pid_t> web_processes_of(pid_t app);

// NAME=VALUE entries of a process's environment; empty when it cannot be read.
std::vector<std::string> environment_of(pid_t pid);

}  // namespace quorvane::test

#include "app/fatal.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/diag.hpp"

namespace quorvane::app {

void fatal(std::string_view text) {
  diag::line(text);
  exit_now(kFatalExitCode);
}

void exit_now(int code) {
  (void)diag::flush();  // bounded: an undrained error stream does not hold the exit
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quorvane::app

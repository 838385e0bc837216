#pragma once
// Collects the process's diagnostic lines for the life of the object: a test
// reads what the code under test wrote, through the same observer the log
// file's writer uses.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/diag.hpp"

namespace quorvane::testing {

class DiagLines {
 public:
  DiagLines() {
    diag::drain_realtime();  // records an earlier case left behind are not this collector's
    diag::set_observer([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~DiagLines() { diag::set_observer(nullptr); }
  DiagLines(const DiagLines&) = delete;
  DiagLines& operator=(const DiagLines&) = delete;

  // The lines so far, the real-time threads' waiting records included (as
  // the supervisor's poll would write them).
  std::vector<std::string> lines() const {
    diag::drain_realtime();
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> with_prefix(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  size_t count_prefix(std::string_view prefix) const { return with_prefix(prefix).size(); }
  bool contains(std::string_view line) const {
    for (auto& seen : lines()) {
      if (seen == line) return true;
    }
    return false;
  }
  // Every line, each ended by a newline: for a search across lines.
  std::string all() const {
    std::string text;
    for (auto& line : lines()) text += line + "\n";
    return text;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quorvane::testing

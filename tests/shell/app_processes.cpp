/*
 * Finds an application's web processes and reads a process's environment, both straight from
 * /proc. Processes may end during the scan, so an entry that cannot be read is skipped.
 */
#include "app_processes.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quorvane::test {

namespace fs = std::filesystem;

std::vector<pid_t> web_processes_of(pid_t app) {
  std::vector<pid_t> found;
  std::vector<pid_t> parents{app};
  // parents grows during the loop, which makes this a breadth-first walk over all descendants. The
  // index stays valid when push_back reallocates; an iterator would not.
  for (std::size_t i = 0; i < parents.size(); ++i) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // The name stands in parentheses and may itself contain spaces or parentheses, so it runs to
      // the last ")". In "42 (a) b) S 7" the name is "a) b", the state S and the parent 7.
      const auto open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid != parents[i]) continue;
      const pid_t pid = std::stoi(name);
      parents.push_back(pid);
      if (line.substr(open + 1, close - open - 1) == "WebKitWebProces") found.push_back(pid);
    }
  }
  return found;
}

std::vector<std::string> environment_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> entries;
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    // Entries end in a NUL byte; a last one without it is still kept.
    if (end == std::string::npos) end = all.size();
    entries.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

}  // namespace quorvane::test

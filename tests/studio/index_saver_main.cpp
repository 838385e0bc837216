// Adds clips to the index in a loop, printing "saved N" after each completed
// save. The crash-safety test kills it at random moments.
// Usage: studio_index_saver <clips dir> <first number>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "studio/storage.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  quorvane::studio::ClipStore store(argv[1]);
  for (unsigned long long n = std::strtoull(argv[2], nullptr, 10);; ++n) {
    char id[32];
    std::snprintf(id, sizeof id, "clip-%013llx-%08llx", n, n);
    quorvane::studio::ClipMeta meta{
        id, "Clip " + std::to_string(n), "michael", "v",  "V",  static_cast<int64_t>(n), 1.5, 48000,
        5,  std::string(200, 'x'),       0.0f,      1.0f, 0.85f};
    if (!store.add_clip(meta)) return 1;
    std::string line = "saved " + std::to_string(n) + "\n";
    if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
}

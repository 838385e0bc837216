/*
 * Hands out one mutex per key from a process-wide table, counting holders and waiters so that an
 * entry goes when its last user leaves.
 */
#include "catalog/download_locks.hpp"

#include <map>

namespace quorvane::catalog {

struct VoiceFolderLock::Entry {
  std::mutex mutex;
  size_t users = 0;  // guarded by the table's mutex
};

namespace {
struct Table {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<VoiceFolderLock::Entry>, std::less<>> entries;
};
Table& table() {
  static Table t;
  return t;
}
}  // namespace

VoiceFolderLock::VoiceFolderLock(std::string key) : key_(std::move(key)) {
  {
    std::lock_guard guard(table().mutex);
    auto& slot = table().entries[key_];
    if (!slot) slot = std::make_shared<Entry>();
    ++slot->users;
    entry_ = slot;
  }
  // Waits outside the table's mutex, so that downloads under other keys can still start and
  // finish.
  entry_->mutex.lock();
}

VoiceFolderLock::~VoiceFolderLock() {
  entry_->mutex.unlock();
  std::lock_guard guard(table().mutex);
  if (--entry_->users == 0) table().entries.erase(key_);
}

}  // namespace quorvane::catalog

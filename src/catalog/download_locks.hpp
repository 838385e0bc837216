#pragma once
// One lock per voice folder, so that two downloads of the same voice never
// share partial files. Entries live only while someone holds or waits.
#include <memory>
#include <mutex>
#include <string>

namespace quorvane::catalog {

class VoiceFolderLock {
 public:
  // Blocks until no other download of `key` runs in this process.
  explicit VoiceFolderLock(std::string key);
  ~VoiceFolderLock();
  VoiceFolderLock(const VoiceFolderLock&) = delete;
  VoiceFolderLock& operator=(const VoiceFolderLock&) = delete;

  struct Entry;

 private:
  std::string key_;
  std::shared_ptr<Entry> entry_;
};

}  // namespace quorvane::catalog

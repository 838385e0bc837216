#pragma once
// Counts heap allocations made through the global operator new on the calling
// thread while a counter is alive (the test binary replaces operator new).
#include <cstddef>

namespace quorvane::testing {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  size_t count() const;

 private:
  size_t start_;
};

}  // namespace quorvane::testing

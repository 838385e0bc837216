#pragma once
// The heap of a test program that links quorvane_test_heap: its global
// operator new is replaced, so a test can count allocations or make memory
// run out on purpose.
#include <cstddef>
#include <cstdint>

namespace quorvane::testing {

// Counts every allocation of the process, on any thread, while on; or only
// those of the threads that called watch_this_thread.
enum class CountedThreads { All, Watched };
void count_allocations(bool on, CountedThreads which = CountedThreads::All);
// Marks the calling thread as one whose allocations CountedThreads::Watched
// counts, for as long as it lives.
void watch_this_thread();
// Allocations counted since the last reset.
uint64_t counted_allocations();
void reset_allocation_count();

// Counts the allocations of the calling thread while it lives.
class AllocationCounter {
 public:
  AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
  uint64_t count() const;

 private:
  uint64_t start_;
};

// While one lives, every allocation of at least `bytes` made by the thread
// that created it throws std::bad_alloc, as when memory runs out: how a test
// makes an operation fail while it holds a lock. Other threads allocate as
// usual.
class LargeAllocationsFail {
 public:
  explicit LargeAllocationsFail(std::size_t bytes);
  ~LargeAllocationsFail();
  LargeAllocationsFail(const LargeAllocationsFail&) = delete;
  LargeAllocationsFail& operator=(const LargeAllocationsFail&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace quorvane::testing

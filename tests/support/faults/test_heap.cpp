/*
 * Replaces the global operator new and delete of the program, so that C++ allocations pass through
 * one function that can count them or refuse them. Process-wide counting rests on atomics that any
 * thread may switch or read, while the per-thread count, the failure threshold and the watched
 * mark are thread_local and touch only their own thread. The throwing forms turn a null result
 * into std::bad_alloc; the nothrow forms hand it back.
 */
#include "test_heap.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace quorvane::testing {
namespace {

std::atomic<bool> g_counting{false};
std::atomic<bool> g_watched_only{false};
std::atomic<uint64_t> g_allocations{0};
thread_local std::size_t t_fail_from = 0;  // 0: no allocation fails
thread_local uint64_t t_allocations = 0;
thread_local bool t_watched = false;

void* allocate(std::size_t size, std::size_t alignment) {
  // A refused request returns before both counters, so only requests that pass the threshold are
  // counted. With a threshold of 1024, 1023 bytes go through and 1024 fail.
  if (t_fail_from != 0 && size >= t_fail_from) return nullptr;
  ++t_allocations;
  if (g_counting.load(std::memory_order_relaxed) && (t_watched || !g_watched_only.load(std::memory_order_relaxed))) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  // malloc(0) may return null, which allocate_or_throw would take for exhausted memory.
  if (size == 0) size = 1;
  if (alignment > alignof(std::max_align_t)) {
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become 163 /
    // 64 * 64 = 128.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  }
  return std::malloc(size);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment = 0) {
  if (void* p = allocate(size, alignment)) return p;
  throw std::bad_alloc();
}

}  // namespace

void count_allocations(bool on, CountedThreads which) {
  // Switching leaves the running total as it is; only reset_allocation_count clears it.
  g_watched_only.store(which == CountedThreads::Watched);
  g_counting.store(on);
}
void watch_this_thread() { t_watched = true; }
uint64_t counted_allocations() { return g_allocations.load(); }
void reset_allocation_count() { g_allocations.store(0); }

// Works without count_allocations being on. count must be called on the creating thread, since it
// subtracts from the caller's own thread_local total.
AllocationCounter::AllocationCounter() : start_(t_allocations) {}
uint64_t AllocationCounter::count() const { return t_allocations - start_; }

// Keeping the earlier threshold lets these objects nest, provided they end in reverse order on the
// same thread.
LargeAllocationsFail::LargeAllocationsFail(std::size_t bytes) : previous_(t_fail_from) { t_fail_from = bytes; }
LargeAllocationsFail::~LargeAllocationsFail() { t_fail_from = previous_; }

}  // namespace quorvane::testing

using quorvane::testing::allocate_or_throw;

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return quorvane::testing::allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return quorvane::testing::allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return quorvane::testing::allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return quorvane::testing::allocate(size, static_cast<std::size_t>(align));
}
// Every form can use free, because malloc and aligned_alloc memory are both released that way.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

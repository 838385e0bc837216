/*
 * Replaces the global allocation functions of the program it is linked into and keeps a running
 * total for each thread. A counter remembers the total at its construction and later subtracts it,
 * so counters can overlap without disturbing one another. Frees do not lower the total.
 */
#include "allocation_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
// Being thread-local, it needs no lock and leaves out what other threads allocate.
thread_local size_t t_allocations = 0;

void* counted_alloc(size_t size) {
  ++t_allocations;
  // malloc(0) may return null, which would look like a failure here, so a request for 0 bytes asks
  // for 1.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* counted_aligned_alloc(size_t size, std::align_val_t align) {
  ++t_allocations;
  const auto a = static_cast<size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at alignment 64
  // become 163 / 64 * 64 = 128.
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t size) { return counted_alloc(size); }
void* operator new[](size_t size) { return counted_alloc(size); }
// This form reports failure by returning null, so it cannot go through counted_alloc, which
// throws.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t align) { return counted_aligned_alloc(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return counted_aligned_alloc(size, align); }
// One free() serves every form below, because memory from malloc and from aligned_alloc is
// released the same way.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace quorvane::testing {

AllocationCounter::AllocationCounter() : start_(t_allocations) {}
AllocationCounter::~AllocationCounter() = default;
size_t AllocationCounter::count() const { return t_allocations - start_; }

}  // namespace quorvane::testing

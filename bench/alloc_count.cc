/*
 * Counts heap allocations by replacing the global operator new and operator delete. The new forms
 * end in one of two helpers, which add to a shared counter and then take memory from malloc or
 * aligned_alloc. The delete forms hand the pointer to std::free, which accepts memory from both,
 * and leave the counter alone. The count therefore only grows, and a caller measures a stretch of
 * work by subtracting two readings.
 */
#include "bench/alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace feedprobe::bench {
namespace {

// The one counter operator new can reach: it has no other way to find one.
std::atomic<uint64_t> allocations{0};

// malloc(0) may return null, which the throwing operator new would take for exhaustion, so zero
// bytes become one.
void* Allocate(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}

void* AllocateAligned(std::size_t n, std::align_val_t align) {
  // Counted before the attempt, so a failed allocation counts too.
  allocations.fetch_add(1, std::memory_order_relaxed);
  const auto a = static_cast<std::size_t>(align);
  // aligned_alloc wants a multiple of the alignment.
  return std::aligned_alloc(a, (n + a - 1) / a * a);
}

}  // namespace

uint64_t AllocationCount() {
  return allocations.load(std::memory_order_relaxed);
}

}  // namespace feedprobe::bench

void* operator new(std::size_t n) {
  if (void* p = feedprobe::bench::Allocate(n)) return p;
  throw std::bad_alloc();
}
// Counted once, inside the scalar form it forwards to.
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return feedprobe::bench::Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return feedprobe::bench::Allocate(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = feedprobe::bench::AllocateAligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return ::operator new(n, a);
}
void* operator new(std::size_t n, std::align_val_t a,
                   const std::nothrow_t&) noexcept {
  return feedprobe::bench::AllocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a,
                     const std::nothrow_t&) noexcept {
  return feedprobe::bench::AllocateAligned(n, a);
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  std::free(p);
}

// A count of the heap allocations made by this process, for benchmark
// counters that show how many allocations a decoded line costs.
//
// Linking alloc_count.cc into a binary replaces the global operator new and
// operator delete (every form) with versions over malloc and free that count
// each allocation; the count is one relaxed atomic, process-wide by nature,
// since operator new is. Only benchmark binaries link it.
#ifndef FEEDPROBE_BENCH_ALLOC_COUNT_H_
#define FEEDPROBE_BENCH_ALLOC_COUNT_H_

#include <cstdint>

namespace feedprobe::bench {

// Allocations through operator new since the process started.
uint64_t AllocationCount();

}  // namespace feedprobe::bench

#endif  // FEEDPROBE_BENCH_ALLOC_COUNT_H_

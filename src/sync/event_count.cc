#include "feedprobe/sync/event_count.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace feedprobe::sync {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the count must be usable as a futex word");

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word),
                 op | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}

}  // namespace

void EventCount::Wait(Key key) {
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  // The kernel sleeps only while the count still equals key, so a Notify()
  // between the look here and the sleep is not lost.
  while (count_.load(std::memory_order_seq_cst) == key) {
    (void)Futex(&count_, FUTEX_WAIT, key);
  }
  waiters_.fetch_sub(1, std::memory_order_relaxed);
}

void EventCount::Wake() { (void)Futex(&count_, FUTEX_WAKE, INT_MAX); }

}  // namespace feedprobe::sync

// Notifier and Selectable: the plumbing under Selector (select.h).
//
// A Selectable is a source that one receiver can wait on together with
// other sources: a Queue or a Context. A source calls Notify() on the
// Notifier that watches it whenever it may have become ready; the Selector
// then re-checks every source. Notifying costs two atomic operations and no
// system call unless the receiver is actually asleep.
#ifndef FEEDPROBE_SYNC_NOTIFIER_H_
#define FEEDPROBE_SYNC_NOTIFIER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace feedprobe::sync {

class Notifier {
 public:
  Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // The current epoch. Read it before checking the sources, then pass it to
  // WaitChanged(): a Notify() in between makes WaitChanged() return at once.
  uint64_t Epoch() const { return epoch_.load(std::memory_order_seq_cst); }

  // Blocks until the epoch differs from epoch.
  void WaitChanged(uint64_t epoch);

  // Advances the epoch and wakes the waiter, if any. Any thread may call it.
  void Notify();

 private:
  std::atomic<uint64_t> epoch_{0};
  std::atomic<bool> sleeping_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

class Selectable {
 public:
  virtual ~Selectable() = default;
  // Whether the receiver can take from this source without waiting. Only the
  // receiver takes, so a ready source stays ready until the receiver acts.
  virtual bool Ready() = 0;
  // Installs (or, with nullptr, removes) the notifier to call when the
  // source may have become ready. At most one receiver watches a source.
  virtual void Watch(Notifier* notifier) = 0;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_NOTIFIER_H_

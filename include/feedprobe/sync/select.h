// Selector: one wait on several sources at once (queues and a StopEvent)
// that picks one ready source at random.
//
// A Selector watches its sources from construction until it is destroyed or
// lets them go (Remove(), or by itself once a source is finished); a source
// must outlive the Selector or its letting go. Each source is watched by at
// most one Selector at a time: a source that another Selector watches
// already refuses the new one, which then takes it as removed (watching()
// tells). Only the thread that owns the Selector may call its functions
// and take from the sources: it is their one receiver. Wait() returns the
// index of a source that is ready, chosen with equal chance among all that
// are ready at that moment, so no source has priority; the caller then
// takes from that source (which stays ready, since it is the only
// receiver). A closed queue counts as ready (its receive then tells that it
// is closed, once it is drained); a closed and drained queue is finished
// (Selectable::Finished()): it is offered once, so that the caller's
// receive learns kClosed, and then never again, as if removed.
//
// Waiting: Wait() sleeps at once when no source is ready, without
// spinning, and a sender wakes it only when its queue turns non-empty.
// When no source is left that could become ready (none given, all removed
// or finished) it returns kNone at once instead of sleeping for ever.
//
// Undefined, not detected: a source destroyed while the Selector still
// watches it, and a Selector used from two threads.
//
//   Queue<int> numbers(10);
//   StopEvent done;
//   Selector sel({&done, &numbers});
//   while (sel.Wait() != 0) Use(numbers.Receive());
#ifndef FEEDPROBE_SYNC_SELECT_H_
#define FEEDPROBE_SYNC_SELECT_H_

#include "feedprobe/export.h"

#include <cstddef>
#include <initializer_list>
#include <random>
#include <span>
#include <vector>

#include "feedprobe/sync/event_count.h"
#include "feedprobe/sync/selectable.h"

namespace feedprobe::sync {

/// One wait on several sources; see the file comment.
class Selector {
 public:
  /// Watches sources (in this order: Wait() returns indices into it). A
  /// null source, or one another Selector watches, is taken as removed: it
  /// keeps its index and is never offered. A source given twice is offered
  /// under both indices. seed drives the random choice; tests pass a fixed
  /// one. The list itself is copied: it need not outlive the call.
  FEEDPROBE_EXPORT explicit Selector(
      std::span<Selectable* const> sources,
      std::mt19937::result_type seed = std::random_device{}());
  /// The same, for a list written out at the call.
  FEEDPROBE_EXPORT explicit Selector(
      std::initializer_list<Selectable*> sources,
      std::mt19937::result_type seed = std::random_device{}());
  /// Stops watching the sources.
  FEEDPROBE_EXPORT ~Selector();
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;

  /// Blocks until at least one source is ready; returns the index (in
  /// construction order) of one ready source, chosen uniformly at random.
  /// kNone at once when no source is left that could become ready.
  FEEDPROBE_EXPORT size_t Wait();

  /// What Poll() returns when no source is ready, and Wait() when none can
  /// become ready.
  static constexpr size_t kNone = static_cast<size_t>(-1);
  /// The same choice as Wait() without waiting: kNone when no source is
  /// ready.
  FEEDPROBE_EXPORT size_t Poll();

  /// Stops offering and watching source index; the other indices stay as
  /// they were. Once it has returned the Selector never touches that source
  /// again (it may be destroyed, or watched by another Selector). False,
  /// changing nothing, when index names no source still watched.
  FEEDPROBE_EXPORT bool Remove(size_t index);

  /// Whether source index is still watched and may be offered: given, not
  /// refused, removed or let go once finished.
  bool watching(size_t index) const {
    return index < sources_.size() && sources_[index] != nullptr;
  }

 private:
  // Lets source index go: unwatches it unless another index holds it too.
  void Retire(size_t index);

  std::vector<Selectable*> sources_;  // null once removed
  size_t watched_ = 0;                // non-null entries of sources_
  std::vector<size_t> ready_;  // scratch, kept to avoid allocating per wait
  EventCount wake_;            // notified by every source
  std::mt19937 rng_;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_SELECT_H_

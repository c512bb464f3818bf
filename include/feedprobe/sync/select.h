// Selector: one wait on several sources at once (queues and a StopEvent)
// that picks one ready source at random.
//
// A Selector watches its sources from construction to destruction; the
// sources must outlive it, and each source is watched by at most one
// Selector at a time. Only the thread that owns the Selector may call Wait()
// and Poll() and take from the sources: it is their one receiver. Wait()
// returns the index of a source that is ready, chosen with equal chance
// among all that are ready at that moment, so no source has priority; the
// caller then takes from that source (which stays ready, since it is the
// only receiver). A closed queue counts as ready (its receive then tells
// that it is closed, once it is drained).
//
// Waiting: Wait() sleeps at once when no source is ready, without
// spinning, and a sender wakes it only when its queue turns non-empty.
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
#include <vector>

#include "feedprobe/sync/event_count.h"
#include "feedprobe/sync/selectable.h"

namespace feedprobe::sync {

/// One wait on several sources; see the file comment.
class FEEDPROBE_EXPORT Selector {
 public:
  /// Watches sources (in this order: Wait() returns indices into it). seed
  /// drives the random choice; tests pass a fixed one.
  explicit Selector(std::initializer_list<Selectable*> sources,
                    std::mt19937::result_type seed = std::random_device{}());
  /// Stops watching the sources.
  ~Selector();
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;

  /// Blocks until at least one source is ready; returns the index (in
  /// construction order) of one ready source, chosen uniformly at random.
  size_t Wait();

  /// What Poll() returns when no source is ready.
  static constexpr size_t kNone = static_cast<size_t>(-1);
  /// The same choice as Wait() without waiting: kNone when no source is
  /// ready.
  size_t Poll();

 private:
  std::vector<Selectable*> sources_;
  std::vector<size_t> ready_;  // scratch, kept to avoid allocating per wait
  EventCount wake_;            // notified by every source
  std::mt19937 rng_;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_SELECT_H_

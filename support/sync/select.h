// Selector: one wait on several sources at once (queues and a StopEvent)
// that picks one ready source at random.
//
// A Selector watches its sources from construction to destruction; the
// sources must outlive it, and each source is watched by at most one
// Selector. Only the thread that owns the Selector may call Wait() and take
// from the sources. Wait() returns the index of a source that is ready,
// chosen with equal chance among all that are ready at that moment, so no
// source has priority; the caller then takes from that source (which stays
// ready, since it is the only receiver).
//
// Waiting: Wait() sleeps at once when no source is ready, without
// spinning: senders hand over in batches where it matters (ParseStream), so
// a wake-up per batch costs less than polling would.
#ifndef FEEDPROBE_SUPPORT_SYNC_SELECT_H_
#define FEEDPROBE_SUPPORT_SYNC_SELECT_H_

#include <cstddef>
#include <initializer_list>
#include <random>
#include <vector>

#include "feedprobe/sync/event_count.h"
#include "feedprobe/sync/selectable.h"

namespace feedprobe::sync {

class Selector {
 public:
  // seed: for the random choice; tests pass a fixed one.
  explicit Selector(std::initializer_list<Selectable*> sources,
                    std::mt19937::result_type seed = std::random_device{}());
  ~Selector();
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;

  // Blocks until at least one source is ready; returns the index (in
  // construction order) of one ready source, chosen uniformly at random.
  size_t Wait();

  // The same choice without waiting: kNone when no source is ready.
  static constexpr size_t kNone = static_cast<size_t>(-1);
  size_t Poll();

 private:
  std::vector<Selectable*> sources_;
  std::vector<size_t> ready_;  // scratch, kept to avoid allocating per wait
  EventCount wake_;            // notified by every source
  std::mt19937 rng_;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SUPPORT_SYNC_SELECT_H_

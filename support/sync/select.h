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
// Waiting: after a short wait (messages arriving back to back), the next
// Wait() first polls for up to kMaxSpin, so that a sender finds the
// receiver awake and hands over without a system call on either side;
// after a longer wait it goes to sleep at once.
#ifndef FEEDPROBE_SUPPORT_SYNC_SELECT_H_
#define FEEDPROBE_SUPPORT_SYNC_SELECT_H_

#include <chrono>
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

  // The longest a Wait() polls before it sleeps.
  static constexpr std::chrono::microseconds kMaxSpin{100};

 private:
  // Whether a source notifies after key was taken, within spin.
  bool SpinFor(EventCount::Key key, std::chrono::nanoseconds spin);

  std::vector<Selectable*> sources_;
  std::vector<size_t> ready_;  // scratch, kept to avoid allocating per wait
  EventCount wake_;            // notified by every source
  std::mt19937 rng_;
  bool spin_ = false;  // whether the next Wait() polls first
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SUPPORT_SYNC_SELECT_H_

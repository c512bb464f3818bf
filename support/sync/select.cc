/*
 * Blocks a thread until a watched source is ready and picks at random among those that are. The
 * constructor hands each source the shared wake_ and the destructor takes it back, so the sources
 * must outlive the Selector. Wait() repeats Poll(), spinning or sleeping in between.
 */
#include "support/sync/select.h"

#include <chrono>

namespace feedprobe::sync {

Selector::Selector(std::initializer_list<Selectable*> sources,
                   std::mt19937::result_type seed)
    : sources_(sources), rng_(seed) {
  ready_.reserve(sources_.size());
  for (Selectable* s : sources_) s->Watch(&wake_);
}

Selector::~Selector() {
  for (Selectable* s : sources_) s->Watch(nullptr);
}

size_t Selector::Poll() {
  ready_.clear();
  for (size_t i = 0; i < sources_.size(); ++i) {
    if (sources_[i]->Ready()) ready_.push_back(i);
  }
  if (ready_.empty()) return kNone;
  if (ready_.size() == 1) return ready_[0];
  std::uniform_int_distribution<size_t> pick(0, ready_.size() - 1);
  return ready_[pick(rng_)];
}

bool Selector::SpinFor(EventCount::Key key, std::chrono::nanoseconds spin) {
  const auto until = std::chrono::steady_clock::now() + spin;
  do {
    // The clock is read once per few dozen looks at the count.
    for (int k = 0; k < 32; ++k) {
      if (wake_.Notified(key)) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

size_t Selector::Wait() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point start{};
  for (;;) {
    // Taken before polling: a source that turns ready after its check then notifies past this key,
    // so the wait below returns instead of missing it.
    const EventCount::Key key = wake_.PrepareWait();
    if (size_t i = Poll(); i != kNone) {
      if (start != Clock::time_point{}) {
        // Spin next time only if this wait ended within kMaxSpin; a first poll that succeeds
        // leaves spin_ as it was.
        spin_ = Clock::now() - start < kMaxSpin;
      }
      return i;
    }
    if (start == Clock::time_point{}) start = Clock::now();
    if (spin_ && SpinFor(key, kMaxSpin)) continue;
    wake_.Wait(key);
  }
}

}  // namespace feedprobe::sync

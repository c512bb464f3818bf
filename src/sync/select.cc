/*
 * Waits on several sources at once: they all share one EventCount to wake the waiter, and each
 * poll picks at random among those that are ready.
 */
#include "feedprobe/sync/select.h"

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

size_t Selector::Wait() {
  for (;;) {
    // The key is taken before polling, so a source that turns ready after its check changes the
    // count and Wait(key) returns instead of sleeping.
    const EventCount::Key key = wake_.PrepareWait();
    if (size_t i = Poll(); i != kNone) return i;
    wake_.Wait(key);
  }
}

}  // namespace feedprobe::sync

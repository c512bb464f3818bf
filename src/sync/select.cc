#include "feedprobe/sync/select.h"

#include <algorithm>

namespace feedprobe::sync {

Selector::Selector(std::span<Selectable* const> sources,
                   std::mt19937::result_type seed)
    : sources_(sources.begin(), sources.end()), rng_(seed) {
  ready_.reserve(sources_.size());
  for (Selectable*& s : sources_) {
    // Watching the same source twice is one watch; Retire() counts.
    if (s != nullptr && !s->Watch(&wake_)) s = nullptr;
    if (s != nullptr) ++watched_;
  }
}

Selector::Selector(std::initializer_list<Selectable*> sources,
                   std::mt19937::result_type seed)
    : Selector(std::span<Selectable* const>(sources.begin(), sources.size()),
               seed) {}

Selector::~Selector() {
  for (Selectable* s : sources_) {
    if (s != nullptr) (void)s->Watch(nullptr);
  }
}

bool Selector::Remove(size_t index) {
  if (!watching(index)) return false;
  Retire(index);
  return true;
}

void Selector::Retire(size_t index) {
  Selectable* const s = sources_[index];
  sources_[index] = nullptr;
  --watched_;
  if (std::find(sources_.begin(), sources_.end(), s) == sources_.end()) {
    (void)s->Watch(nullptr);
  }
}

size_t Selector::Poll() {
  ready_.clear();
  for (size_t i = 0; i < sources_.size(); ++i) {
    if (sources_[i] != nullptr && sources_[i]->Ready()) ready_.push_back(i);
  }
  if (ready_.empty()) return kNone;
  size_t chosen = ready_[0];
  if (ready_.size() > 1) {
    std::uniform_int_distribution<size_t> pick(0, ready_.size() - 1);
    chosen = ready_[pick(rng_)];
  }
  // Offered now, for the last time: it can never be ready for a new
  // reason, and offering it again would make every Wait() return at once.
  if (sources_[chosen]->Finished()) Retire(chosen);
  return chosen;
}

size_t Selector::Wait() {
  for (;;) {
    const EventCount::Key key = wake_.PrepareWait();
    if (size_t i = Poll(); i != kNone) return i;
    if (watched_ == 0) return kNone;  // nothing could wake us
    wake_.Wait(key);
  }
}

}  // namespace feedprobe::sync

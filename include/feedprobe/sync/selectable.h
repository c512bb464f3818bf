// Selectable: a source that one receiver can wait on together with other
// sources through a Selector (feedprobe/sync/select.h): a Queue or a
// StopEvent.
//
// A source calls Notify() on the EventCount that watches it whenever it may
// have become ready; the Selector then looks at every source again.
#ifndef FEEDPROBE_SYNC_SELECTABLE_H_
#define FEEDPROBE_SYNC_SELECTABLE_H_

#include "feedprobe/export.h"

#include "feedprobe/sync/event_count.h"

namespace feedprobe::sync {

/// A source a Selector can wait on; see the file comment.
class Selectable {
 public:
  virtual ~Selectable() = default;
  /// Whether the receiver can take from this source without waiting. Only the
  /// receiver takes, so a ready source stays ready until the receiver acts.
  virtual bool Ready() = 0;
  /// Whether the source is ready only to tell its receiver that nothing will
  /// come any more (a queue closed and drained). Once true it stays true. A
  /// Selector offers a finished source once, so that the receiver learns it,
  /// then lets it go. By default never: a source that stays ready once it
  /// is (a StopEvent) is not finished, since being ready is its message.
  virtual bool Finished() { return false; }
  /// Installs (or, with nullptr, removes) the event count to notify when the
  /// source may have become ready. At most one receiver watches a source: a
  /// source watched already by another event count refuses a second one,
  /// returning false and changing nothing. Watch(nullptr) always succeeds;
  /// once it has returned the source never touches the old event count
  /// again, so its owner may destroy it.
  virtual bool Watch(EventCount* watcher) = 0;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_SELECTABLE_H_

// feedprobe._feedprobe.FeedSet: many live feeds through the library's
// FeedSet, one event loop and a decode pool of its own.
//
// Events are taken without waiting (_take), so that asyncio can wait on the
// set's descriptor (fileno) with add_reader; the iterator for threads waits
// without the GIL, a short while at a time, looking for signals between.
#include <pybind11/pybind11.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "feedprobe/vrs/feed_set.h"
#include "python/src/bindings.h"

namespace feedprobe::python {

namespace {

using feedprobe::vrs::FeedEvent;
using feedprobe::vrs::FeedSet;

// The most that Ctrl+C waits in a blocking wait.
constexpr auto kSignalPoll = std::chrono::milliseconds(50);

// Python's handle on one FeedSet. Feeds are put in with Add() and taken out with Remove(), while
// the events of all of them come out of one queue through Take() or Wait(), both of which turn an
// event into a tuple with ToTuple(). Closing has two stages: Close() sets closed_, after which
// Live() refuses Add() and Remove(), but set_ stays in place so that the queue can still be
// emptied; only the destructor lets go of set_.
class PyFeedSet {
 public:
  // The options are checked before the set is started, and set_ is filled only when Start()
  // succeeds. A failure throws out of the constructor, so the destructor never runs on a
  // half-built object.
  PyFeedSet(const py::object& decode_threads, const py::object& queue_capacity,
            const py::object& max_queued_bytes) {
    feedprobe::vrs::FeedSetOptions opts;
    opts.decode_threads = CountOption(decode_threads, "decode_threads", 64);
    opts.queue_capacity =
        CountOption(queue_capacity, "queue_capacity", size_t{1} << 20);
    opts.max_queued_bytes = SizeOption(max_queued_bytes, "max_queued_bytes");
    auto [set, err] = FeedSet::Start(opts);
    if (!err.ok()) ThrowOSError(err);
    set_ = std::move(set);
  }
  PyFeedSet(const PyFeedSet&) = delete;
  PyFeedSet& operator=(const PyFeedSet&) = delete;

  uint64_t Add(const std::string& addr, const py::object& reconnect,
               const py::object& timeout_ns, const py::object& max_line_bytes,
               const py::object& max_decoded_bytes) {
    // Taken first, so that a closed set is reported ahead of a bad option.
    FeedSet& set = Live();
    feedprobe::vrs::FeedOptions opts;
    opts.reconnect = BoolOption(reconnect, "reconnect");
    // A count of nanoseconds, unlike the seconds that Feed takes: 1500000000 here is 1.5 s.
    opts.dial.timeout = std::chrono::nanoseconds(timeout_ns.cast<int64_t>());
    opts.parser.max_line_bytes = SizeOption(max_line_bytes, "max_line_bytes");
    opts.parser.decode.max_decoded_bytes =
        SizeOption(max_decoded_bytes, "max_decoded_bytes");
    Result<uint64_t> id = set.Add(addr, std::move(opts));
    if (!id.err.ok()) {
      // An argument the set rejects becomes ValueError; other failures become OSError.
      if (id.err.code() == std::errc::invalid_argument) {
        throw py::value_error(std::string(id.err.message()));
      }
      ThrowOSError(id.err);
    }
    return id.value;
  }

  void Remove(uint64_t feed) {
    // Whatever error the set gives here is raised as KeyError; a closed set has already raised
    // ValueError in Live().
    if (Error err = Live().Remove(feed); !err.ok()) {
      throw py::key_error(std::string(err.message()));
    }
  }

  int Fileno() {
    // Tests set_ and not closed_, so the descriptor can still be asked for after Close(), while
    // queued events are being taken.
    if (!set_) throw py::value_error("the feed set is closed");
    return set_->fd();
  }

  // The next event as (feed, kind, value), or None when none waits.
  py::object Take() {
    FeedEvent e;
    if (!set_) return Done();
    // The earliest time point is a deadline long past, so the call returns at once; that is why
    // the GIL is kept here, unlike in Wait().
    if (!set_->NextUntil(std::chrono::steady_clock::time_point::min(), &e)) {
      return py::none();
    }
    return ToTuple(std::move(e));
  }

  // The next event, waiting for it.
  py::object Wait() {
    InUse in_use(&busy_);
    // Each turn waits at most kSignalPoll from now, then has the GIL again to look for signals.
    // The deadline is worked out anew each time, so a silent set keeps the loop going until an
    // event or a signal comes.
    for (;;) {
      if (!set_) return Done();
      FeedEvent e;
      const bool got = WithoutGil([&] {
        return set_->NextUntil(std::chrono::steady_clock::now() + kSignalPoll,
                               &e);
      });
      // An event in hand is returned before signals are looked at, so that an exception cannot
      // lose it.
      if (got) return ToTuple(std::move(e));
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }

  uint64_t refused() { return set_ ? set_->refused() : 0; }

  // Stops the set (milliseconds), the GIL let go meanwhile; the events
  // queued before may still be taken, then "done".
  void Close() noexcept {
    if (!set_ || closed_) return;
    // Set while the GIL is still held: another thread that calls close() during the release below
    // returns at once instead of closing the set a second time.
    closed_ = true;
    // A plain pointer, as ownership stays with set_: a thread inside Wait() may be using the set,
    // and later calls still take events from it.
    FeedSet* set = set_.get();
    PyThreadState* state = PyEval_SaveThread();
    set->Close();
    PyEval_RestoreThread(state);
  }

  // The set itself goes with the object (Close first, as its destructor
  // does).
  ~PyFeedSet() {
    Close();
    // Needed even after an earlier Close(), which leaves the set allocated. It is destroyed with
    // the GIL released, so other Python threads run meanwhile.
    std::unique_ptr<FeedSet> set = std::move(set_);
    PyThreadState* state = PyEval_SaveThread();
    set.reset();
    PyEval_RestoreThread(state);
  }

 private:
  FeedSet& Live() {
    if (!set_ || closed_) throw py::value_error("the feed set is closed");
    return *set_;
  }

  // The same shape as ToTuple() gives, with 0 in the feed's place, so callers unpack both alike.
  static py::object Done() { return py::make_tuple(0, "done", py::none()); }

  // Needs the GIL, as it builds Python objects. The event is taken by value so that its text and
  // message can be moved out. Kinds with nothing to add keep None as their value: a read of 4096
  // bytes on feed 3 gives (3, "read", 4096), its end of stream (3, "end", None).
  static py::object ToTuple(FeedEvent e) {
    py::object value = py::none();
    const char* kind = "done";
    switch (e.kind) {
      case FeedEvent::kConnected:
        kind = "connected";
        value = py::str(e.remote);
        break;
      case FeedEvent::kRead:
        kind = "read";
        value = py::int_(e.bytes);
        break;
      case FeedEvent::kMessage:
        // A heartbeat or another service's document decodes to no aircraft
        // as well: the kind tells it from a feed's message.
        kind = e.carries_aclist ? "message" : "document";
        value = ToPython(std::move(*e.message));
        break;
      case FeedEvent::kPassedOver:
        kind = "passed_over";
        // Only an undecodable line carries its text and error; for the other fates the value is
        // just a word giving the reason.
        if (e.fate == feedprobe::vrs::LineFate::kUndecodable) {
          value = ToPython(SkippedLine{
              .line = e.line, .text = std::move(e.text), .err = e.error});
        } else if (e.fate == feedprobe::vrs::LineFate::kOversized) {
          value = py::str("oversized");
        } else {
          value = py::str("blank");
        }
        break;
      case FeedEvent::kEndOfStream:
        kind = "end";
        break;
      case FeedEvent::kError:
        kind = "error";
        value = NewOSError(e.error);
        break;
      case FeedEvent::kRemoved:
        kind = "removed";
        break;
      case FeedEvent::kDone:
        // Nothing to set: kind and value start out as those of "done".
        break;
    }
    return py::make_tuple(e.feed, kind, value);
  }

  // Non-null from the end of the constructor until the destructor, Close() included.
  std::unique_ptr<FeedSet> set_;
  bool busy_ = false;  // see InUse
  // Goes from false to true once and never back.
  bool closed_ = false;
};

}  // namespace

void DefineFeedSet(py::module_& m) {
  py::class_<PyFeedSet>(m, "_FeedSet", "Internal: use feedprobe.FeedSet.")
      .def(py::init<py::object, py::object, py::object>(), py::kw_only(),
           py::arg("decode_threads"), py::arg("queue_capacity"),
           py::arg("max_queued_bytes"))
      .def("__reduce_ex__",
           [](py::handle, py::handle) -> py::object {
             // Thrown whatever the protocol, for the reason given at Feed's __reduce_ex__.
             throw py::type_error(
                 "cannot pickle 'FeedSet' object: it holds live connections");
           })
      .def(
          "_add",
          [](py::handle self, const std::string& addr,
             const py::object& reconnect, const py::object& timeout_ns,
             const py::object& max_line_bytes,
             const py::object& max_decoded_bytes) {
            return Self<PyFeedSet>(self).Add(addr, reconnect, timeout_ns,
                                             max_line_bytes, max_decoded_bytes);
          },
          py::arg("addr"), py::arg("reconnect"), py::arg("timeout_ns"),
          py::arg("max_line_bytes"), py::arg("max_decoded_bytes"))
      .def(
          "remove",
          [](py::handle self, uint64_t feed) {
            Self<PyFeedSet>(self).Remove(feed);
          },
          py::arg("feed"),
          "Takes the feed out; its last event is 'removed'. KeyError for a "
          "feed the set does not hold.")
      .def(
          "fileno",
          [](py::handle self) { return Self<PyFeedSet>(self).Fileno(); },
          "A descriptor that is readable while events wait.")
      .def(
          "_take", [](py::handle self) { return Self<PyFeedSet>(self).Take(); },
          "Internal: the next event (feed, kind, value), or None.")
      .def(
          "_wait", [](py::handle self) { return Self<PyFeedSet>(self).Wait(); },
          "Internal: the next event (feed, kind, value), waiting for it.")
      .def_property_readonly(
          "refused",
          [](py::handle self) { return Self<PyFeedSet>(self).refused(); },
          "The events dropped for want of room in the queue so far.")
      .def(
          "close", [](py::handle self) { Self<PyFeedSet>(self).Close(); },
          "Closes every feed and stops the set's threads.");
}

}  // namespace feedprobe::python

// connect(): a live feed through the library's Session, as the iterator
// feedprobe._feedprobe.Feed.
//
// The session reads and decodes on its own thread; the iterator waits for
// its events without the GIL, a short while at a time, and looks for
// pending signals in between, so that Ctrl+C (KeyboardInterrupt) ends the
// wait at once even while the feed is silent.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "feedprobe/vrs/session.h"
#include "python/src/bindings.h"

namespace feedprobe::python {

namespace {

using feedprobe::vrs::Session;
using feedprobe::vrs::SessionEvent;

// How long one wait for an event lasts before signals are looked at: the
// most that Ctrl+C waits.
constexpr auto kSignalPoll = std::chrono::milliseconds(50);

class Feed {
 public:
  Feed(std::string addr, bool reconnect, py::object on_error, double timeout)
      : addr_(std::move(addr)),
        reconnect_(reconnect),
        on_error_(std::move(on_error)) {
    feedprobe::vrs::SessionOptions opts;
    opts.reconnect = reconnect;
    if (std::isnan(timeout)) throw py::value_error("timeout is NaN");
    // Zero or less is no limit, and so is more than nanoseconds hold (some
    // 292 years), which would overflow them.
    using Ns = std::chrono::nanoseconds;
    const std::chrono::duration<double> seconds(timeout);
    opts.dial.timeout = timeout <= 0 || seconds >= Ns::max()
                            ? Ns::zero()
                            : std::chrono::duration_cast<Ns>(seconds);
    auto [session, err] = Session::Start(addr_, std::move(opts));
    if (!err.ok()) ThrowOSError(err);
    session_ = std::move(session);
  }

  ~Feed() { Close(); }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  py::object Next() {
    InUse in_use(&busy_);
    for (;;) {
      if (!session_) throw py::stop_iteration();
      SessionEvent event;
      bool got;
      got = WithoutGil([&] {
        return session_->NextUntil(
            std::chrono::steady_clock::now() + kSignalPoll, &event);
      });
      if (!got) {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        continue;
      }
      switch (event.kind) {
        case SessionEvent::kConnected:
          remote_ = std::move(event.remote);
          break;
        case SessionEvent::kMessage:
          return ToPython(std::move(*event.message));
        case SessionEvent::kEndOfStream:
          // Without reconnect kDone follows; with it, a new connection.
          break;
        case SessionEvent::kError:
          if (!reconnect_) {
            Close();
            ThrowOSError(event.error);
          }
          Report(event.error);
          break;
        case SessionEvent::kDone:
          Close();
          throw py::stop_iteration();
      }
    }
  }

  // Stops the session and joins its thread, which takes milliseconds; the
  // GIL is let go meanwhile (with the C API, which cannot throw, since the
  // destructor calls this too).
  void Close() noexcept {
    if (!session_) return;
    if (busy_) {
      // Another thread waits in Next(): it sees the session end, and
      // lets go of it.
      session_->Stop();
      return;
    }
    // Taken out first: while the GIL is let go, another thread may call
    // close() or next() too, and must find the session gone.
    std::unique_ptr<Session> session = std::move(session_);
    PyThreadState* state = PyEval_SaveThread();
    session.reset();
    PyEval_RestoreThread(state);
  }

  const std::string& addr() const { return addr_; }
  const std::optional<std::string>& remote() const { return remote_; }

 private:
  // A failure that the session gets over by reconnecting: to on_error, or
  // logged.
  void Report(const feedprobe::Error& err) {
    if (!on_error_.is_none()) {
      on_error_(NewOSError(err));
      return;
    }
    py::module_::import("logging")
        .attr("getLogger")("feedprobe")
        .attr("warning")("%s; connecting again", std::string(err.message()));
  }

  std::string addr_;
  bool reconnect_;
  py::object on_error_;
  std::unique_ptr<Session> session_;
  std::optional<std::string> remote_;
  bool busy_ = false;  // see InUse
};

}  // namespace

void DefineFeed(py::module_& m) {
  py::class_<Feed>(m, "Feed", R"(
An iterator over the messages of a live feed, as connect() returns it.

The feed is read and decoded on a thread of the library's own. Iterating
yields each message; it ends when the server ends the stream, or raises
OSError when connecting or reading fails (without reconnect); with
reconnect it goes on until closed. KeyboardInterrupt stops a wait at once.
close(), leaving a with block, or letting go of the object ends the
session and its connection.)")
      .def(py::init<std::string, bool, py::object, double>(), py::arg("addr"),
           py::kw_only(), py::arg("reconnect"), py::arg("on_error"),
           py::arg("timeout"), "Internal: use feedprobe.connect().")
      .def_property_readonly("addr", &Feed::addr,
                             "The address connected to, \"host:port\".")
      .def_property_readonly(
          "remote", &Feed::remote,
          "The server's address once connected (\"127.0.0.1:33005\"), "
          "else None.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Feed::Next, "The next message of the feed.")
      .def("close", &Feed::Close,
           "Ends the session: stops its thread and closes the connection.")
      .def("__enter__", [](py::object self) { return self; })
      .def(
          "__exit__",
          [](Feed& f, const py::args& /*exc*/) {
            f.Close();
            return false;
          },
          "Ends the session.");
}

}  // namespace feedprobe::python

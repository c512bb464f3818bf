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

// "host:port" from connect()'s host (a str: a name, or an IPv4 or IPv6
// address, with or without brackets) and port (an int from 1 to 65535).
std::string Address(const py::object& host, const py::object& port) {
  if (!PyUnicode_Check(host.ptr())) {
    throw py::type_error(std::string("host must be a str, not ") +
                         Py_TYPE(host.ptr())->tp_name);
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(host.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  std::string name(data, static_cast<size_t>(size));
  if (name.empty()) throw py::value_error("host must not be empty");
  if (name.find('\0') != std::string::npos) {
    throw py::value_error("host must not hold a NUL character");
  }
  if (PyBool_Check(port.ptr()) || !PyIndex_Check(port.ptr())) {
    throw py::type_error(std::string("port must be an int, not ") +
                         Py_TYPE(port.ptr())->tp_name);
  }
  py::object index =
      py::reinterpret_steal<py::object>(PyNumber_Index(port.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || n < 1 || n > 65535) {
    throw py::value_error("port must be from 1 to 65535, not " +
                          DescribeInt(index));
  }
  if (name.find(':') != std::string::npos && name.front() != '[') {
    name = "[" + name + "]";
  }
  return name + ":" + std::to_string(n);
}

// The dial time-out from connect()'s timeout: seconds, an int or a float;
// 0 or math.inf for none. Negative and NaN are refused.
std::chrono::nanoseconds Timeout(const py::object& timeout) {
  if (PyBool_Check(timeout.ptr()) ||
      !(PyFloat_Check(timeout.ptr()) || PyIndex_Check(timeout.ptr()))) {
    throw py::type_error(
        std::string("timeout must be a number of seconds, not ") +
        Py_TYPE(timeout.ptr())->tp_name);
  }
  const double seconds = PyFloat_AsDouble(timeout.ptr());
  if (seconds == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();  // an int too large for a float
    if (py::reinterpret_borrow<py::int_>(timeout) < py::int_(0)) {
      throw py::value_error(
          "timeout must not be negative (0 or math.inf "
          "for no limit)");
    }
    return std::chrono::nanoseconds::zero();
  }
  if (std::isnan(seconds)) throw py::value_error("timeout must not be NaN");
  if (seconds < 0) {
    throw py::value_error(
        "timeout must not be negative (0 or math.inf for "
        "no limit)");
  }
  // Zero is no limit, and so is more than nanoseconds hold (some 292
  // years), which would overflow them.
  using Ns = std::chrono::nanoseconds;
  const std::chrono::duration<double> d(seconds);
  if (seconds == 0 || d >= Ns::max()) return Ns::zero();
  const Ns ns = std::chrono::duration_cast<Ns>(d);
  // Less than a nanosecond would be no limit: the least there is instead.
  return ns == Ns::zero() ? Ns(1) : ns;
}

class Feed {
 public:
  Feed(const py::object& host, const py::object& port,
       const py::object& reconnect, py::object on_error,
       const py::object& timeout, const py::object& max_line_bytes,
       const py::object& max_decoded_bytes, const py::object& max_queued_bytes,
       const py::object& queue_capacity)
      : addr_(Address(host, port)),
        reconnect_(BoolOption(reconnect, "reconnect")),
        on_error_(std::move(on_error)) {
    if (!on_error_.is_none() && !PyCallable_Check(on_error_.ptr())) {
      throw py::type_error(std::string("on_error must be callable or None, "
                                       "not ") +
                           Py_TYPE(on_error_.ptr())->tp_name);
    }
    feedprobe::vrs::SessionOptions opts;
    opts.reconnect = reconnect_;
    opts.dial.timeout = Timeout(timeout);
    opts.parser.max_line_bytes = SizeOption(max_line_bytes, "max_line_bytes");
    opts.parser.decode.max_decoded_bytes =
        SizeOption(max_decoded_bytes, "max_decoded_bytes");
    opts.max_queued_bytes = SizeOption(max_queued_bytes, "max_queued_bytes");
    opts.queue_capacity = CountOption(queue_capacity, "queue_capacity",
                                      Session::kMaxQueueCapacity);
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
      .def(py::init<py::object, py::object, py::object, py::object, py::object,
                    py::object, py::object, py::object, py::object>(),
           py::arg("host"), py::arg("port"), py::kw_only(),
           py::arg("reconnect"), py::arg("on_error"), py::arg("timeout"),
           py::arg("max_line_bytes"), py::arg("max_decoded_bytes"),
           py::arg("max_queued_bytes"), py::arg("queue_capacity"),
           "Internal: use feedprobe.connect().")
      .def_property_readonly(
          "addr", [](py::handle self) { return Self<Feed>(self).addr(); },
          "The address connected to, \"host:port\".")
      .def_property_readonly(
          "remote", [](py::handle self) { return Self<Feed>(self).remote(); },
          "The server's address once connected (\"127.0.0.1:33005\"), "
          "else None.")
      // Refused here, for every protocol: object's own __reduce_ex__ for
      // protocols 0 and 1 aborts in pybind11's base type.
      .def("__reduce_ex__",
           [](py::handle, py::handle) -> py::object {
             throw py::type_error(
                 "cannot pickle 'Feed' object: it holds a live connection");
           })
      .def("__iter__",
           [](py::object self) {
             (void)Self<Feed>(self);
             return self;
           })
      .def(
          "__next__", [](py::handle self) { return Self<Feed>(self).Next(); },
          "The next message of the feed.")
      .def(
          "close", [](py::handle self) { Self<Feed>(self).Close(); },
          "Ends the session: stops its thread and closes the connection.")
      .def("__enter__",
           [](py::object self) {
             (void)Self<Feed>(self);
             return self;
           })
      .def(
          "__exit__",
          [](py::handle self, const py::args& /*exc*/) {
            Self<Feed>(self).Close();
            return false;
          },
          "Ends the session.");
}

}  // namespace feedprobe::python

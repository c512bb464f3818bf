// read(): the line source under the parser's rules and the iterator of
// messages over it, feedprobe._feedprobe.MessageReader.
#include <poll.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "feedprobe/io/fd_reader.h"
#include "feedprobe/vrs/parser.h"
#include "python/src/bindings.h"

namespace feedprobe::python {

namespace {

// How long a read from a silent descriptor waits before signals are looked
// at: the most that Ctrl+C waits.
constexpr auto kSignalPoll = std::chrono::milliseconds(50);

std::string Repr(py::handle h) { return py::repr(h).cast<std::string>(); }

}  // namespace

// readinto() is preferred because the file then writes straight into the reader's buffer, where
// read() makes a bytes object that has to be copied. The bound method is looked up once, so
// replacing it on the file later has no effect here.
PyFileReader::PyFileReader(py::object file) : file_(std::move(file)) {
  if (py::hasattr(file_, "readinto")) {
    readinto_ = file_.attr("readinto");
  } else if (py::hasattr(file_, "read")) {
    read_ = file_.attr("read");
  } else {
    throw py::type_error(
        "a binary file object (with readinto() or read()) "
        "or a path is needed");
  }
}

// The Python objects are let go with the GIL held: the owner (a
// MessageReader) is destroyed by Python.
PyFileReader::~PyFileReader() = default;

// Called from inside the parser while the GIL is released. A Python exception must not unwind
// through the library, so it is kept in exception_ and an ordinary Error returned;
// MessageReader::Next later fetches it with TakeException and raises it unchanged.
feedprobe::Result<size_t> PyFileReader::Read(std::span<char> buf) {
  // Taken outside the try, so that the handlers below hold the GIL too; they handle Python
  // objects.
  py::gil_scoped_acquire gil;
  try {
    size_t n = 0;
    if (readinto_) {
      // The view lends our memory to Python without owning it, so it must be released on every
      // path before buf can go away.
      py::memoryview view = py::memoryview::from_memory(
          buf.data(), static_cast<py::ssize_t>(buf.size()));
      py::object got;
      try {
        got = readinto_(view);
      } catch (py::error_already_set&) {
        // A file that failed may still hold the view (its traceback does):
        // it must not reach our buffer once the reader is gone.
        PyObject* released =
            PyObject_CallMethod(view.ptr(), "release", nullptr);
        // A failed release() must not leave its own error pending; the file's exception is the one
        // to report.
        if (released == nullptr) PyErr_Clear();
        Py_XDECREF(released);
        throw;
      }
      // The file must keep no hold on our buffer.
      view.attr("release")();
      // None is how a non-blocking raw file says that nothing is ready. Taking it for 0 bytes
      // would end the stream early, so it is an error.
      if (got.is_none()) {
        throw py::value_error("the file has no data at hand (non-blocking)");
      }
      // bool passes PyLong_Check and needs its own test. PyLong_AsSsize_t returns -1 both for -1
      // and for an int too large to convert, so one comparison catches negative and overflowing
      // counts.
      if (!PyLong_Check(got.ptr()) || PyBool_Check(got.ptr()) ||
          PyLong_AsSsize_t(got.ptr()) < 0) {
        PyErr_Clear();  // an int beyond Py_ssize_t
        throw py::value_error("readinto() returned " + Repr(got) +
                              ", not a count of bytes");
      }
      n = got.cast<size_t>();
    } else {
      py::object got = read_(buf.size());
      if (got.is_none()) {
        throw py::value_error("the file has no data at hand (non-blocking)");
      }
      if (!py::isinstance<py::bytes>(got)) {
        throw py::type_error("read() returned " +
                             std::string(py::str(got.get_type())) +
                             ", not bytes: open the file in binary mode");
      }
      // The view points into the bytes object, so it is used only while got is alive, within this
      // block.
      std::string_view bytes = got.cast<std::string_view>();
      n = bytes.size();
      // With more bytes than room nothing is copied; the size check after the branches then
      // raises. A read(4096) that returned 5000 bytes fails and does not overrun the buffer.
      if (n <= buf.size()) std::memcpy(buf.data(), bytes.data(), n);
    }
    if (n > buf.size()) throw py::value_error("the file read more than asked");
    // Both readinto() and read() report the end of a file as zero bytes; the library's readers
    // expect it as an error value.
    if (n == 0) return {0, feedprobe::Error::EndOfStream()};
    return {n, feedprobe::Error()};
  } catch (py::error_already_set& e) {
    exception_.emplace(std::move(e));
  } catch (const py::builtin_exception& e) {
    // The value_error and type_error thrown above are C++ exceptions with no Python error behind
    // them. set_error() creates it, so that both handlers leave the same kind of object in
    // exception_.
    e.set_error();
    exception_.emplace();  // takes the error just set
  }
  return {0, feedprobe::Error::New("read: the file object raised")};
}

// The descriptor is borrowed: it belongs to the Python file object, which MessageReader closes
// when it owns it.
InterruptibleFdReader::InterruptibleFdReader(int fd, std::string name)
    : fd_(feedprobe::FdReader::Borrow(fd, std::move(name))) {}

// Runs without the GIL and takes it only to look at signals. Data, the end of the stream and
// errors all return at once; zero bytes without an error means that nothing has arrived yet, and
// the loop waits.
feedprobe::Result<size_t> InterruptibleFdReader::Read(std::span<char> buf) {
  for (;;) {
    feedprobe::Result<size_t> got = fd_->TryRead(buf);
    if (got.value > 0 || !got.err.ok()) return got;
    pollfd p{fd_->fd(), POLLIN, 0};
    // A positive result also covers a hang-up, which the next TryRead then reports. On a time-out,
    // or when a signal interrupts poll with -1, it goes on to the signal check, so Ctrl+C need not
    // wait out the full interval.
    if (::poll(&p, 1, static_cast<int>(kSignalPoll.count())) > 0) continue;
    py::gil_scoped_acquire gil;
    // Non-zero only when a Python signal handler raised. A handler that merely returns lets the
    // wait go on, with no data lost.
    if (PyErr_CheckSignals() != 0) {
      exception_.emplace();  // takes the error just set
      return {0, feedprobe::Error::New("read: interrupted")};
    }
  }
}

namespace {

// Used both for the check in MessageReader's constructor and for the parser itself, so the limits
// checked are the limits applied.
feedprobe::vrs::ParserOptions SourceOptions(bool decode_unfinished_last_line,
                                            size_t max_line_bytes,
                                            size_t max_decoded_bytes) {
  feedprobe::vrs::ParserOptions opts;
  opts.max_line_bytes = max_line_bytes;
  opts.decode.max_decoded_bytes = max_decoded_bytes;
  opts.decode_unfinished_last_line = decode_unfinished_last_line;
  return opts;
}

}  // namespace

// Builds a chain in which each stage holds a plain pointer to the one before: source,
// decompressor, parser. Members are initialised in the order of their declaration and destroyed in
// reverse, so source_ must be declared before reader_, and reader_ before lines_. py_reader_ is
// null for a plain FdReader, which has no Python exception to hand over.
LineSource::LineSource(std::unique_ptr<feedprobe::Reader> reader,
                       bool decode_unfinished_last_line, size_t max_line_bytes,
                       size_t max_decoded_bytes)
    : source_(std::move(reader)),
      py_reader_(dynamic_cast<PyRaisingReader*>(source_.get())),
      reader_(feedprobe::NewDecompressingReader(source_.get())),
      max_line_bytes_(max_line_bytes),
      lines_(reader_.get(), SourceOptions(decode_unfinished_last_line,
                                          max_line_bytes, max_decoded_bytes)) {}

// Runs without the GIL, so it reports in C++ values only and leaves making Python objects to the
// caller. Blank lines are passed over, and so are bad ones unless report_skipped is set.
LineSource::Got LineSource::Next(feedprobe::vrs::VRSMessage* msg,
                                 bool report_skipped, SkippedLine* skipped,
                                 feedprobe::Error* err) {
  using feedprobe::vrs::LineFate;
  for (;;) {
    LineFate fate;
    if (feedprobe::Error failed = lines_.Next(msg, &fate); !failed.ok()) {
      // The end of the stream comes as an error value too; it is sorted out first, and err is then
      // left untouched.
      if (failed.IsEndOfStream()) return Got::kEnd;
      *err = std::move(failed);
      return Got::kError;
    }
    switch (fate.kind) {
      case LineFate::kMessage:
        return Got::kMessage;
      case LineFate::kOversized:
        // This continue goes on with the outer loop, not the switch: the next line is read without
        // returning to the caller.
        if (!report_skipped) continue;
        *skipped = SkippedLine{.line = fate.line,
                               .oversized = true,
                               .max_line_bytes = max_line_bytes_};
        return Got::kSkipped;
      case LineFate::kUndecodable:
        // When the line is reported, its text goes into a string of its own, as BadLines::Add
        // turns it into a Python object only after the GIL is back.
        if (!report_skipped) continue;
        *skipped = SkippedLine{.line = fate.line,
                               .text = std::string(fate.text),
                               .err = std::move(fate.error)};
        return Got::kSkipped;
      default:  // blank
        continue;
    }
  }
}

BadLines::BadLines(const py::object& mode, py::object skipped)
    : skipped_(std::move(skipped)) {
  const char* utf8 =
      PyUnicode_Check(mode.ptr()) ? PyUnicode_AsUTF8(mode.ptr()) : "";
  // PyUnicode_AsUTF8 returns null with an error pending for a str holding lone surrogates. A mode
  // that is no str, such as None, likewise matches none of the names and ends in the ValueError.
  const std::string_view name = utf8 != nullptr ? utf8 : "";
  if (name == "error") {
    mode_ = kError;
  } else if (name == "warn") {
    mode_ = kWarn;
  } else if (name == "skip") {
    mode_ = kSkip;
  } else {
    PyErr_Clear();  // a str that is no UTF-8
    throw py::value_error(
        "on_bad_lines must be 'error', 'warn' or 'skip', "
        "not " +
        Repr(mode));
  }
  // Anything with a callable append will do, a deque for example; None means that nothing is
  // collected.
  if (!skipped_.is_none() &&
      (!py::hasattr(skipped_, "append") ||
       !PyCallable_Check(skipped_.attr("append").ptr()))) {
    throw py::type_error(
        std::string("skipped must be a list (or have an append method), "
                    "not ") +
        Py_TYPE(skipped_.ptr())->tp_name);
  }
}

// Needs the GIL. Under "error" the line is raised at once and neither counted nor collected;
// otherwise it is counted before append() runs, so it stays counted even if append() raises.
void BadLines::Add(const SkippedLine& line) {
  py::object error = ToPython(line);
  if (mode_ == kError) {
    PyErr_SetObject(Exceptions().decode_error, error.ptr());
    throw py::error_already_set();
  }
  // Only the first is kept, for Warn's text, so memory does not grow with the number of bad lines
  // unless the caller collects them.
  if (!first_) first_ = error;
  ++count_;
  if (!skipped_.is_none()) skipped_.attr("append")(error);
}

void BadLines::Warn(uint64_t messages, int stacklevel) {
  if (mode_ != kWarn || warned_ || count_ == 0) return;
  // Set before the warning is issued: a filter may turn it into an exception, and the close() that
  // follows from a with block must not then raise it a second time.
  warned_ = true;
  // Blank lines are in neither count. 97 messages and 3 bad lines read "3 of 100 non-blank lines";
  // with no message, a single bad line gets the singular wording and more get the "none of" one.
  const uint64_t lines = messages + count_;
  std::string text =
      messages == 0 && lines == 1
          ? std::string("the one non-blank line did not decode")
      : messages == 0
          ? "none of the " + std::to_string(lines) +
                " non-blank lines decoded (not a feed capture?)"
          : std::to_string(count_) + " of " + std::to_string(lines) +
                " non-blank lines did not decode and were passed over";
  if (first_) {
    text += "; the first, line " +
            py::str(first_.attr("line")).cast<std::string>() + ": " +
            py::str(first_).cast<std::string>();
  }
  text += " (on_bad_lines='skip' passes over them silently)";
  // stacklevel selects the frame that the warning names. A non-zero result means that a warnings
  // filter made it an exception, which is passed on.
  if (PyErr_WarnEx(Exceptions().decode_warning, text.c_str(), stacklevel) !=
      0) {
    throw py::error_already_set();
  }
}

namespace {

// The iterator that read() returns. Owns its source and, when read() opened
// the file, the file.
class MessageReader {
 public:
  // Settings are checked before any byte is read: on_bad_lines and skipped by bad_ in the
  // initialiser list, then the sizes.
  MessageReader(py::object file, bool use_fd, bool owned,
                bool decode_unfinished_last_line, py::object skipped,
                const py::object& on_bad_lines, py::handle max_line_bytes,
                py::handle max_decoded_bytes, int stacklevel)
      : file_(file),
        owned_(owned),
        bad_(on_bad_lines, std::move(skipped)),
        stacklevel_(stacklevel) {
    const size_t max_line = SizeOption(max_line_bytes, "max_line_bytes");
    const size_t max_decoded =
        SizeOption(max_decoded_bytes, "max_decoded_bytes");
    // Refused before reading, as the library refuses them.
    if (feedprobe::Error bad = feedprobe::vrs::CheckParserOptions(
            SourceOptions(false, max_line, max_decoded));
        !bad.ok()) {
      throw py::value_error(std::string(bad.message()));
    }
    std::unique_ptr<feedprobe::Reader> reader;
    if (use_fd) {
      // Reading the descriptor directly avoids a Python call for each block, but it also bypasses
      // the file object's buffer: bytes that object had already read ahead would not be seen.
      const int fd = file.attr("fileno")().cast<int>();
      std::string name = py::str(file.attr("name"));
      struct stat st {};
      if (::fstat(fd, &st) != 0) {
        throw py::value_error("use_fd: not an open descriptor");
      }
      // A regular file has no silent spells, so the plain reader will do. A pipe, terminal or
      // socket can wait without end and needs the reader that looks at signals.
      if (S_ISREG(st.st_mode)) {
        reader = feedprobe::FdReader::Borrow(fd, std::move(name));
      } else {
        reader = std::make_unique<InterruptibleFdReader>(fd, std::move(name));
      }
    } else {
      // file_ took its own reference in the initialiser list, so the argument can be moved from
      // here.
      reader = std::make_unique<PyFileReader>(std::move(file));
    }
    // Filled last, because a source_ that holds a value is what marks the reader as open.
    source_.emplace(std::move(reader), decode_unfinished_last_line, max_line,
                    max_decoded);
  }

  py::object Next() {
    if (!source_) throw py::stop_iteration();
    // The GIL is released while the source is read, so another Python thread could enter
    // meanwhile; busy_ is what keeps it out of source_ and msg_.
    InUse in_use(&busy_);
    // When false, LineSource passes over bad lines by itself and does not come back here for each
    // one.
    const bool report = bad_.wants_lines();
    for (;;) {
      LineSource::Got got;
      SkippedLine skipped;
      feedprobe::Error err;
      got = WithoutGil(
          [&] { return source_->Next(&msg_, report, &skipped, &err); });
      switch (got) {
        case LineSource::Got::kMessage: {
          ++messages_;
          py::object m = ToPython(std::move(msg_));
          return m;
        }
        case LineSource::Got::kSkipped:
          try {
            bad_.Add(skipped);
          } catch (py::error_already_set&) {
            // Add raises for a bad line under "error", but also when the caller's append() fails;
            // either way the reader is closed before the exception goes on.
            CloseNow();
            throw;
          }
          continue;
        case LineSource::Got::kEnd:
          // Closed before warning, since the warning may be raised as an exception and the file
          // would then stay open.
          CloseNow();
          bad_.Warn(messages_, stacklevel_);
          throw py::stop_iteration();
        case LineSource::Got::kError: {
          std::optional<py::error_already_set> raised;
          // Fetched before CloseNow, which destroys the reader that holds it.
          if (source_->py_reader() != nullptr) {
            raised = source_->py_reader()->TakeException();
          }
          CloseNow();
          // The file object's own exception takes precedence; err then says only that it raised.
          // Without one, as when a descriptor read fails, err becomes an OSError.
          if (raised) throw std::move(*raised);
          ThrowOSError(err);
        }
      }
    }
  }

  // Takes up where iteration stopped: only the remaining messages become rows, while messages_
  // goes on counting, so the warning covers the whole stream.
  py::dict Columns() {
    ColumnsRequest all;
    for (size_t id = 0; id < py::len(ColumnNames()); ++id) {
      all.order.push_back(static_cast<uint8_t>(id));
    }
    py::tuple got = ReadColumnsOf(all);
    CloseNow();
    bad_.Warn(messages_, stacklevel_);
    return got[0];
  }

  // Up to max_rows rows more, closing the reader at the end of the stream
  // but leaving its warning to close(), so that it names the caller's
  // line whichever read reached the end.
  py::tuple SomeColumns(const ColumnsRequest& request) {
    // Unlike Next, which just ends, a read of columns from a closed reader is an error.
    if (!source_) throw py::value_error("the reader is closed");
    py::tuple got = ReadColumnsOf(request);
    if (carry_.ended) CloseNow();
    return got;
  }

  bool closed() const { return !source_; }

  // Also after the end of the stream that a read of columns reached, which
  // leaves the warning to close() (it is given once).
  void Close() {
    // The other thread may be reading from source_ without the GIL, and closing would destroy it
    // under that read.
    if (busy_) throw std::runtime_error("in use by another thread");
    CloseNow();
    bad_.Warn(messages_, stacklevel_);
  }

 private:
  // The common path of both column reads. carry_ and messages_ outlast the call, so a stream can
  // be read in several portions.
  py::tuple ReadColumnsOf(const ColumnsRequest& request) {
    if (!source_) throw py::value_error("the reader is closed");
    InUse in_use(&busy_);
    bool interrupted = false;
    try {
      return ReadColumns(&*source_, &bad_, request, &carry_, &messages_,
                         &interrupted);
    } catch (py::error_already_set&) {
      // A bad line under "error", a read error: the reader is done. A
      // signal handler's exception leaves it open, to be read on.
      if (!interrupted) CloseNow();
      throw;
    }
  }

  // Harmless to repeat. source_ is dropped before the file is closed, so no reader is left on a
  // closed descriptor, and the reader counts as closed even if the file's close() raises. A file
  // the caller passed in stays open.
  void CloseNow() {
    if (!source_) return;
    source_.reset();
    if (owned_) file_.attr("close")();
  }

  py::object file_;
  bool owned_;
  bool busy_ = false;  // see InUse
  BadLines bad_;
  int stacklevel_;
  uint64_t messages_ = 0;
  std::optional<LineSource> source_;
  feedprobe::vrs::VRSMessage msg_;
  ColumnsCarry carry_;  // between reads of columns
};

MessageReader& Reader(py::handle self) { return Self<MessageReader>(self); }

}  // namespace

void DefineReader(py::module_& m) {
  // A name's position here is its column id: Columns() asks for ids 0 up to the length of this
  // sequence, and _columns takes the same ids in order.
  m.attr("_COLUMNS") = ColumnNames();
  py::class_<MessageReader>(m, "MessageReader", R"(
An iterator over the messages of a byte stream, as read() returns it.

Iterating yields each message that decodes, in stream order; it ends at
the end of the stream, or raises OSError when a read fails (a Python file
object's own exception, as it raised it), or DecodeError at the first line
that does not decode under on_bad_lines="error"; after either it is
closed. The file is closed at the end when read() opened it. Use it as a
context manager, or call close(), to close the file early; a closed reader
yields nothing more. It serves one thread at a time: another thread's call
meanwhile raises RuntimeError.)")
      .def(py::init<py::object, bool, bool, bool, py::object, py::object,
                    py::handle, py::handle, int>(),
           py::arg("file"), py::kw_only(), py::arg("use_fd"), py::arg("owned"),
           py::arg("decode_unfinished_last_line"), py::arg("skipped"),
           py::arg("on_bad_lines"), py::arg("max_line_bytes"),
           py::arg("max_decoded_bytes"), py::arg("stacklevel") = 1,
           "Internal: use feedprobe.read().")
      // Refused here, for every protocol: object's own __reduce_ex__ for
      // protocols 0 and 1 aborts in pybind11's base type.
      .def("__reduce_ex__",
           [](py::handle, py::handle) -> py::object {
             throw py::type_error(
                 "cannot pickle 'MessageReader' object: it reads a stream");
           })
      .def("__iter__",
           [](py::object self) {
             (void)Reader(self);
             return self;
           })
      .def(
          "__next__", [](py::handle self) { return Reader(self).Next(); },
          "The next message that decodes.")
      .def(
          "columns", [](py::handle self) { return Reader(self).Columns(); },
          R"(
Reads the rest of the stream into columns, as read_columns() returns
them, and closes the reader. Needs NumPy.)")
      .def(
          "_columns",
          [](py::handle self, const std::vector<uint8_t>& order,
             bool missing_na, bool times_datetime, bool text_category,
             uint64_t max_rows) {
            ColumnsRequest request{.order = order,
                                   .missing_na = missing_na,
                                   .times_datetime = times_datetime,
                                   .text_category = text_category,
                                   .max_rows = max_rows};
            return Reader(self).SomeColumns(request);
          },
          py::arg("order"), py::arg("missing_na"), py::arg("times_datetime"),
          py::arg("text_category"), py::arg("max_rows"),
          "Internal: what read_columns() reads through.")
      .def_property_readonly(
          "closed", [](py::handle self) { return Reader(self).closed(); },
          "Whether the reader is closed: at the end of the stream, after an "
          "error, or by close().")
      .def(
          "close", [](py::handle self) { Reader(self).Close(); },
          "Stops reading; closes the file if read() opened it.")
      .def("__enter__",
           [](py::object self) {
             (void)Reader(self);
             return self;
           })
      .def(
          "__exit__",
          [](py::handle self, const py::args& /*exc*/) {
            Reader(self).Close();
            // False lets an exception from the with block go on after the reader is closed.
            return false;
          },
          "Closes the reader.");
}

}  // namespace feedprobe::python

// read(): the line source under the parser's rules and the iterator of
// messages over it, feedprobe._feedprobe.MessageReader.
#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "feedprobe/io/fd_reader.h"
#include "feedprobe/text/space.h"
#include "feedprobe/vrs/parser.h"
#include "python/src/bindings.h"

namespace feedprobe::python {

// Reads a byte stream line by line, decodes the lines and gives the messages to Python one by one
// or as columns. MessageReader chooses the source of bytes, a file descriptor or a PyFileReader
// that calls a Python file object, and puts a LineSource on top. LineSource::Next runs without the
// GIL, so PyFileReader takes it back for each read and stores an exception instead of throwing it
// through the line reader. MessageReader fetches that exception before it destroys the source. The
// stream's end, a read error or a finished columns() closes the reader.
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

// Reports at least one byte, the end of the stream, or an error whose real cause waits in
// exception_ for TakeException.
feedprobe::Result<size_t> PyFileReader::Read(std::span<char> buf) {
  py::gil_scoped_acquire gil;
  try {
    size_t n = 0;
    if (readinto_) {
      // The view lets readinto() write straight into the caller's buffer, with no bytes object in
      // between.
      py::memoryview view = py::memoryview::from_memory(
          buf.data(), static_cast<py::ssize_t>(buf.size()));
      py::object got = readinto_(view);
      // The file must keep no hold on our buffer.
      view.attr("release")();
      // None means that a non-blocking file has nothing yet, whereas 0 means the end. Taking one
      // for the other would cut the stream short without a word.
      if (got.is_none()) {
        throw py::value_error("the file has no data at hand (non-blocking)");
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
      std::string_view bytes = got.cast<std::string_view>();
      n = bytes.size();
      // The view is good only while got lives, so the copy is made here. An answer that is too
      // long is not copied at all and fails at the check below.
      if (n <= buf.size()) std::memcpy(buf.data(), bytes.data(), n);
    }
    // A count above the buffer's size, say 5000 for 4096 bytes, would make the line reader run
    // past the end of its data.
    if (n > buf.size()) throw py::value_error("the file read more than asked");
    if (n == 0) return {0, feedprobe::Error::EndOfStream()};
    return {n, feedprobe::Error()};
  } catch (py::error_already_set& e) {
    exception_.emplace(std::move(e));
  } catch (const py::builtin_exception& e) {
    e.set_error();
    exception_.emplace();  // takes the error just set
  }
  return {0, feedprobe::Error::New("read: the file object raised")};
}

std::optional<py::error_already_set> PyFileReader::TakeException() {
  // Hands the exception over and leaves none behind, so a second call returns nothing.
  return std::exchange(exception_, std::nullopt);
}

// py_reader_ is null when the bytes do not come from a Python file object. It and lines_ point to
// what reader_ owns, so reader_ must be initialized first and stay in place as long as they are
// used.
LineSource::LineSource(std::unique_ptr<feedprobe::Reader> reader,
                       bool decode_unfinished_last_line)
    : reader_(std::move(reader)),
      py_reader_(dynamic_cast<PyFileReader*>(reader_.get())),
      lines_(reader_.get(), feedprobe::vrs::ParserOptions().max_line_bytes,
             decode_unfinished_last_line),
      options_(feedprobe::vrs::ParserOptions().decode) {}

// The result tells which output to read: msg for kMessage, skipped for kSkipped, err for kError
// and none for kEnd. When report_skipped is false, skipped is not touched and bad lines are passed
// over in this loop.
LineSource::Got LineSource::Next(feedprobe::vrs::VRSMessage* msg,
                                 bool report_skipped, SkippedLine* skipped,
                                 feedprobe::Error* err) {
  for (;;) {
    feedprobe::Result<feedprobe::LineReader::Line> line = lines_.ReadLine();
    if (!line.err.ok()) {
      if (line.err.IsEndOfStream()) return Got::kEnd;
      *err = std::move(line.err);
      return Got::kError;
    }
    ++line_;
    if (line.value.oversized) {
      if (!report_skipped) continue;
      *skipped = SkippedLine{.line = line_, .oversized = true};
      return Got::kSkipped;
    }
    const std::string_view text = feedprobe::TrimSpace(line.value.text);
    // Blank lines are not failures and go unreported even when report_skipped is set.
    if (text.empty()) continue;
    feedprobe::Error failed =
        feedprobe::vrs::DecodeMessage(text, msg, options_, &hints_);
    if (failed.ok()) return Got::kMessage;
    // text is only a view of the line just read, so the report below takes its own copy.
    if (!report_skipped) continue;
    *skipped = SkippedLine{
        .line = line_, .text = std::string(text), .err = std::move(failed)};
    return Got::kSkipped;
  }
}

namespace {

// The iterator that read() returns. Owns its source and, when read() opened
// the file, the file.
class MessageReader {
 public:
  // file_ takes its own reference, since file is still used below and then moved away. It keeps
  // the Python object, and with it the descriptor, alive while the source reads.
  MessageReader(py::object file, bool use_fd, bool owned,
                bool decode_unfinished_last_line, py::object skipped)
      : file_(file), owned_(owned), skipped_(std::move(skipped)) {
    std::unique_ptr<feedprobe::Reader> reader;
    if (use_fd) {
      const int fd = file.attr("fileno")().cast<int>();
      std::string name = py::str(file.attr("name"));
      reader = feedprobe::FdReader::Borrow(fd, std::move(name));
    } else {
      reader = std::make_unique<PyFileReader>(std::move(file));
    }
    source_.emplace(std::move(reader), decode_unfinished_last_line);
  }

  py::object Next() {
    // An empty source_ means closed, so calling next() again after the end keeps raising
    // StopIteration.
    if (!source_) throw py::stop_iteration();
    InUse in_use(&busy_);
    const bool report = !skipped_.is_none();
    for (;;) {
      LineSource::Got got;
      SkippedLine skipped;
      feedprobe::Error err;
      {
        // The inner block ends right after the read, so the GIL is back before the switch below
        // touches Python objects.
        py::gil_scoped_release nogil;
        got = source_->Next(&msg_, report, &skipped, &err);
      }
      switch (got) {
        case LineSource::Got::kMessage: {
          py::object m = ToPython(std::move(msg_));
          return m;
        }
        case LineSource::Got::kSkipped:
          // If append() raises, the exception goes to the caller and the reader stays open at the
          // following line.
          skipped_.attr("append")(ToPython(skipped));
          continue;
        case LineSource::Got::kEnd:
          CloseNow();
          throw py::stop_iteration();
        case LineSource::Got::kError: {
          std::optional<py::error_already_set> raised;
          if (source_->py_reader() != nullptr) {
            // Has to come before CloseNow(), which destroys the PyFileReader that holds the
            // exception.
            raised = source_->py_reader()->TakeException();
          }
          CloseNow();
          // The file object's own exception wins; err would say only that the file object raised.
          if (raised) throw std::move(*raised);
          ThrowOSError(err);
        }
      }
    }
  }

  py::dict Columns() {
    // Unlike next(), which just stops, this raises once the reader is closed, also when iteration
    // has reached the end.
    if (!source_) throw py::value_error("the reader is closed");
    py::dict cols;
    {
      InUse in_use(&busy_);
      cols = ReadColumns(&*source_, skipped_);
    }
    // Reached only when ReadColumns returns. If it throws, as on Ctrl+C, the reader stays open and
    // the lines already read are gone.
    CloseNow();
    return cols;
  }

  void Close() {
    // Another thread may be reading without the GIL, and closing would destroy source_ under it.
    // The check is here and not in CloseNow() because Next() calls that while its own busy_ is
    // set.
    if (busy_) throw std::runtime_error("in use by another thread");
    CloseNow();
  }

 private:
  void CloseNow() {
    if (!source_) return;
    // The source goes first, so nothing still reads from the file when it is closed. A repeated
    // call finds source_ empty and does not close the file twice.
    source_.reset();
    if (owned_) file_.attr("close")();
  }

  py::object file_;
  bool owned_;
  bool busy_ = false;  // see InUse
  py::object skipped_;
  std::optional<LineSource> source_;
  feedprobe::vrs::VRSMessage msg_;
};

}  // namespace

void DefineReader(py::module_& m) {
  py::class_<MessageReader>(m, "MessageReader", R"(
An iterator over the messages of a byte stream, as read() returns it.

Iterating yields each message that decodes, in stream order; it ends at
the end of the stream, or raises OSError when a read fails (a Python file
object's own exception, as it raised it). The file is closed at the end
when read() opened it. Use it as a context manager, or call close(), to
close the file early.)")
      .def(py::init<py::object, bool, bool, bool, py::object>(),
           py::arg("file"), py::kw_only(), py::arg("use_fd"), py::arg("owned"),
           py::arg("decode_unfinished_last_line"), py::arg("skipped"),
           "Internal: use feedprobe.read().")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &MessageReader::Next, "The next message that decodes.")
      .def("columns", &MessageReader::Columns, R"(
Reads the rest of the stream into columns, as read_columns() returns
them, and closes the reader. Needs NumPy.)")
      .def("close", &MessageReader::Close,
           "Stops reading; closes the file if read() opened it.")
      .def("__enter__", [](py::object self) { return self; })
      .def(
          "__exit__",
          [](MessageReader& r, const py::args& /*exc*/) {
            r.Close();
            // False lets an exception raised inside the with block carry on.
            return false;
          },
          "Closes the reader.");
}

}  // namespace feedprobe::python

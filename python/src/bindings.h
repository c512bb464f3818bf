// What the parts of the extension feedprobe._feedprobe share: the aircraft
// fields in one list, the Python side of messages and errors, and the line
// source that read() and read_columns() go through.
#ifndef FEEDPROBE_PYTHON_SRC_BINDINGS_H_
#define FEEDPROBE_PYTHON_SRC_BINDINGS_H_

#include <cxxabi.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "feedprobe/error.h"
#include "feedprobe/io/fd_reader.h"
#include "feedprobe/io/line_reader.h"
#include "feedprobe/io/reader.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/message.h"

// The 22 fields of VRSAircraft in field order, each with its kind:
// X(name, Text|Float|Int|Flag).
#define FP_AIRCRAFT_FIELDS(X) \
  X(Icao, Text)               \
  X(Lat, Float)               \
  X(Long, Float)              \
  X(Alt, Int)                 \
  X(GAlt, Int)                \
  X(Spd, Float)               \
  X(Trak, Float)              \
  X(Vsi, Int)                 \
  X(Sqk, Text)                \
  X(Call, Text)               \
  X(Gnd, Flag)                \
  X(TAlt, Int)                \
  X(Mlat, Flag)               \
  X(Tisb, Flag)               \
  X(Sat, Flag)                \
  X(Reg, Text)                \
  X(Type, Text)               \
  X(Mdl, Text)                \
  X(Op, Text)                 \
  X(From, Text)               \
  X(To, Text)                 \
  X(PosTime, Int)

namespace feedprobe::python {

namespace py = pybind11;

// Runs f without the GIL and takes the GIL back after, also when f throws.
// Not with py::gil_scoped_release: at the interpreter's exit, a daemon
// thread that takes the GIL back is ended by unwinding (pthread_exit), which
// must not start in a destructor (std::terminate); nor is the GIL taken
// back when that unwinding comes from within f.
template <typename F>
auto WithoutGil(F&& f) -> decltype(f()) {
  PyThreadState* state = PyEval_SaveThread();
  try {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      PyEval_RestoreThread(state);
    } else {
      auto result = f();
      PyEval_RestoreThread(state);
      return result;
    }
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    PyEval_RestoreThread(state);
    throw;
  }
}

// The docstring of an aircraft field.
const char* FieldDoc(std::string_view name);

// The exception types, made once when the module is initialised and never
// changed after.
struct ExceptionTypes {
  PyObject* decode_error = nullptr;
};
const ExceptionTypes& Exceptions();
void InitExceptions(py::module_& m);

// A new feedprobe.DecodeError for err: its message and its .offset
// (Error::offset).
py::object NewDecodeError(const feedprobe::Error& err);
// Raises it.
[[noreturn]] void ThrowDecodeError(const feedprobe::Error& err);
// A new OSError for err: OSError(errno, message) where err has a system
// error code (which picks the subclass: ConnectionRefusedError,
// ConnectionResetError, TimeoutError, ...), else OSError(message).
py::object NewOSError(const feedprobe::Error& err);
// Raises it.
[[noreturn]] void ThrowOSError(const feedprobe::Error& err);

// The Python object of a decoded message: a feedprobe.Message whose AcList
// holds the aircraft, moved out of msg.
py::object ToPython(feedprobe::vrs::VRSMessage&& msg);

// A Reader that may stop for a Python exception (a file object's, a signal
// handler's): it keeps the exception for the caller to raise once it holds
// the GIL again (TakeException); the read then reports an error.
class PyRaisingReader : public feedprobe::Reader {
 public:
  // The kept exception, if any, taken out. Needs the GIL.
  std::optional<py::error_already_set> TakeException() {
    return std::exchange(exception_, std::nullopt);
  }

 protected:
  std::optional<py::error_already_set> exception_;
};

// A Reader over a Python binary file object: readinto() where it has one,
// else read(). Each read takes the GIL.
class PyFileReader final : public PyRaisingReader {
 public:
  explicit PyFileReader(py::object file);
  ~PyFileReader() override;
  feedprobe::Result<size_t> Read(std::span<char> buf) override;

 private:
  py::object file_;
  py::object readinto_;  // or None
  py::object read_;      // when there is no readinto
};

// A Reader over a descriptor that may wait for input without end (a pipe, a
// terminal, a socket): it waits a short while at a time, without the GIL,
// and looks for pending signals in between, so that Ctrl+C stops a read
// from a silent source as it stops a Python read.
class InterruptibleFdReader final : public PyRaisingReader {
 public:
  InterruptibleFdReader(int fd, std::string name);
  feedprobe::Result<size_t> Read(std::span<char> buf) override;
  feedprobe::Result<size_t> TryRead(std::span<char> buf) override {
    return fd_->TryRead(buf);
  }

 private:
  std::unique_ptr<feedprobe::FdReader> fd_;
};

// A line that read() passed over: undecodable, or over the line cap.
struct SkippedLine {
  uint64_t line = 0;      // 1-based, every line counted, blank ones included
  std::string text = {};  // the trimmed line; empty when over the cap
  feedprobe::Error err = {};
  bool oversized = false;
};

// The feedprobe.DecodeError that reports a skipped line: the decoder's
// message (or, over the cap, "line longer than N bytes"), .offset, .line
// and .text.
py::object ToPython(const SkippedLine& skipped);

// The lines of one byte stream under the parser's rules: cut at LF through
// the library's LineReader (4096-byte loads, a line cap of
// ParserOptions::max_line_bytes), trimmed of Unicode white space, blank ones
// passed over, the rest decoded with DecodeMessage under the parser's
// default options; undecodable and oversized lines are passed over too, and
// reported when asked. Runs without the GIL (but for a PyFileReader's reads).
class LineSource {
 public:
  LineSource(std::unique_ptr<feedprobe::Reader> reader,
             bool decode_unfinished_last_line);

  enum class Got { kMessage, kSkipped, kEnd, kError };
  // The next message into *msg; or, when report_skipped, a line passed over
  // into *skipped; or the end of the stream; or a read error into *err.
  Got Next(feedprobe::vrs::VRSMessage* msg, bool report_skipped,
           SkippedLine* skipped, feedprobe::Error* err);

  // The PyRaisingReader under this source, or null.
  PyRaisingReader* py_reader() const { return py_reader_; }

 private:
  std::unique_ptr<feedprobe::Reader> reader_;
  PyRaisingReader* py_reader_;
  feedprobe::LineReader lines_;
  feedprobe::vrs::DecodeOptions options_;
  feedprobe::vrs::DecodeHints hints_;
  uint64_t line_ = 0;
};

// Defined in columns.cc: reads the rest of source into the columns of
// read_columns() and returns them as a dict of NumPy arrays; skipped lines
// are appended to skipped (when it is not None).
py::dict ReadColumns(LineSource* source, const py::object& skipped);

// Marks an object in use while it works without the GIL, so that another
// Python thread cannot use it (or destroy what it works on) meanwhile: the
// flag is read and written with the GIL held.
class InUse {
 public:
  explicit InUse(bool* flag) : flag_(flag) {
    if (*flag_) throw std::runtime_error("in use by another thread");
    *flag_ = true;
  }
  ~InUse() { *flag_ = false; }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;

 private:
  bool* flag_;
};

void DefineReader(py::module_& m);
void DefineFeed(py::module_& m);

}  // namespace feedprobe::python

#endif  // FEEDPROBE_PYTHON_SRC_BINDINGS_H_

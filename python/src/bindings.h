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
#include "feedprobe/io/decompress.h"
#include "feedprobe/io/fd_reader.h"
#include "feedprobe/io/reader.h"
#include "feedprobe/vrs/aircraft_fields.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/limits.h"
#include "feedprobe/vrs/lines.h"
#include "feedprobe/vrs/message.h"
#include "python/src/field_types.h"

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

// The fields come from the library's table (feedprobe/vrs/aircraft_fields.h):
// FEEDPROBE_VRS_AIRCRAFT_FIELDS(X) calls X(type, name, doc) once per field,
// in field order; code that differs by kind chooses on the member's type
// (field_types.h).

// The docstring of an aircraft field (FieldDocText); empty for no field.
const char* FieldDoc(std::string_view name);

// The object of type T that self is: a TypeError unless self is one whose
// __init__ has run. pybind11 lets T.__new__(T) make an instance without a
// value and then hands its methods uninitialised memory; every method that
// a caller may reach with such an object takes self through this.
template <typename T>
T& Self(py::handle self) {
  const py::detail::type_info* info = py::detail::get_type_info(typeid(T));
  if (info == nullptr) throw py::type_error("a type that is not registered");
  if (!PyObject_TypeCheck(self.ptr(), info->type)) {
    throw py::type_error(std::string("expected a ") + info->type->tp_name +
                         ", not " + Py_TYPE(self.ptr())->tp_name);
  }
  auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
  py::detail::value_and_holder vh = inst->get_value_and_holder(info, false);
  if (!vh || !vh.holder_constructed() || vh.value_ptr() == nullptr) {
    throw py::type_error(std::string(info->type->tp_name) +
                         " object is not initialised (__init__ was not "
                         "called)");
  }
  return *vh.template value_ptr<T>();
}

// The library's bounds (feedprobe/vrs/limits.h), each of which a caller
// may lift: None, held as SIZE_MAX.
using feedprobe::vrs::kDefaultMaxDecodedBytes;
using feedprobe::vrs::kDefaultMaxLineBytes;
using feedprobe::vrs::kDefaultMaxQueuedBytes;

// A size option as a caller gave it: None for no limit (SIZE_MAX), else an
// int from 1 to 2**64-1 (objects with __index__ too, bool not). Raises
// TypeError or ValueError naming the option otherwise.
size_t SizeOption(py::handle value, const char* name);
// A count option: an int from 1 to max (bool not), else TypeError or
// ValueError naming it.
size_t CountOption(py::handle value, const char* name, size_t max);
// A bool option: True or False only, else TypeError naming it.
bool BoolOption(py::handle value, const char* name);
// An int as an error message shows it: the value, or 2**N for a power of
// two, or its size in bits when it is very long.
std::string DescribeInt(py::handle value);

// The exception types, made once when the module is initialised and never
// changed after.
struct ExceptionTypes {
  PyObject* decode_error = nullptr;
  PyObject* decode_warning = nullptr;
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

struct SkippedLine;

// What read() does with lines that do not decode (on_bad_lines), and the
// tally that its warning reports.
class BadLines {
 public:
  enum Mode { kError, kWarn, kSkip };

  // mode is "error", "warn" or "skip" (else ValueError); skipped is None or
  // an object with a callable append (else TypeError), checked here so that
  // a wrong one fails before reading, not at the first bad line.
  BadLines(const py::object& mode, py::object skipped);

  Mode mode() const { return mode_; }
  // Whether the line source must hand out the lines it passes over.
  bool wants_lines() const { return mode_ != kSkip || !skipped_.is_none(); }
  // Whether each line must be kept (for skipped), not only the first.
  bool wants_every_line() const { return !skipped_.is_none(); }

  // One line passed over: under "error" raises its DecodeError; else
  // appends it to skipped and counts it. Needs the GIL.
  void Add(const SkippedLine& line);
  // Counts n lines passed over that were not handed out as SkippedLines
  // (read_columns keeps only the first of them).
  void Count(uint64_t n) { count_ += n; }
  // Under "warn", once and only when lines were passed over, one
  // feedprobe.DecodeWarning that sums them up: how many of how many
  // non-blank lines (messages + lines passed over), and the first. Needs the
  // GIL; raises if the warning filters make it an error.
  void Warn(uint64_t messages, int stacklevel);

 private:
  Mode mode_;
  py::object skipped_;
  uint64_t count_ = 0;
  py::object first_;  // the first line's DecodeError
  bool warned_ = false;
};

// A line that read() passed over: undecodable, or over the line cap.
struct SkippedLine {
  uint64_t line = 0;      // 1-based, every line counted, blank ones included
  std::string text = {};  // the trimmed line; empty when over the cap
  feedprobe::Error err = {};
  bool oversized = false;
  size_t max_line_bytes = 0;  // the cap it was over
};

// The feedprobe.DecodeError that reports a skipped line: the decoder's
// message (or, over the cap, "line longer than N bytes"), .offset, .line
// and .text.
py::object ToPython(const SkippedLine& skipped);

// The lines of one byte stream under the parser's rules, through the
// library's LineDecoder (4096-byte loads, the given line cap and decoding
// budget): blank ones passed over, undecodable and oversized ones passed
// over too, and reported when asked (an oversized one as soon as it passes
// the cap). Runs without the GIL (but for a PyFileReader's reads).
class LineSource {
 public:
  // Reads reader, decompressing it when its first bytes say it is
  // compressed, under the given bounds (SIZE_MAX for none).
  LineSource(std::unique_ptr<feedprobe::Reader> reader,
             bool decode_unfinished_last_line, size_t max_line_bytes,
             size_t max_decoded_bytes);

  enum class Got { kMessage, kSkipped, kEnd, kError };
  // The next message into *msg; or, when report_skipped, a line passed over
  // into *skipped; or the end of the stream; or a read error into *err.
  Got Next(feedprobe::vrs::VRSMessage* msg, bool report_skipped,
           SkippedLine* skipped, feedprobe::Error* err);

  // The PyRaisingReader under this source, or null.
  PyRaisingReader* py_reader() const { return py_reader_; }
  // The line cap, for the message of a line over it.
  size_t max_line_bytes() const { return max_line_bytes_; }

 private:
  std::unique_ptr<feedprobe::Reader> source_;
  PyRaisingReader* py_reader_;
  std::unique_ptr<feedprobe::Reader> reader_;  // decompresses source_
  size_t max_line_bytes_;
  feedprobe::vrs::LineDecoder lines_;
};

// What read_columns() builds: the columns (ids into ColumnNames(), in the
// order to build them), how absent fields and times and texts come, and
// the most rows to read.
struct ColumnsRequest {
  std::vector<uint8_t> order;
  bool missing_na = false;      // missing="na": masks, NaN, NaT and None
  bool times_datetime = false;  // times="datetime": PosTime as datetime64[ms]
  bool text_category = false;   // text="category": codes and categories
  uint64_t max_rows = UINT64_MAX;
};

// What one read of columns leaves to the next, over one stream: the
// message whose aircraft were not all taken (max_rows was reached inside
// it), from which place on, and the index of the next message.
struct ColumnsCarry {
  feedprobe::vrs::VRSMessage pending;
  size_t pending_place = 0;
  int64_t pending_index = 0;
  bool has_pending = false;
  int64_t next_index = 0;
  bool ended = false;  // the stream's end was reached
};

// The names of the columns, by id: "message", the fields, the derived
// views.
py::tuple ColumnNames();

// Defined in columns.cc: reads source into the columns of read_columns()
// until its end or request.max_rows rows (aircraft), and returns them as
// three dicts: the columns (NumPy arrays, in request.order), the absent
// rows of each field column under missing="na" (bool arrays, true where
// absent) and the categories of each text column under text="category"
// (whose column then holds int32 codes). Lines passed over go to bad
// (which may raise at the first), and its warning is left to the caller.
// *messages counts the messages read; *interrupted tells whether an
// exception came from a signal handler (the source may be read on) rather
// than from the source or a bad line.
py::tuple ReadColumns(LineSource* source, BadLines* bad,
                      const ColumnsRequest& request, ColumnsCarry* carry,
                      uint64_t* messages, bool* interrupted);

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

void DefineRecords(py::module_& m);
void DefineReader(py::module_& m);
void DefineFeed(py::module_& m);
void DefineFeedSet(py::module_& m);
void DefineSky(py::module_& m);

}  // namespace feedprobe::python

#endif  // FEEDPROBE_PYTHON_SRC_BINDINGS_H_

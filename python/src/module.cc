// feedprobe._feedprobe: the records, decode() and the errors. The package
// feedprobe (python/feedprobe/__init__.py) is what users import.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "feedprobe/io/decompress.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/message.h"
#include "feedprobe/vrs/parser.h"
#include "python/src/bindings.h"

namespace feedprobe::python {

namespace {

using feedprobe::vrs::VRSMessage;

// Both members hold type objects that the rest of the file reaches through Exceptions(), so
// nothing may raise a decode error before InitExceptions has filled them.
ExceptionTypes exception_types;  // set once, by InitExceptions

// Decodes into a local message and builds Python objects only after the decoder has returned, when
// the GIL is held again. The caller must keep the memory behind text alive and, with release_gil,
// unchanged for the whole call.
py::object DecodeText(std::string_view text, bool release_gil,
                      const feedprobe::vrs::DecodeOptions& options) {
  VRSMessage msg;
  feedprobe::Error err;
  if (release_gil) {
    // The lambda runs without the GIL, so it touches only C++ data: text, msg and options.
    err = WithoutGil(
        [&] { return feedprobe::vrs::DecodeMessage(text, &msg, options); });
  } else {
    err = feedprobe::vrs::DecodeMessage(text, &msg, options);
  }
  if (!err.ok()) ThrowDecodeError(err);
  return ToPython(std::move(msg));
}

py::object Decode(py::handle line, py::handle max_decoded_bytes) {
  feedprobe::vrs::DecodeOptions options;
  options.max_decoded_bytes =
      SizeOption(max_decoded_bytes, "max_decoded_bytes");
  // The order of the three tests matters: bytes also offers the buffer protocol, and would lose
  // the release of the GIL if the buffer branch came first.
  if (PyUnicode_Check(line.ptr())) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(line.ptr(), &size);
    // A str with a lone surrogate has no UTF-8 form; Python's own UnicodeEncodeError then goes to
    // the caller, not a DecodeError.
    if (data == nullptr) throw py::error_already_set();
    // The str is immutable and cached its UTF-8 form: safe without the GIL.
    return DecodeText(std::string_view(data, static_cast<size_t>(size)), true,
                      options);
  }
  if (PyBytes_Check(line.ptr())) {
    return DecodeText(
        std::string_view(PyBytes_AS_STRING(line.ptr()),
                         static_cast<size_t>(PyBytes_GET_SIZE(line.ptr()))),
        true, options);
  }
  if (PyObject_CheckBuffer(line.ptr())) {
    // A bytearray or memoryview may be changed by another thread: decoded
    // with the GIL held.
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(line).request();
    // The decoder reads size consecutive bytes from ptr, so a view with gaps is refused:
    // memoryview(b)[::2] has a stride of 2. The test of ndim comes first because strides[0] exists
    // only when there is a dimension.
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1) {
      throw py::type_error("decode() needs contiguous bytes");
    }
    // info keeps the buffer exported until the call returns, which stops a bytearray from being
    // resized under the decoder.
    return DecodeText(std::string_view(static_cast<const char*>(info.ptr),
                                       static_cast<size_t>(info.size)),
                      false, options);
  }
  throw py::type_error(std::string("decode() needs bytes or str, not ") +
                       Py_TYPE(line.ptr())->tp_name);
}

}  // namespace

// Words an int for an error message so that the text stays short however large the value is. A
// power of two is written as one: 2**64 has a bit length of 65 and equals 1 << 64, so it gives
// "2**64", and its negative "-2**64".
std::string DescribeInt(py::handle value) {
  py::int_ n = py::reinterpret_borrow<py::int_>(value);
  if (!PyLong_Check(value.ptr())) {
    return Py_TYPE(value.ptr())->tp_name;  // not an int: its type
  }
  const bool negative = n < py::int_(0);
  py::int_ magnitude = negative ? py::int_(-n) : n;
  const auto bits = magnitude.attr("bit_length")().cast<size_t>();
  // The bound on bits leaves 0 and 1 to the plain form below, and keeps bits - 1 from wrapping
  // round when the value is 0, whose bit length is 0. The value 2 already prints as "2**1".
  if (bits > 1 && magnitude.equal(py::int_(1) << py::int_(bits - 1))) {
    return std::string(negative ? "-" : "") + "2**" + std::to_string(bits - 1);
  }
  // At most 39 digits; a longer value is told by its size in bits alone.
  if (bits <= 128) return py::str(n).cast<std::string>();
  return std::string(negative ? "-" : "") + "an int of " +
         std::to_string(bits) + " bits";
}

size_t SizeOption(py::handle value, const char* name) {
  if (value.is_none()) return SIZE_MAX;
  // bool is a subclass of int, so True would otherwise pass as 1. The index test lets in other
  // integer types through __index__ and keeps floats out.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string(name) +
                         " must be an int (a number of bytes) or None, not " +
                         Py_TYPE(value.ptr())->tp_name);
  }
  py::object index =
      py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  // Failure is read from the pending exception and not from n, because the error value, 2**64-1,
  // is also a valid size. Negative and larger values both end as a pending OverflowError.
  const unsigned long long n = PyLong_AsUnsignedLongLong(index.ptr());
  if (PyErr_Occurred() != nullptr || n == 0) {
    // The pending OverflowError must go before DescribeInt calls into Python again. Zero arrives
    // here with nothing pending, and the call is then harmless.
    PyErr_Clear();
    throw py::value_error(std::string(name) +
                          " must be a number of bytes from 1 to 2**64-1, or "
                          "None for no limit, not " +
                          DescribeInt(index));
  }
  return static_cast<size_t>(n);
}

// Like SizeOption, but None is refused with a TypeError and the upper bound max is inclusive: with
// max 8, 8 passes while 0 and 9 raise ValueError.
size_t CountOption(py::handle value, const char* name, size_t max) {
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be an int, not " +
                         Py_TYPE(value.ptr())->tp_name);
  }
  py::object index =
      py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  const unsigned long long n = PyLong_AsUnsignedLongLong(index.ptr());
  if (PyErr_Occurred() != nullptr || n == 0 || n > max) {
    PyErr_Clear();
    throw py::value_error(std::string(name) + " must be from 1 to " +
                          std::to_string(max) + ", not " + DescribeInt(index));
  }
  return static_cast<size_t>(n);
}

bool BoolOption(py::handle value, const char* name) {
  // Only the two bool objects pass. Truthiness is not consulted, so 1, "yes" and None are all
  // refused.
  if (!PyBool_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be True or False, not " +
                         Py_TYPE(value.ptr())->tp_name);
  }
  return value.ptr() == Py_True;
}

const ExceptionTypes& Exceptions() { return exception_types; }

void InitExceptions(py::module_& m) {
  // These become class attributes, so an error on which offset, line or text was never set still
  // reads as None there.
  py::dict attrs;
  attrs["offset"] = py::none();
  attrs["line"] = py::none();
  attrs["text"] = py::none();
  PyObject* type = PyErr_NewExceptionWithDoc(
      "feedprobe.DecodeError",
      "A document that does not decode.\n\n"
      "The message is the decoder's own (\"invalid JSON at byte 7: ...\").\n"
      ".offset is the byte offset it names, within the document (None when\n"
      "it names none). For a line that read() passed over, .line is the\n"
      "line's number (1-based, every line counted) and .text the trimmed\n"
      "line as bytes (empty for a line over the line cap).",
      PyExc_ValueError, attrs.ptr());
  if (type == nullptr) throw py::error_already_set();
  // The new reference is kept here for the life of the process; add_object takes one of its own
  // for the module. The base class ValueError lets callers catch decode errors without naming this
  // type.
  exception_types.decode_error = type;
  m.add_object("DecodeError", py::handle(type));
  PyObject* warning = PyErr_NewExceptionWithDoc(
      "feedprobe.DecodeWarning",
      "The warning of read(), read_columns() and read_dataframe() under\n"
      "on_bad_lines=\"warn\": how many lines did not decode, and the first.",
      PyExc_UserWarning, nullptr);
  if (warning == nullptr) throw py::error_already_set();
  exception_types.decode_warning = warning;
  m.add_object("DecodeWarning", py::handle(warning));
}

// Builds the exception without raising it, so that ToPython(SkippedLine) can add to it and
// ThrowDecodeError can raise it. Without an offset in err, the class's None shows through.
py::object NewDecodeError(const feedprobe::Error& err) {
  py::object e = py::handle(Exceptions().decode_error)(
      py::str(std::string(err.message())));
  if (const std::optional<size_t> offset = err.offset()) {
    e.attr("offset") = *offset;
  }
  return e;
}

void ThrowDecodeError(const feedprobe::Error& err) {
  py::object e = NewDecodeError(err);
  // Sets Python's error indicator first, since error_already_set takes its content from there when
  // constructed.
  PyErr_SetObject(Exceptions().decode_error, e.ptr());
  throw py::error_already_set();
}

py::object NewOSError(const feedprobe::Error& err) {
  py::str message(std::string(err.message()));
  const std::error_code code = err.code();
  // Only codes of these two categories are passed on as an errno. Given two arguments, OSError
  // picks its own subclass: ENOENT yields a FileNotFoundError. A code of another category would be
  // misread as an errno, so it leaves just the message.
  if (code && (code.category() == std::generic_category() ||
               code.category() == std::system_category())) {
    return py::handle(PyExc_OSError)(code.value(), message);
  }
  return py::handle(PyExc_OSError)(message);
}

void ThrowOSError(const feedprobe::Error& err) {
  py::object e = NewOSError(err);
  // Raises under the object's actual type, because the OSError constructor may have returned a
  // subclass.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
  throw py::error_already_set();
}

py::object ToPython(const SkippedLine& skipped) {
  py::object e;
  // An oversized line carries no decoder error to translate, so its message is made here from the
  // cap, and its offset stays None.
  if (skipped.oversized) {
    e = py::handle(Exceptions().decode_error)(
        py::str("line longer than " + std::to_string(skipped.max_line_bytes) +
                " bytes (max_line_bytes)"));
  } else {
    e = NewDecodeError(skipped.err);
  }
  e.attr("line") = skipped.line;
  // Bytes rather than str, since a line that failed to decode need not be valid UTF-8.
  e.attr("text") = py::bytes(skipped.text);
  return e;
}

}  // namespace feedprobe::python

PYBIND11_MODULE(_feedprobe, m) {
  namespace py = pybind11;
  namespace fp = feedprobe::python;
  m.doc() = "The extension under the package feedprobe: import feedprobe.";

  // Comes first so that the exception types exist before any function that raises them is bound.
  fp::InitExceptions(m);

  // Registers Aircraft and Message, the classes to which ToPython casts what decode() returns.
  fp::DefineRecords(m);

  m.attr("DEFAULT_MAX_LINE_BYTES") = fp::kDefaultMaxLineBytes;
  m.attr("DEFAULT_MAX_DECODED_BYTES") = fp::kDefaultMaxDecodedBytes;
  m.attr("DEFAULT_MAX_QUEUED_BYTES") = fp::kDefaultMaxQueuedBytes;
  // The compressed captures that this build of the library reads.
  py::list compressions;
  // Tests each format at import, so the set reflects what the linked library supports.
  for (feedprobe::Compression c :
       {feedprobe::Compression::kGzip, feedprobe::Compression::kXz,
        feedprobe::Compression::kBzip2, feedprobe::Compression::kZstd}) {
    if (feedprobe::CompressionSupported(c)) {
      compressions.append(py::str(std::string(feedprobe::CompressionName(c))));
    }
  }
  m.attr("COMPRESSIONS") = py::frozenset(compressions);

  // Both parameters reach Decode as plain Python objects, so the checks and the wording of the
  // errors are those of Decode and SizeOption, not pybind11's overload matching. The bound can
  // only be given by keyword.
  m.def("decode", &fp::Decode, py::arg("line"), py::kw_only(),
        py::arg("max_decoded_bytes") = fp::kDefaultMaxDecodedBytes, R"(
Decodes one JSON document (the text of one feed line) into a Message.

line is bytes (or another buffer) or str. The document must be exactly one
JSON value with only JSON white space around it; keys match exactly, then
under Unicode case folding; a value of the wrong type anywhere fails the
whole document. Raises DecodeError with the decoder's message and .offset.
The GIL is released while bytes and str are decoded.

max_decoded_bytes bounds the memory of the message (the decoder's measure:
an aircraft entry costs some 370 bytes however short its text, so "{}"
repeated a million times would take 370 MB): a document that would pass
it fails with DecodeError. The default is DEFAULT_MAX_DECODED_BYTES
(64 MiB); None lifts the bound. The line itself is the caller's, so no
line bound applies here.)");

  fp::DefineReader(m);
  fp::DefineFeed(m);
  fp::DefineFeedSet(m);
  fp::DefineSky(m);
}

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

#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/message.h"
#include "feedprobe/vrs/parser.h"
#include "python/src/bindings.h"

namespace feedprobe::python {

namespace {

using feedprobe::vrs::VRSAircraft;
using feedprobe::vrs::VRSMessage;

// Converts between the decoder's C++ results and Python objects, and sets up the extension module.
// A line given to Decode becomes a view of its bytes, DecodeText runs the decoder on it, and the
// result leaves either through ToPython as a Message or through ThrowDecodeError as an exception.
// The makers of exceptions read this one global, so module setup calls InitExceptions before it
// defines anything that could raise. The macros over FP_AIRCRAFT_FIELDS stamp out the constructor,
// the attributes and the repr from one field list, which keeps their names in step.
ExceptionTypes exception_types;  // set once, by InitExceptions

// The Python side of a message: its list of Aircraft objects.
struct Message {
  // The property returns this same list object at each access, so a change that Python code makes
  // to it shows in the message and in later comparisons.
  py::list AcList;
};

// release_gil may be true only when no other thread can change the bytes behind text. The caller
// also has to keep their owner alive until this returns.
py::object DecodeText(std::string_view text, bool release_gil) {
  VRSMessage msg;
  feedprobe::Error err;
  if (release_gil) {
    err = WithoutGil([&] { return feedprobe::vrs::DecodeMessage(text, &msg); });
  } else {
    err = feedprobe::vrs::DecodeMessage(text, &msg);
  }
  // By now the GIL is held again on both paths, which making the exception or the Message needs.
  if (!err.ok()) ThrowDecodeError(err);
  return ToPython(std::move(msg));
}

// The order of the tests matters: bytes also offers the buffer interface, so it has to be caught
// before the buffer branch to be decoded without the GIL.
py::object Decode(py::handle line) {
  if (PyUnicode_Check(line.ptr())) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(line.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    // The str is immutable and cached its UTF-8 form: safe without the GIL.
    return DecodeText(std::string_view(data, static_cast<size_t>(size)), true);
  }
  // A bytes object never changes and the caller's reference keeps it alive, so the view stays good
  // while the GIL is let go.
  if (PyBytes_Check(line.ptr())) {
    return DecodeText(
        std::string_view(PyBytes_AS_STRING(line.ptr()),
                         static_cast<size_t>(PyBytes_GET_SIZE(line.ptr()))),
        true);
  }
  if (PyObject_CheckBuffer(line.ptr())) {
    // A bytearray or memoryview may be changed by another thread: decoded
    // with the GIL held.
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(line).request();
    // The decoder gets one pointer and one length, so the bytes must lie next to each other.
    // memoryview(b)[::2] has a stride of 2 and is refused, as is a view of four-byte integers with
    // its itemsize of 4.
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1) {
      throw py::type_error("decode() needs contiguous bytes");
    }
    return DecodeText(std::string_view(static_cast<const char*>(info.ptr),
                                       static_cast<size_t>(info.size)),
                      false);
  }
  throw py::type_error(std::string("decode() needs bytes or str, not ") +
                       Py_TYPE(line.ptr())->tp_name);
}

// repr of a float or str as Python writes it.
std::string Repr(py::handle h) { return py::repr(h).cast<std::string>(); }

// The result has the form of a constructor call that NewAircraft understands: with only Alt set to
// 37000 it is "Aircraft(Alt=37000)", and with nothing set "Aircraft()".
std::string AircraftRepr(const VRSAircraft& a) {
  // The fields that are set (not at their zero value), in field order.
  std::string out = "Aircraft(";
  bool first = true;
  auto add = [&](const char* name, const py::object& value) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += '=';
    out += Repr(value);
  };
// The empty braces give the zero value of the field's own type. A float of -0.0 compares equal to
// 0.0 and is left out, while a NaN differs from it and is shown.
#define FP_REPR_FIELD(name, kind) \
  if (a.name != decltype(a.name){}) add(#name, py::cast(a.name));
  FP_AIRCRAFT_FIELDS(FP_REPR_FIELD)
#undef FP_REPR_FIELD
  out += ')';
  return out;
}

// The Python type of a field kind, as Aircraft() names it.
#define FP_KIND_NAME(kind) FP_KIND_NAME_##kind
// FP_KIND_NAME(Float) pastes the kind onto the macro's name and yields "float". These must stay
// string literals, since FP_SET_FIELD joins them to the literals beside them; a new field kind
// needs a line here.
#define FP_KIND_NAME_Text "str"
#define FP_KIND_NAME_Float "float"
#define FP_KIND_NAME_Int "int"
#define FP_KIND_NAME_Flag "bool"

// Aircraft(**fields): keyword arguments named as the fields.
VRSAircraft NewAircraft(const py::kwargs& fields) {
  VRSAircraft a;
  // The macro below expands to one test per field. A match ends in continue, which moves on to the
  // next keyword, so the throw after the expansion is reached only by a name that matched no
  // field.
  for (auto [key, value] : fields) {
    const std::string name = key.cast<std::string>();
// The cast follows pybind11's conversions: Lat=51 is taken for a float field, but Alt=1.5 fails
// for an int field and becomes "Aircraft() takes Alt as int, not float".
#define FP_SET_FIELD(field, kind)                                       \
  if (name == #field) {                                                 \
    try {                                                               \
      a.field = value.cast<decltype(a.field)>();                        \
    } catch (const py::cast_error&) {                                   \
      throw py::type_error("Aircraft() takes " #field                   \
                           " as " FP_KIND_NAME(kind) ", not " +         \
                           std::string(Py_TYPE(value.ptr())->tp_name)); \
    }                                                                   \
    continue;                                                           \
  }
    FP_AIRCRAFT_FIELDS(FP_SET_FIELD)
#undef FP_SET_FIELD
    throw py::type_error("Aircraft() got an unexpected keyword argument '" +
                         name + "'");
  }
  return a;
}

}  // namespace

// Looks the name up by a linear search, which is enough as it runs once per field while the module
// is set up. The result points to a string literal and so never expires.
const char* FieldDoc(std::string_view name) {
  static constexpr std::pair<std::string_view, const char*> kDocs[] = {
      {"Icao",
       "The address as hexadecimal digits, possibly after a \"~\" "
       "(str); see icao24()."},
      {"Lat", "Latitude in degrees (float)."},
      {"Long", "Longitude in degrees (float)."},
      {"Alt", "Altitude in feet (int)."},
      {"GAlt", "A second altitude in feet, used where Alt is 0 (int)."},
      {"Spd", "Speed in knots (float)."},
      {"Trak", "Track in degrees (float)."},
      {"Vsi", "Vertical rate in feet per minute (int)."},
      {"Sqk", "Squawk code (str)."},
      {"Call", "Callsign (str)."},
      {"Gnd", "On the ground (bool)."},
      {"TAlt", "Target altitude in feet (int)."},
      {"Mlat", "Position from multilateration (bool)."},
      {"Tisb", "Position from TIS-B (bool)."},
      {"Sat", "Position from satellite (bool)."},
      {"Reg", "Registration (str)."},
      {"Type", "Aircraft type designator (str)."},
      {"Mdl", "Aircraft model (str)."},
      {"Op", "Operator (str)."},
      {"From", "Origin (str)."},
      {"To", "Destination (str)."},
      {"PosTime",
       "Time of the position, milliseconds since the Unix epoch "
       "(int); see timestamp()."},
  };
  for (const auto& [field, doc] : kDocs) {
    if (field == name) return doc;
  }
  // A field without an entry still gets its attribute, only with an empty docstring.
  return "";
}

const ExceptionTypes& Exceptions() { return exception_types; }

// The three attributes are set to None on the class itself, so each DecodeError has them even when
// nothing sets them on the instance. NewDecodeError adds the offset, and ToPython for a skipped
// line adds line and text.
void InitExceptions(py::module_& m) {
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
  // The reference from creating the type stays here for good, and add_object takes one of its own.
  // Deleting the module's attribute therefore does not free the type.
  exception_types.decode_error = type;
  m.add_object("DecodeError", py::handle(type));
}

// Only builds the exception, so that the same code serves an error to be raised and one to be
// appended to a list of skipped lines.
py::object NewDecodeError(const feedprobe::Error& err) {
  py::object e = py::handle(Exceptions().decode_error)(
      py::str(std::string(err.message())));
  // The test is for presence, not for a value other than 0: an error at byte 0 still gets offset 0
  // rather than None.
  if (const std::optional<size_t> offset = err.offset()) {
    e.attr("offset") = *offset;
  }
  return e;
}

// Never returns. The error is first set in Python, and error_already_set then picks it up from
// there, so the order is fixed and the GIL must be held.
void ThrowDecodeError(const feedprobe::Error& err) {
  py::object e = NewDecodeError(err);
  PyErr_SetObject(Exceptions().decode_error, e.ptr());
  throw py::error_already_set();
}

py::object NewOSError(const feedprobe::Error& err) {
  py::str message(std::string(err.message()));
  const std::error_code code = err.code();
  // Only codes of these two categories are taken as errno values. A number from another category
  // would be misread as an unrelated errno, so such an error carries its message alone.
  if (code && (code.category() == std::generic_category() ||
               code.category() == std::system_category())) {
    // With two arguments OSError chooses a subclass by the errno: ENOENT, for one, gives a
    // FileNotFoundError.
    return py::handle(PyExc_OSError)(code.value(), message);
  }
  return py::handle(PyExc_OSError)(message);
}

void ThrowOSError(const feedprobe::Error& err) {
  py::object e = NewOSError(err);
  // The type is read from the object, since NewOSError may have returned a subclass of OSError.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
  throw py::error_already_set();
}

py::object ToPython(VRSMessage&& msg) {
  // The list starts with its full length and empty slots, and each slot has to be filled before
  // Python code sees it.
  Message m{py::list(msg.AcList.size())};
  for (size_t i = 0; i < msg.AcList.size(); ++i) {
    // PyList_SET_ITEM takes over the reference it is given, hence release(); without it the
    // aircraft would be freed while still in the list.
    PyList_SET_ITEM(m.AcList.ptr(), static_cast<Py_ssize_t>(i),
                    py::cast(std::move(msg.AcList[i])).release().ptr());
  }
  // The elements have been moved from and hold nothing of use. MessageReader passes the same
  // message again for its next line.
  msg.AcList.clear();
  return py::cast(std::move(m));
}

py::object ToPython(const SkippedLine& skipped) {
  py::object e;
  // An oversized line never reached the decoder, so it has no error to convert. The text is made
  // here from the same default cap that LineSource gives its line reader, and offset stays None.
  if (skipped.oversized) {
    e = py::handle(Exceptions().decode_error)(
        py::str("line longer than " +
                std::to_string(feedprobe::vrs::ParserOptions().max_line_bytes) +
                " bytes"));
  } else {
    e = NewDecodeError(skipped.err);
  }
  e.attr("line") = skipped.line;
  // Given as bytes because a line that failed to decode need not be valid UTF-8.
  e.attr("text") = py::bytes(skipped.text);
  return e;
}

}  // namespace feedprobe::python

PYBIND11_MODULE(_feedprobe, m) {
  namespace py = pybind11;
  namespace fp = feedprobe::python;
  using feedprobe::vrs::VRSAircraft;
  m.doc() = "The extension under the package feedprobe: import feedprobe.";

  fp::InitExceptions(m);

  py::class_<VRSAircraft> aircraft(m, "Aircraft", R"(
One entry of a message's AcList.

Its attributes bear the feed's own key names (Icao, Lat, Long, Alt, GAlt,
Spd, Trak, Vsi, Sqk, Call, Gnd, TAlt, Mlat, Tisb, Sat, Reg, Type, Mdl, Op,
From, To, PosTime), read-only. A key that the document did not set holds
its zero value: "", 0, 0.0 or False. Aircraft(**fields) makes one from
keyword arguments, the other fields at their zero value.)");
  aircraft.def(py::init(&fp::NewAircraft), "Aircraft(**fields)");
// The attribute name, the C++ member and the key for FieldDoc all come from the one token.
#define FP_DEF_FIELD(name, kind) \
  aircraft.def_readonly(#name, &VRSAircraft::name, fp::FieldDoc(#name));
  FP_AIRCRAFT_FIELDS(FP_DEF_FIELD)
#undef FP_DEF_FIELD
  aircraft
      .def(
          "icao24",
          [](const VRSAircraft& a) {
            auto [value, err] = a.GetICAO24();
            // ReadColumns meets the same failure with -1 in its icao24 column instead of an
            // exception.
            if (!err.ok()) throw py::value_error(std::string(err.message()));
            return value;
          },
          R"(The 24-bit address in Icao, one leading "~" dropped, as an int.

Raises ValueError("invalid ICAO address: <Icao>") unless the rest is one or
more hexadecimal digits with a value of at most 0xFFFFFF.)")
      .def("has_position", &VRSAircraft::HasPosition,
           "Whether Lat or Long is not 0 (negative zero counts as 0).")
      .def("has_altitude", &VRSAircraft::HasAltitude,
           "Whether Alt or GAlt is not 0.")
      .def("altitude", &VRSAircraft::GetAltitude,
           "Alt when it is not 0, else GAlt.")
      .def(
          "position_source",
          [](const VRSAircraft& a) {
            // With both Mlat and Sat set the answer is "MLAT". Columns::Add tests the flags in the
            // same order for its own column, so the two have to change together.
            return std::string(a.GetPositionSource());
          },
          R"("MLAT", "TIS-B", "Satellite" or "ADS-B": the flags Mlat, Tisb and Sat tested in that order.)")
      .def("is_on_ground", &VRSAircraft::IsOnGround, "Gnd.")
      .def("vertical_rate", &VRSAircraft::GetVerticalRate,
           "Vsi, the vertical rate in feet per minute.")
      .def(
          "timestamp",
          [](const VRSAircraft& a) {
            // PosTime, milliseconds since the Unix epoch, as an aware UTC
            // datetime.
            py::module_ dt = py::module_::import("datetime");
            py::object utc = dt.attr("timezone").attr("utc");
            py::object epoch = dt.attr("datetime")(1970, 1, 1, 0, 0, 0, 0, utc);
            // Adding whole milliseconds avoids float seconds: 1500 gives 00:00:01.500 on 1 January
            // 1970, and a negative value falls before the epoch. An unset PosTime of 0 gives the
            // epoch itself, and one beyond datetime's range raises OverflowError.
            return epoch +
                   dt.attr("timedelta")(py::arg("milliseconds") = a.PosTime);
          },
          "PosTime as an aware datetime in UTC.")
      .def("__eq__",
           [](const VRSAircraft& a, const py::object& other) -> py::object {
             if (!py::isinstance<VRSAircraft>(other)) {
               // NotImplemented lets Python ask the other operand, and then fall back to identity,
               // so comparing with an unrelated type normally gives False, not an error.
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             }
             return py::bool_(a == other.cast<const VRSAircraft&>());
           })
      .def("__repr__", &fp::AircraftRepr);
  // Objects that compare by value are made unhashable: hash() raises TypeError, and they cannot be
  // set members or dict keys.
  aircraft.attr("__hash__") = py::none();

  py::class_<fp::Message>(m, "Message", R"(
One decoded feed line: AcList, the list of its Aircraft in document order
(key "acList"; empty when the document has none).)")
      .def_property_readonly(
          "AcList", [](const fp::Message& msg) { return msg.AcList; },
          "The aircraft, in document order.")
      .def("__eq__",
           [](const fp::Message& a, const py::object& other) -> py::object {
             if (!py::isinstance<fp::Message>(other)) {
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             }
             // This is Python's list comparison: lists of different length differ, otherwise the
             // aircraft are compared pairwise in order.
             return a.AcList.equal(other.cast<const fp::Message&>().AcList)
                        ? py::bool_(true)
                        : py::bool_(false);
           })
      .def("__repr__", [](const fp::Message& msg) {
        return "Message(AcList=[" + std::to_string(py::len(msg.AcList)) +
               " aircraft])";
      });
  m.attr("Message").attr("__hash__") = py::none();

  m.def("decode", &fp::Decode, py::arg("line"), R"(
Decodes one JSON document (the text of one feed line) into a Message.

line is bytes (or another buffer) or str. The document must be exactly one
JSON value with only JSON white space around it; keys match exactly, then
under Unicode case folding; a value of the wrong type anywhere fails the
whole document. Raises DecodeError with the decoder's message and .offset.
The GIL is released while bytes and str are decoded.)");

  // Both classes hand out messages through ToPython, which relies on the Aircraft and Message
  // classes registered above.
  fp::DefineReader(m);
  fp::DefineFeed(m);
}

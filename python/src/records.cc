// The records: feedprobe.Aircraft (a VRSAircraft) and feedprobe.Message (a
// tuple of them), their fields checked as they are set, and pickling.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/src/bindings.h"

namespace feedprobe::python {

namespace {

using feedprobe::vrs::VRSAircraft;
using feedprobe::vrs::VRSMessage;

// The Python side of a message: its aircraft, a tuple so that a message is
// as immutable as its records.
struct Message {
  // Each item is an initialised Aircraft: NewMessage checks this for callers' objects, and
  // ToPython builds the items itself. Other code here relies on it without testing again.
  py::tuple AcList;
};

// Names the type of the value and not the value itself, so a huge or odd object cannot swell the
// message. Being noreturn, it lets the field functions end with a call to it.
[[noreturn]] void ThrowField(const char* field, const std::string& want,
                             py::handle value) {
  throw py::type_error(std::string(field) + " must be " + want + ", not " +
                       Py_TYPE(value.ptr())->tp_name);
}

// The value of a field of each kind from a Python object, or a TypeError
// (ValueError for a str that is no Unicode text) that names the field and
// what it takes.
int64_t IntField(const char* field, py::handle value) {
  // bool is an int to Python and has to be refused by name. The index test admits NumPy integers,
  // for example, but not 3.0, so no fraction is ever dropped.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
    ThrowField(field, "an int", value);
  }
  py::object index =
      py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  // An out-of-range value sets overflow and returns -1 without a pending exception, which is why
  // overflow is tested before the error check. For example, 2**63 is one too large and is reported
  // as "not 2**63".
  const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0) {
    throw py::type_error(std::string(field) +
                         " must be an int in the signed 64-bit range, not " +
                         DescribeInt(index));
  }
  // -1 is also an ordinary value, so it means failure only together with a pending exception.
  if (n == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  return n;
}

double FloatField(const char* field, py::handle value) {
  PyObject* v = value.ptr();
  // A float, or an instance of a subclass, is read directly; NaN and the infinities pass
  // unchanged.
  if (PyFloat_Check(v)) return PyFloat_AS_DOUBLE(v);
  // A number is whatever offers __index__ or __float__. A str offers neither, so "1.5" is refused
  // rather than parsed. tp_as_number may be null for a type without number methods, hence the test
  // before its slot is read.
  const bool number =
      PyIndex_Check(v) || (Py_TYPE(v)->tp_as_number != nullptr &&
                           Py_TYPE(v)->tp_as_number->nb_float != nullptr);
  // bool would satisfy the number test, so it needs its own refusal.
  if (PyBool_Check(v) || !number) ThrowField(field, "a float (or an int)", v);
  const double d = PyFloat_AsDouble(v);
  if (d == -1.0 && PyErr_Occurred() != nullptr) {
    // Only an overflow is reworded, such as that of 10**400, which no double can hold. An
    // exception of another kind, raised by the object's own conversion, reaches the caller as it
    // is.
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
      throw py::error_already_set();
    }
    PyErr_Clear();
    // value need not be an int here, as its __float__ may have raised the overflow; DescribeInt
    // then gives its type name.
    throw py::type_error(std::string(field) +
                         " must be a float (or an int in its range), not " +
                         DescribeInt(value));
  }
  return d;
}

bool FlagField(const char* field, py::handle value) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  // NumPy's bool, as a bool column of read_columns() holds it.
  const std::string_view type = Py_TYPE(value.ptr())->tp_name;
  // Compared by type name so that NumPy need be neither imported nor linked. The scalar type goes
  // by either name, depending on the NumPy release.
  if (type == "numpy.bool_" || type == "numpy.bool") {
    const int truth = PyObject_IsTrue(value.ptr());
    // A negative result means that the truth test itself raised.
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
  }
  ThrowField(field, "a bool", value);
}

std::string TextField(const char* field, py::handle value) {
  if (!PyUnicode_Check(value.ptr())) ThrowField(field, "a str", value);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  // Python's UnicodeEncodeError is dropped in favour of a ValueError that names the field.
  if (data == nullptr) {
    PyErr_Clear();
    throw py::value_error(std::string(field) +
                          " must be a str of Unicode characters, not one "
                          "with a lone surrogate");
  }
  // The explicit size keeps any NUL characters inside the text.
  return std::string(data, static_cast<size_t>(size));
}

// The value of a field whose member is of type T.
template <typename T>
T FieldFrom(const char* field, py::handle value) {
  // The branch is chosen at compile time from the member's type, so a field's checks follow from
  // its row in the table. The last branch serves bool, the one remaining type that PyTypeName
  // accepts.
  if constexpr (std::is_same_v<T, std::string>) {
    return TextField(field, value);
  } else if constexpr (std::is_same_v<T, double>) {
    return FloatField(field, value);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return IntField(field, value);
  } else {
    return FlagField(field, value);
  }
}

// Aircraft(**fields): keyword arguments named as the fields.
VRSAircraft NewAircraft(const py::kwargs& fields) {
  // Starts with no field given and handles one keyword at a time. Any field that is not named
  // keeps its default value and is not marked as set by this function.
  VRSAircraft a;
  for (auto [key, value] : fields) {
    const std::string name = key.cast<std::string>();
// Expands to one test per field. The continue belongs to the loop over the keywords, so a match
// skips the remaining fields and the throw after them; only an unknown name gets that far. A field
// is marked whatever its value, so Alt=0 counts as set.
#define FP_SET_FIELD(type, field, doc)        \
  if (name == #field) {                       \
    a.field = FieldFrom<type>(#field, value); \
    a.MarkSet(VRSAircraft::k##field);         \
    continue;                                 \
  }
    FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_SET_FIELD)
#undef FP_SET_FIELD
    throw py::type_error("Aircraft() got an unexpected keyword argument '" +
                         name + "'");
  }
  return a;
}

// repr of a float or str as Python writes it.
std::string Repr(py::handle h) { return py::repr(h).cast<std::string>(); }

#define FP_FIELD_NAME(type, field, doc) #field,
// Generated from the table in its own order. SetNames casts positions in this array to
// VRSAircraft::Field, so the two orders have to agree.
constexpr const char* kFieldNames[] = {
    FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_FIELD_NAME)};
#undef FP_FIELD_NAME
constexpr size_t kFieldCount = std::size(kFieldNames);
// Guards the number of entries only, not their order.
static_assert(kFieldCount == VRSAircraft::kFieldCount);

// The field that name names: TypeError unless it is a str, ValueError
// unless it is one of the fields' keys, spelt exactly.
VRSAircraft::Field FieldOf(py::handle name) {
  if (!PyUnicode_Check(name.ptr())) {
    throw py::type_error(std::string("a field name must be a str, not ") +
                         Py_TYPE(name.ptr())->tp_name);
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
  if (data == nullptr) PyErr_Clear();  // a lone surrogate: no field's name
  // The view is formed only when data is not null. A str without a UTF-8 form thus ends in the
  // same ValueError as any unknown name.
  const std::optional<VRSAircraft::Field> field =
      data == nullptr ? std::nullopt
                      : VRSAircraft::FieldFromKey(
                            std::string_view(data, static_cast<size_t>(size)));
  // Repr quotes and escapes the name, so even one with a lone surrogate can stand in the message.
  if (!field) throw py::value_error("no field is named " + Repr(name));
  return *field;
}

// The names of the fields in set, in field order.
py::tuple SetNames(VRSAircraft::FieldSet set) {
  // Sized in advance from the set, so the loop must fill exactly that many slots. Walking the
  // fields rather than the set gives the order: a set of Alt and Icao comes out as ("Icao",
  // "Alt").
  py::tuple names(set.size());
  size_t i = 0;
  for (size_t f = 0; f < kFieldCount; ++f) {
    if (set.contains(static_cast<VRSAircraft::Field>(f))) {
      names[i++] = py::str(kFieldNames[f]);
    }
  }
  return names;
}

// The state that pickles an Aircraft: its fields in field order, and the
// names of those that are set.
py::tuple AircraftState(py::handle self) {
  const VRSAircraft& a = Self<VRSAircraft>(self);
  // Holds the values of all fields, set or not, because a value can be present on a field that is
  // not marked. The names in the second part carry the presence separately.
  py::tuple state(kFieldCount);
  size_t i = 0;
#define FP_STATE_FIELD(type, field, doc) state[i++] = py::cast(a.field);
  FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_STATE_FIELD)
#undef FP_STATE_FIELD
  return py::make_tuple(state, SetNames(a.set_fields));
}

// An Aircraft of the values in fields whose set fields are those that
// set_fields names (a tuple of names), whatever their values: what
// unpickling rebuilds.
VRSAircraft RestoreAircraft(py::handle set_fields, const py::kwargs& fields) {
  // Checked before iteration, since a str would otherwise be taken apart into one-letter names.
  if (!PyTuple_Check(set_fields.ptr())) {
    throw py::type_error(
        std::string("Aircraft set_fields must be a tuple, not ") +
        Py_TYPE(set_fields.ptr())->tp_name);
  }
  // Reuses the constructor's checks on names and types, so altered pickle data meets the same
  // errors as a direct call.
  VRSAircraft a = NewAircraft(fields);
  // NewAircraft has marked every field it was given, which after unpickling may be all of them.
  // The marks are wiped and only the named ones put back: with every value given and ("Alt",) as
  // set_fields, just Alt ends up set.
  a.set_fields.clear();
  for (py::handle name : set_fields) a.MarkSet(FieldOf(name));
  return a;
}

std::string AircraftRepr(py::handle self) {
  const VRSAircraft& a = Self<VRSAircraft>(self);
  // The fields that are set, and any others that hold a value (which
  // neither the decoder nor Aircraft() makes), in field order: so that
  // evaluating the repr gives back the values and the set fields.
  std::string out = "Aircraft(";
  bool first = true;
  // Puts the separator before each entry but the first, so an aircraft with nothing to show gives
  // "Aircraft()".
  auto add = [&](const char* name, const py::object& value) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += '=';
    out += Repr(value);
  };
// The second half of the condition compares with the zero value of the member's own type. A set
// Alt of 0 is printed as Alt=0, while an unset 0 is left out.
#define FP_REPR_FIELD(type, name, doc)                                 \
  if (a.IsSet(VRSAircraft::k##name) || a.name != decltype(a.name){}) { \
    add(#name, py::cast(a.name));                                      \
  }
  FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_REPR_FIELD)
#undef FP_REPR_FIELD
  out += ')';
  return out;
}

// Message(AcList): the aircraft of any iterable, each an Aircraft.
Message NewMessage(const py::handle& aircraft) {
  // Both types are iterable, and an empty one would turn into an empty tuple and pass as a message
  // without aircraft. They are refused before the conversion for that reason.
  if (PyUnicode_Check(aircraft.ptr()) || PyBytes_Check(aircraft.ptr())) {
    throw py::type_error(
        std::string("AcList must be an iterable of Aircraft, not ") +
        Py_TYPE(aircraft.ptr())->tp_name);
  }
  py::tuple list;
  try {
    // Gathers the items before they are checked, so a generator is run through just once. An
    // existing tuple is shared instead of copied.
    list = py::tuple(py::reinterpret_borrow<py::object>(aircraft));
  } catch (py::error_already_set& e) {
    // Only a TypeError is replaced by the clearer wording; whatever else the iterator raises
    // passes through.
    if (!e.matches(PyExc_TypeError)) throw;
    throw py::type_error(
        std::string("AcList must be an iterable of Aircraft, not ") +
        Py_TYPE(aircraft.ptr())->tp_name);
  }
  for (py::handle a : list) {
    // Instances of a subclass of Aircraft are accepted too.
    if (!py::isinstance<VRSAircraft>(a)) {
      throw py::type_error(std::string("AcList must hold only Aircraft, not ") +
                           Py_TYPE(a.ptr())->tp_name);
    }
    (void)Self<VRSAircraft>(a);  // initialised
  }
  return Message{std::move(list)};
}

}  // namespace

const char* FieldDoc(std::string_view name) {
  struct Doc {
    std::string_view name;
    std::string text;
  };
  // Built on the first call and never changed afterwards, so the pointers handed out stay valid
  // until the program ends. Returning the text of a temporary string would leave them dangling.
  static const std::vector<Doc> kDocs = {
#define FP_FIELD_DOC(type, field, doc) \
  {#field, FieldDocText(#field, doc, PyTypeName<type>())},
      FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_FIELD_DOC)
#undef FP_FIELD_DOC
  };
  for (const Doc& doc : kDocs) {
    if (doc.name == name) return doc.text.c_str();
  }
  // An unknown name gives an empty string, so a caller never receives null.
  return "";
}

// Moves each aircraft out of the message into its own Python object, which avoids copying their
// strings. The GIL must be held, and msg is left with an empty list.
py::object ToPython(VRSMessage&& msg) {
  Message m{py::tuple(msg.AcList.size())};
  for (size_t i = 0; i < msg.AcList.size(); ++i) {
    // PyTuple_SET_ITEM takes over the reference, hence the release(). It does not drop an earlier
    // item, which is right only because the tuple is new and its slots are still empty.
    PyTuple_SET_ITEM(m.AcList.ptr(), static_cast<Py_ssize_t>(i),
                     py::cast(std::move(msg.AcList[i])).release().ptr());
  }
  msg.AcList.clear();
  return py::cast(std::move(m));
}

// Binds both classes and the private names that the Python package needs. The field table drives
// the properties, _FIELDS and _FIELD_TYPES alike, so a new row reaches all three without an edit
// here.
void DefineRecords(py::module_& m) {
  py::class_<VRSAircraft> aircraft(m, "Aircraft", R"(
One entry of a message's AcList.

Its attributes bear the feed's own key names (feedprobe.FIELDS: Icao,
Lat, Long, Alt, ..., PosTime), read-only. A key that the document did not set holds
its zero value: "", 0, 0.0 or False. Aircraft(**fields) makes one from
keyword arguments, the other fields at their zero value; each must be of
its field's type (str; float, an int taken as one; int within the signed
64-bit range; bool), else TypeError names the field.

Beside its values an aircraft records which fields its line set
(set_fields, is_set()): a key left out, or null, is not set; a key set to
its zero value ("Alt":0) is. Aircraft(**fields) sets the fields it is
given. Presence is kept apart from the values: == compares the values
only (an Aircraft built with the decoded values equals the decoded one,
whatever it set), and the derived views (has_position(), altitude(), ...)
read the values alone; compare set_fields too where presence matters.
repr() shows the fields that are set (and any other that holds a value),
in field order, so that evaluating it gives back values and presence.
Aircraft pickle and copy with their presence.)");
  aircraft.def(py::init(&NewAircraft), "Aircraft(**fields)");
// Defines one read-only property per field. Each read converts the member afresh, so Python code
// never holds a reference into the C++ object. The description comes from FieldDoc, whose strings
// outlive the class.
#define FP_DEF_FIELD(type, name, doc)                                         \
  aircraft.def_property_readonly(                                             \
      #name,                                                                  \
      [](py::handle self) { return py::cast(Self<VRSAircraft>(self).name); }, \
      FieldDoc(#name));
  FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_DEF_FIELD)
#undef FP_DEF_FIELD
  aircraft
      .def(
          "is_set",
          [](py::handle self, py::handle name) {
            return Self<VRSAircraft>(self).IsSet(FieldOf(name));
          },
          py::arg("name"),
          R"(Whether the line set the field of that name ("Alt", spelt exactly).

A key left out or null is not set; one set to its zero value is. Raises
ValueError for a name that is no field's, TypeError for one that is no
str.)")
      .def_property_readonly(
          "set_fields",
          [](py::handle self) {
            // Turning the tuple into a frozenset gives up the field order that SetNames produced.
            return py::frozenset(SetNames(Self<VRSAircraft>(self).set_fields));
          },
          R"(The names of the fields the line set, a frozenset.

A set, not a sequence: presence asks "which", so that
{"Lat", "Long"} <= a.set_fields and "Alt" in a.set_fields read as they
mean; the field order is feedprobe.FIELDS, sorted(s, key=FIELDS.index).)")
      .def(
          "icao24",
          [](py::handle self) {
            auto [value, err] = Self<VRSAircraft>(self).GetICAO24();
            // A bad address becomes a plain ValueError and not a DecodeError, since the line
            // itself did decode.
            if (!err.ok()) throw py::value_error(std::string(err.message()));
            return value;
          },
          R"(The 24-bit address in Icao, one leading "~" dropped, as an int.

Raises ValueError("invalid ICAO address: <Icao>") unless the rest is one or
more hexadecimal digits with a value of at most 0xFFFFFF.)")
      .def(
          "has_position",
          [](py::handle self) { return Self<VRSAircraft>(self).HasPosition(); },
          "Whether Lat or Long is not 0 (negative zero counts as 0).")
      .def(
          "has_altitude",
          [](py::handle self) { return Self<VRSAircraft>(self).HasAltitude(); },
          "Whether Alt or GAlt is not 0.")
      .def(
          "altitude",
          [](py::handle self) { return Self<VRSAircraft>(self).GetAltitude(); },
          "Alt when it is not 0, else GAlt.")
      .def(
          "position_source",
          [](py::handle self) {
            return std::string(Self<VRSAircraft>(self).GetPositionSource());
          },
          R"("MLAT", "TIS-B", "Satellite" or "ADS-B": the flags Mlat, Tisb and Sat tested in that order.)")
      .def(
          "is_on_ground",
          [](py::handle self) { return Self<VRSAircraft>(self).IsOnGround(); },
          "Gnd.")
      .def(
          "vertical_rate",
          [](py::handle self) {
            return Self<VRSAircraft>(self).GetVerticalRate();
          },
          "Vsi, the vertical rate in feet per minute.")
      .def(
          "timestamp",
          [](py::handle self) {
            const VRSAircraft& a = Self<VRSAircraft>(self);
            // PosTime, milliseconds since the Unix epoch, as an aware UTC
            // datetime.
            py::module_ dt = py::module_::import("datetime");
            py::object utc = dt.attr("timezone").attr("utc");
            py::object epoch = dt.attr("datetime")(1970, 1, 1, 0, 0, 0, 0, utc);
            // Adding to an aware epoch keeps the result in UTC whatever the local time zone. A
            // PosTime of 1500 gives 1970-01-01 00:00:01.5, 0 gives the epoch itself, and a
            // negative value an earlier date.
            return epoch +
                   dt.attr("timedelta")(py::arg("milliseconds") = a.PosTime);
          },
          R"(PosTime as an aware datetime in UTC.

Raises OverflowError for a PosTime beyond the years datetime holds (1 to
9999).)")
      .def("__eq__",
           [](py::handle self, const py::object& other) -> py::object {
             const VRSAircraft& a = Self<VRSAircraft>(self);
             if (!py::isinstance<VRSAircraft>(other)) {
               // NotImplemented leaves the answer to the other operand and then to Python's
               // default, so comparing an aircraft with 5 yields False and no error.
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             }
             return py::bool_(a == Self<VRSAircraft>(other));
           })
      .def("__repr__", &AircraftRepr)
      // Not py::pickle, which serves protocols 2 and up only: object's
      // __reduce_ex__ for 0 and 1 would abort in pybind11's base type. The
      // rebuilding function is the package's (a pybind11 function does not
      // pickle), and it checks the state as Aircraft() checks its fields.
      .def("__reduce__", [](py::handle self) {
        // The result is a pair of callable and arguments, where the arguments are the values and
        // the set names from AircraftState. The package is looked up when an aircraft is pickled,
        // not while this extension is still being imported by it.
        return py::make_tuple(
            py::module_::import("feedprobe").attr("_aircraft"),
            AircraftState(self));
      });
  // Equality goes by value, and no matching hash is offered: hash() raises TypeError, so an
  // aircraft cannot be a dict key or a member of a set.
  aircraft.attr("__hash__") = py::none();
  py::tuple names(kFieldCount);
  for (size_t i = 0; i < kFieldCount; ++i) names[i] = py::str(kFieldNames[i]);
  m.attr("_FIELDS") = names;
  // The Python type of each field, in field order.
  py::module_ builtins = py::module_::import("builtins");
  py::tuple types(kFieldCount);
  size_t t = 0;
// PyTypeName spells the names of built-in types, so the lookup yields the type object itself, such
// as int. The entries run parallel to _FIELDS: the type at index i belongs to the name at index i.
#define FP_FIELD_TYPE(type, name, doc) \
  types[t++] = builtins.attr(PyTypeName<type>());
  FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_FIELD_TYPE)
#undef FP_FIELD_TYPE
  m.attr("_FIELD_TYPES") = types;
  // Takes the set names as the first argument and the values as keywords, which arrive in
  // RestoreAircraft as fields.
  m.def("_restore_aircraft", &RestoreAircraft, py::arg("set_fields"),
        "Internal: what unpickling an Aircraft calls.");

  py::class_<Message>(m, "Message", R"(
One decoded feed line: AcList, the tuple of its Aircraft in document order
(key "acList"; empty when the document has none). Message(AcList=()) makes
one of any iterable of Aircraft. Messages compare equal when their lists
do, and pickle and copy.)")
      .def(py::init(&NewMessage), py::arg("AcList") = py::tuple(),
           "Message(AcList=())")
      .def_property_readonly(
          "AcList", [](py::handle self) { return Self<Message>(self).AcList; },
          "The aircraft, in document order (a tuple).")
      .def("__eq__",
           [](py::handle self, const py::object& other) -> py::object {
             const Message& a = Self<Message>(self);
             if (!py::isinstance<Message>(other)) {
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             }
             // Left to tuple comparison: length and order count, and the items are compared
             // through Aircraft's own equality, which disregards presence.
             return py::bool_(a.AcList.equal(Self<Message>(other).AcList));
           })
      .def("__repr__",
           [](py::handle self) {
             // Gives only the count, as a message may hold very many aircraft. Unlike an
             // aircraft's repr, this text cannot be evaluated: three entries read
             // "Message(AcList=(3 aircraft))".
             return "Message(AcList=(" +
                    std::to_string(py::len(Self<Message>(self).AcList)) +
                    " aircraft))";
           })
      .def("__reduce__", [m](py::handle self) {
        // Rebuilds through the public class, so NewMessage checks the list again on loading. The
        // aircraft in the tuple are pickled by their own __reduce__, which keeps their presence.
        return py::make_tuple(m.attr("Message"),
                              py::make_tuple(Self<Message>(self).AcList));
      });
  // Messages are unhashable as well; their aircraft have no hash from which one could be formed.
  m.attr("Message").attr("__hash__") = py::none();
}

}  // namespace feedprobe::python

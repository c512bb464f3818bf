// read_columns(): one pass over a stream into NumPy columns, one row per
// aircraft, without a Python object per aircraft or per value.
//
// The pass runs without the GIL: numbers and flags go into C++ vectors,
// texts into a table of the distinct texts seen (a feed repeats the same
// addresses, callsigns and types message after message) and their columns
// hold indexes into it. Only then, with the GIL, is each distinct text made
// a Python str once, and each column copied into its array; a text column
// is an object array whose rows share those str objects.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "python/src/bindings.h"

namespace feedprobe::python {

namespace {

using feedprobe::vrs::VRSAircraft;
using feedprobe::vrs::VRSMessage;

// The distinct texts, each with its index.
class TextTable {
 public:
  TextTable() { Index(""); }

  uint32_t Index(std::string_view s) {
    auto it = index_.find(s);
    if (it != index_.end()) return it->second;
    const auto index = static_cast<uint32_t>(texts_.size());
    auto [pos, _] = index_.emplace(std::string(s), index);
    texts_.push_back(&pos->first);
    return index;
  }

  // The same, first trying *hint: the index that the same field of the
  // aircraft at the same place in the previous message had, which a feed
  // repeats message after message. Sets *hint.
  uint32_t Index(std::string_view s, uint32_t* hint) {
    if (*hint < texts_.size() && *texts_[*hint] == s) return *hint;
    *hint = Index(s);
    return *hint;
  }

  // One str for each text, in index order. Needs the GIL.
  std::vector<py::object> ToPython() const {
    std::vector<py::object> out;
    out.reserve(texts_.size());
    for (const std::string* s : texts_) {
      // Decoded texts are valid UTF-8 (invalid bytes became U+FFFD).
      PyObject* str = PyUnicode_FromStringAndSize(
          s->data(), static_cast<Py_ssize_t>(s->size()));
      if (str == nullptr) throw py::error_already_set();
      out.push_back(py::reinterpret_steal<py::object>(str));
    }
    return out;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
      return std::hash<std::string_view>()(s);
    }
  };
  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> index_;
  std::vector<const std::string*> texts_;  // the keys of index_, by index
};

// The columns of each field kind.
template <typename T>
using Column = std::vector<T>;

struct Columns {
  Column<int64_t> message;
#define FP_COLUMN_Text(name) Column<uint32_t> name;
#define FP_COLUMN_Float(name) Column<double> name;
#define FP_COLUMN_Int(name) Column<int64_t> name;
#define FP_COLUMN_Flag(name) Column<uint8_t> name;
#define FP_COLUMN(name, kind) FP_COLUMN_##kind(name)
  FP_AIRCRAFT_FIELDS(FP_COLUMN)
#undef FP_COLUMN
  Column<int64_t> icao24;
  Column<uint8_t> has_position;
  Column<uint8_t> has_altitude;
  Column<int64_t> altitude;
  Column<uint8_t> position_source;  // an index into kSources

  TextTable texts;
  // For each place in a message's list, the text indexes of the aircraft
  // there in the last message that had one (TextTable's hints).
  struct Hints {
#define FP_HINT_Text(name) uint32_t name = 0;
#define FP_HINT_Float(name)
#define FP_HINT_Int(name)
#define FP_HINT_Flag(name)
#define FP_HINT(name, kind) FP_HINT_##kind(name)
    FP_AIRCRAFT_FIELDS(FP_HINT)
#undef FP_HINT
  };
  std::vector<Hints> hints;

  void Add(int64_t index, size_t place, const VRSAircraft& a) {
    if (place == hints.size()) hints.emplace_back();
    Hints& hint = hints[place];
    message.push_back(index);
#define FP_ADD_Text(name) name.push_back(texts.Index(a.name, &hint.name));
#define FP_ADD_Float(name) name.push_back(a.name);
#define FP_ADD_Int(name) name.push_back(a.name);
#define FP_ADD_Flag(name) name.push_back(a.name ? 1 : 0);
#define FP_ADD(name, kind) FP_ADD_##kind(name)
    FP_AIRCRAFT_FIELDS(FP_ADD)
#undef FP_ADD
    auto [icao, err] = a.GetICAO24();
    icao24.push_back(err.ok() ? int64_t{icao} : -1);
    has_position.push_back(a.HasPosition() ? 1 : 0);
    has_altitude.push_back(a.HasAltitude() ? 1 : 0);
    altitude.push_back(a.GetAltitude());
    position_source.push_back(a.Mlat ? 0 : a.Tisb ? 1 : a.Sat ? 2 : 3);
  }
};

// How many lines (messages or lines passed over) are read between two
// looks at pending signals.
constexpr uint64_t kSignalLines = 512;

constexpr const char* kSources[] = {"MLAT", "TIS-B", "Satellite", "ADS-B"};

// The array of a column, which is let go of once copied.
template <typename T, typename A = T>
py::array_t<A> ToArray(Column<T>* column) {
  py::array_t<A> out(static_cast<py::ssize_t>(column->size()));
  static_assert(sizeof(T) == sizeof(A));
  if (!column->empty()) {
    std::memcpy(out.mutable_data(), column->data(), column->size() * sizeof(T));
  }
  Column<T>().swap(*column);
  return out;
}

// An object array whose rows are objects[index[i]].
template <typename I>
py::array ToObjects(Column<I>* index, const std::vector<py::object>& objects) {
  py::array out(py::dtype("O"), std::vector<py::ssize_t>{
                                    static_cast<py::ssize_t>(index->size())});
  auto** rows = static_cast<PyObject**>(out.mutable_data());
  for (size_t i = 0; i < index->size(); ++i) {
    PyObject* o = objects[(*index)[i]].ptr();
    Py_INCREF(o);
    PyObject* old = rows[i];
    rows[i] = o;
    Py_XDECREF(old);
  }
  Column<I>().swap(*index);
  return out;
}

}  // namespace

py::dict ReadColumns(LineSource* source, BadLines* bad, uint64_t* messages,
                     bool* interrupted) {
  // NumPy is imported first, so that a missing one fails before reading.
  py::module_::import("numpy");
  const bool report = bad->wants_lines();
  // Every line passed over is kept only when the caller's list wants them;
  // otherwise only the first (for "error" and the warning) and a count, so
  // that a capture of garbage costs no memory per line.
  const bool keep_every = bad->wants_every_line();
  const bool stop_at_first = bad->mode() == BadLines::kError;
  Columns cols;
  std::vector<SkippedLine> passed_over;
  uint64_t uncounted = 0;  // passed over beyond passed_over
  LineSource::Got got = LineSource::Got::kEnd;
  feedprobe::Error err;
  WithoutGil([&] {
    VRSMessage msg;
    SkippedLine line;
    int64_t index = 0;
    for (uint64_t n = 1;; ++n) {
      // Ctrl+C is looked for every so many lines (a few milliseconds).
      if (n % kSignalLines == 0) {
        py::gil_scoped_acquire gil;
        // The exception stays set for the throw below.
        *interrupted = PyErr_CheckSignals() != 0;
      }
      if (*interrupted) break;
      got = source->Next(&msg, report, &line, &err);
      if (got == LineSource::Got::kMessage) {
        for (size_t i = 0; i < msg.AcList.size(); ++i) {
          cols.Add(index, i, msg.AcList[i]);
        }
        ++index;
      } else if (got == LineSource::Got::kSkipped) {
        if (keep_every || passed_over.empty()) {
          passed_over.push_back(std::move(line));
        } else {
          ++uncounted;
        }
        if (stop_at_first) break;
      } else {
        break;
      }
    }
    *messages += static_cast<uint64_t>(index);
  });
  if (PyErr_Occurred() != nullptr) throw py::error_already_set();
  if (got == LineSource::Got::kError) {
    if (source->py_reader() != nullptr) {
      if (auto raised = source->py_reader()->TakeException()) {
        throw std::move(*raised);
      }
    }
    ThrowOSError(err);
  }
  for (const SkippedLine& line : passed_over) bad->Add(line);
  bad->Count(uncounted);

  const std::vector<py::object> texts = cols.texts.ToPython();
  py::dict out;
  out["message"] = ToArray(&cols.message);
#define FP_OUT_Text(name) out[#name] = ToObjects(&cols.name, texts);
#define FP_OUT_Float(name) out[#name] = ToArray(&cols.name);
#define FP_OUT_Int(name) out[#name] = ToArray(&cols.name);
#define FP_OUT_Flag(name) out[#name] = ToArray<uint8_t, bool>(&cols.name);
#define FP_OUT(name, kind) FP_OUT_##kind(name)
  FP_AIRCRAFT_FIELDS(FP_OUT)
#undef FP_OUT
  out["icao24"] = ToArray(&cols.icao24);
  out["has_position"] = ToArray<uint8_t, bool>(&cols.has_position);
  out["has_altitude"] = ToArray<uint8_t, bool>(&cols.has_altitude);
  out["altitude"] = ToArray(&cols.altitude);
  std::vector<py::object> sources;
  for (const char* s : kSources) sources.push_back(py::str(s));
  out["position_source"] = ToObjects(&cols.position_source, sources);
  return out;
}

}  // namespace feedprobe::python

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

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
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

  // The texts, in index order.
  const std::vector<const std::string*>& strings() const { return texts_; }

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

using Field = VRSAircraft::Field;

// The column ids: "message", the fields (1 + their Field), the derived
// views; kColumnNames in the same order.
enum ColumnId : uint8_t {
  kMessageColumn = 0,
  kIcao24Column = 1 + VRSAircraft::kFieldCount,
  kHasPositionColumn,
  kHasAltitudeColumn,
  kAltitudeColumn,
  kPositionSourceColumn,
  kColumnCount,
};

#define FP_COLUMN_NAME(type, name, doc) #name,
constexpr const char* kColumnNames[] = {
    "message",      FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_COLUMN_NAME) "icao24",
    "has_position", "has_altitude",
    "altitude",     "position_source"};
#undef FP_COLUMN_NAME
static_assert(std::size(kColumnNames) == kColumnCount);

constexpr uint32_t Bit(unsigned id) { return uint32_t{1} << id; }
constexpr uint32_t FieldBit(Field f) { return Bit(1U + f); }

// The column of a field whose member is of type T: texts as indexes into
// the TextTable, flags as bytes.
template <typename T>
using ColumnOf = Column<std::conditional_t<
    std::is_same_v<T, std::string>, uint32_t,
    std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>>>;

struct Columns {
  explicit Columns(const ColumnsRequest& request) : na(request.missing_na) {
    for (uint8_t id : request.order) want |= Bit(id);
    all = want == Bit(kColumnCount) - 1;
    // Presence is kept, once per row, only where a field column needs it.
    na = na &&
         (want & ~(Bit(kMessageColumn) | Bit(kIcao24Column) |
                   Bit(kHasPositionColumn) | Bit(kHasAltitudeColumn) |
                   Bit(kAltitudeColumn) | Bit(kPositionSourceColumn))) != 0;
  }

  uint32_t want = 0;  // a Bit per column built
  bool all = false;   // every column

  template <bool kAll>
  bool Wants(uint32_t bit) const {
    return kAll || (want & bit) != 0;
  }
  bool na;
  size_t rows = 0;

  Column<int64_t> message;
#define FP_COLUMN(type, name, doc) ColumnOf<type> name;
  FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_COLUMN)
#undef FP_COLUMN
  Column<uint32_t> set;  // each row's set_fields, under missing="na"
  Column<int64_t> icao24;
  Column<uint8_t> has_position;
  Column<uint8_t> has_altitude;
  Column<int64_t> altitude;
  Column<uint8_t> position_source;  // an index into kSources

  TextTable texts;
  // For each place in a message's list, the text indexes of the aircraft
  // there in the last message that had one (TextTable's hints).
  struct Hints {
    uint32_t of[VRSAircraft::kFieldCount] = {};  // by field; texts' only
  };

  std::vector<Hints> hints;

  // A field's value as its column holds it (a text's through the hint of
  // its field).
  uint32_t Cell(const std::string& s, uint32_t* hint) {
    return texts.Index(s, hint);
  }
  static uint8_t Cell(bool v, uint32_t*) { return v ? 1 : 0; }
  template <typename T>
  static T Cell(T v, uint32_t*) {
    return v;
  }

  // One row; only the columns asked for are appended to (one well
  // predicted test each), so that a few columns cost a few columns' work.
  // kAll: every column, tested at compile time (the default read costs no
  // test per column). Flattened: with its tests, GCC would otherwise call
  // the columns' push_back out of line, some 10% more work per row.
  template <bool kAll>
  [[gnu::flatten]] void Add(int64_t index, size_t place, const VRSAircraft& a) {
    Hints& hint = hints[place];  // sized by AddRows
    ++rows;
    if (Wants<kAll>(Bit(kMessageColumn))) message.push_back(index);
#define FP_ADD(type, name, doc)                                     \
  if (Wants<kAll>(FieldBit(VRSAircraft::k##name))) {                \
    (name).push_back(Cell(a.name, &hint.of[VRSAircraft::k##name])); \
  }
    FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_ADD)
#undef FP_ADD
    if (na) set.push_back(a.set_fields.bits());
    if (Wants<kAll>(Bit(kIcao24Column))) {
      auto [icao, err] = a.GetICAO24();
      icao24.push_back(err.ok() ? int64_t{icao} : -1);
    }
    if (Wants<kAll>(Bit(kHasPositionColumn))) {
      has_position.push_back(a.HasPosition() ? 1 : 0);
    }
    if (Wants<kAll>(Bit(kHasAltitudeColumn))) {
      has_altitude.push_back(a.HasAltitude() ? 1 : 0);
    }
    if (Wants<kAll>(Bit(kAltitudeColumn))) altitude.push_back(a.GetAltitude());
    if (Wants<kAll>(Bit(kPositionSourceColumn))) {
      position_source.push_back(a.Mlat ? 0 : a.Tisb ? 1 : a.Sat ? 2 : 3);
    }
  }

  // The aircraft of msg from place first to end (not included).
  template <bool kAll>
  void AddRows(const VRSMessage& msg, size_t first, size_t end, int64_t index) {
    if (end > hints.size()) hints.resize(end);
    for (size_t i = first; i < end; ++i) Add<kAll>(index, i, msg.AcList[i]);
  }
};

// How many lines (messages or lines passed over) are read between two
// looks at pending signals.
constexpr uint64_t kSignalLines = 512;

constexpr const char* kSources[] = {"MLAT", "TIS-B", "Satellite", "ADS-B"};

// The array of a column, of dtype, which is let go of once copied.
template <typename T>
py::array ToArray(Column<T>* column, const py::dtype& dtype) {
  py::array out(dtype, std::vector<py::ssize_t>{
                           static_cast<py::ssize_t>(column->size())});
  if (dtype.itemsize() != sizeof(T)) throw std::logic_error("column dtype");
  if (!column->empty()) {
    std::memcpy(out.mutable_data(), column->data(), column->size() * sizeof(T));
  }
  Column<T>().swap(*column);
  return out;
}

template <typename T>
py::array ToArray(Column<T>* column) {
  return ToArray(column, py::dtype::of<T>());
}

// The absent rows of field f: a bool array, true where the row's line did
// not set it.
py::array AbsentMask(const Column<uint32_t>& set, Field f) {
  py::array out(py::dtype("?"),
                std::vector<py::ssize_t>{static_cast<py::ssize_t>(set.size())});
  auto* rows = static_cast<bool*>(out.mutable_data());
  for (size_t i = 0; i < set.size(); ++i) rows[i] = ((set[i] >> f) & 1) == 0;
  return out;
}

// Puts value in the rows of column that field f is absent from.
template <typename T>
void FillAbsent(Column<T>* column, const Column<uint32_t>& set, Field f,
                T value) {
  for (size_t i = 0; i < set.size(); ++i) {
    if (((set[i] >> f) & 1) == 0) (*column)[i] = value;
  }
}

// An object array whose rows are objects[index[i]], or None where absent
// (a row that field f is absent from, when set is not null).
template <typename I>
py::array ToObjects(Column<I>* index, const std::vector<py::object>& objects,
                    const Column<uint32_t>* set = nullptr, Field f = {}) {
  py::array out(py::dtype("O"), std::vector<py::ssize_t>{
                                    static_cast<py::ssize_t>(index->size())});
  auto** rows = static_cast<PyObject**>(out.mutable_data());
  for (size_t i = 0; i < index->size(); ++i) {
    PyObject* o = set != nullptr && (((*set)[i] >> f) & 1) == 0
                      ? Py_None
                      : objects[(*index)[i]].ptr();
    Py_INCREF(o);
    PyObject* old = rows[i];
    rows[i] = o;
    Py_XDECREF(old);
  }
  Column<I>().swap(*index);
  return out;
}

// A text column as categories: the codes (int32, -1 where absent, as
// pandas.Categorical.from_codes takes them) and the distinct texts that
// the column holds, sorted (as astype("category") sorts them).
template <typename I>
std::pair<py::array, py::array> ToCategories(
    Column<I>* index, const std::vector<const std::string*>& texts,
    const std::vector<py::object>& objects, const Column<uint32_t>* set,
    Field f) {
  std::vector<int32_t> code(texts.size(), -1);
  std::vector<uint32_t> used;
  for (size_t i = 0; i < index->size(); ++i) {
    if (set != nullptr && (((*set)[i] >> f) & 1) == 0) continue;
    int32_t& c = code[(*index)[i]];
    if (c < 0) {
      c = 0;
      used.push_back((*index)[i]);
    }
  }
  std::sort(used.begin(), used.end(),
            [&](uint32_t a, uint32_t b) { return *texts[a] < *texts[b]; });
  py::array categories(
      py::dtype("O"),
      std::vector<py::ssize_t>{static_cast<py::ssize_t>(used.size())});
  auto** cats = static_cast<PyObject**>(categories.mutable_data());
  for (size_t k = 0; k < used.size(); ++k) {
    code[used[k]] = static_cast<int32_t>(k);
    PyObject* o = objects[used[k]].ptr();
    Py_INCREF(o);
    Py_XDECREF(cats[k]);
    cats[k] = o;
  }
  Column<int32_t> codes(index->size());
  for (size_t i = 0; i < index->size(); ++i) {
    codes[i] =
        set != nullptr && (((*set)[i] >> f) & 1) == 0 ? -1 : code[(*index)[i]];
  }
  Column<I>().swap(*index);
  return {ToArray(&codes), std::move(categories)};
}

}  // namespace

py::tuple ColumnNames() {
  py::tuple names(size_t{kColumnCount});
  for (size_t i = 0; i < kColumnCount; ++i) names[i] = py::str(kColumnNames[i]);
  return names;
}

py::tuple ReadColumns(LineSource* source, BadLines* bad,
                      const ColumnsRequest& request, ColumnsCarry* carry,
                      uint64_t* messages, bool* interrupted) {
  // NumPy is imported first, so that a missing one fails before reading.
  py::module_::import("numpy");
  for (uint8_t id : request.order) {
    if (id >= kColumnCount) throw py::value_error("no such column");
  }
  const bool report = bad->wants_lines();
  // Every line passed over is kept only when the caller's list wants them;
  // otherwise only the first (for "error" and the warning) and a count, so
  // that a capture of garbage costs no memory per line.
  const bool keep_every = bad->wants_every_line();
  const bool stop_at_first = bad->mode() == BadLines::kError;
  const uint64_t max_rows = request.max_rows;
  Columns cols(request);
  std::vector<SkippedLine> passed_over;
  uint64_t uncounted = 0;  // passed over beyond passed_over
  // Until a line is read: the end is only known once reached.
  LineSource::Got got = LineSource::Got::kMessage;
  feedprobe::Error err;
  WithoutGil([&] {
    // Adds the aircraft of msg from place first on, up to max_rows; keeps
    // the rest in carry for the next read.
    auto take = [&](VRSMessage* msg, size_t first, int64_t index) {
      const size_t n = msg->AcList.size();
      const uint64_t room = max_rows - cols.rows;
      const size_t end = n - first <= room ? n : first + room;
      if (cols.all) {
        cols.AddRows<true>(*msg, first, end, index);
      } else {
        cols.AddRows<false>(*msg, first, end, index);
      }
      const size_t i = end;
      if (i < n) {
        std::swap(carry->pending, *msg);
        carry->pending_place = i;
        carry->pending_index = index;
        carry->has_pending = true;
      }
    };
    if (carry->has_pending && cols.rows < max_rows) {
      carry->has_pending = false;
      VRSMessage msg = std::move(carry->pending);
      take(&msg, carry->pending_place, carry->pending_index);
      if (!carry->has_pending) carry->pending = std::move(msg);  // reused
    }
    VRSMessage msg;
    if (!carry->has_pending) msg = std::move(carry->pending);
    SkippedLine line;
    uint64_t read = 0;
    for (uint64_t n = 1; cols.rows < max_rows && !carry->has_pending; ++n) {
      // Ctrl+C is looked for every so many lines (a few milliseconds).
      if (n % kSignalLines == 0) {
        py::gil_scoped_acquire gil;
        // The exception stays set for the throw below.
        *interrupted = PyErr_CheckSignals() != 0;
      }
      if (*interrupted) break;
      got = source->Next(&msg, report, &line, &err);
      if (got == LineSource::Got::kMessage) {
        ++read;
        take(&msg, 0, carry->next_index++);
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
    // The message buffer is kept for the next read, unless it is the one
    // left pending.
    if (!carry->has_pending) carry->pending = std::move(msg);
    *messages += read;
    carry->ended = got == LineSource::Got::kEnd;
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
  std::vector<py::object> sources;
  for (const char* s : kSources) sources.push_back(py::str(s));
  std::vector<const std::string*> source_texts;
  const std::string source_strings[] = {kSources[0], kSources[1], kSources[2],
                                        kSources[3]};
  for (const std::string& s : source_strings) source_texts.push_back(&s);
  const Column<uint32_t>* set = cols.na ? &cols.set : nullptr;
  py::dict out;
  py::dict masks;
  py::dict categories;
  const py::dtype flag("?");
  auto text = [&](const char* name, auto* column,
                  const std::vector<const std::string*>& strings,
                  const std::vector<py::object>& objects,
                  const Column<uint32_t>* absent, Field f) {
    if (request.text_category) {
      auto [codes, cats] = ToCategories(column, strings, objects, absent, f);
      out[name] = std::move(codes);
      categories[name] = std::move(cats);
    } else {
      out[name] = ToObjects(column, objects, absent, f);
    }
    if (absent != nullptr) masks[name] = AbsentMask(*absent, f);
  };
  // A field's column, with its mask of absent rows under missing="na": by
  // the type of the field's member (a value of it, for its type alone).
  auto field = [&](Field f, const char* name, auto* column, auto kind) {
    using T = decltype(kind);
    if constexpr (std::is_same_v<T, std::string>) {
      text(name, column, cols.texts.strings(), texts, set, f);
      return;
    } else if constexpr (std::is_same_v<T, double>) {
      if (set != nullptr) {
        FillAbsent(column, *set, f, std::numeric_limits<double>::quiet_NaN());
      }
      out[name] = ToArray(column);
    } else if constexpr (std::is_same_v<T, bool>) {
      out[name] = ToArray(column, flag);
    } else if (f == VRSAircraft::kPosTime && request.times_datetime) {
      // NaT, as NumPy holds it, where absent.
      if (set != nullptr) {
        FillAbsent(column, *set, f, std::numeric_limits<int64_t>::min());
      }
      out[name] = ToArray(column, py::dtype("datetime64[ms]"));
    } else {
      out[name] = ToArray(column);
    }
    if (set != nullptr) masks[name] = AbsentMask(*set, f);
  };
  for (uint8_t id : request.order) {
    const char* name = kColumnNames[id];
    switch (id) {
      case kMessageColumn:
        out[name] = ToArray(&cols.message);
        break;
#define FP_OUT(type, name, doc)                    \
  case 1 + VRSAircraft::k##name:                   \
    field(VRSAircraft::k##name, #name, &cols.name, \
          decltype(VRSAircraft::name){});          \
    break;
        FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_OUT)
#undef FP_OUT
      case kIcao24Column:
        out[name] = ToArray(&cols.icao24);
        break;
      case kHasPositionColumn:
        out[name] = ToArray(&cols.has_position, flag);
        break;
      case kHasAltitudeColumn:
        out[name] = ToArray(&cols.has_altitude, flag);
        break;
      case kAltitudeColumn:
        out[name] = ToArray(&cols.altitude);
        break;
      case kPositionSourceColumn:
        text(name, &cols.position_source, source_texts, sources, nullptr,
             Field{});
        break;
      default:
        break;
    }
  }
  return py::make_tuple(out, masks, categories);
}

}  // namespace feedprobe::python

// feedprobe.Sky: the library's Sky (feedprobe/vrs/sky.h), the current
// picture of the sky kept from the messages of one or more feeds.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "feedprobe/vrs/message.h"
#include "feedprobe/vrs/sky.h"
#include "python/src/bindings.h"

namespace feedprobe::python {

namespace {

using feedprobe::vrs::FeedId;
using feedprobe::vrs::SkyAircraft;
using feedprobe::vrs::SkyTime;
using feedprobe::vrs::VRSAircraft;

// What Python holds.
struct PySky {
  // NewSky fills this once and no method below resets it, which is why they dereference it without
  // a check.
  std::unique_ptr<feedprobe::vrs::Sky> sky;
};

// Seconds (an int or a float, bool not) as nanoseconds, rounded to the
// nearest: TypeError or ValueError naming what unless finite and within
// the range of SkyTime.
SkyTime Seconds(py::handle value, const char* what) {
  PyObject* v = value.ptr();
  // bool is a subclass of int, so it has to be refused before the number tests would let it in.
  // PyIndex_Check also admits objects that are no int but have __index__, such as NumPy integers.
  if (PyBool_Check(v) || !(PyFloat_Check(v) || PyIndex_Check(v))) {
    throw py::type_error(std::string(what) +
                         " must be a number of seconds, not " +
                         Py_TYPE(v)->tp_name);
  }
  const double seconds = PyFloat_AsDouble(v);
  // -1.0 is both a valid result and PyFloat_AsDouble's failure mark, so only a pending Python
  // error tells the two apart: a plain -1 passes on to the range check with overflow false.
  const bool overflow = seconds == -1.0 && PyErr_Occurred() != nullptr;
  if (overflow) PyErr_Clear();  // an int past any double
  // NaN would fail the range check too, since every comparison with it is false; testing it first
  // gives it a message of its own.
  if (std::isnan(seconds)) {
    throw py::value_error(std::string(what) + " must not be NaN");
  }
  // SkyTime's range is some ±292 years; a margin keeps the rounding in it
  // and leaves the library room for time + timeout.
  constexpr double kMaxSeconds = 4.0e9;
  // Infinities end here as well. At the bound, 4e9 s is 4e18 ns, under the 64-bit limit of about
  // 9.22e18, and even two such values add up to only 8e18.
  if (overflow || !(std::fabs(seconds) <= kMaxSeconds)) {
    throw py::value_error(
        std::string(what) + " must be within ±4e9 seconds, not " +
        (PyFloat_Check(v) ? py::repr(value).cast<std::string>()
                          : DescribeInt(value)));
  }
  // 1.5 becomes 1'500'000'000 ns; halves round away from zero. A double near 1.7e9, a present-day
  // Unix time, has steps of about 2.4e-7 s, so the last digits of such a time carry no meaning.
  return SkyTime(std::llround(seconds * 1e9));
}

// A time given to update() or expire(): seconds since the caller's epoch,
// or a datetime, aware (seconds since the Unix epoch) and not naive, whose
// zone would be a guess.
SkyTime TimeArg(py::handle at, const char* what) {
  // Numbers first: the common case, without the import.
  if (PyFloat_Check(at.ptr()) || PyLong_Check(at.ptr())) {
    // PyLong_Check is true for a bool too; Seconds then refuses it with its TypeError.
    return Seconds(at, what);
  }
  py::module_ dt = py::module_::import("datetime");
  // What is neither number nor datetime goes to Seconds as well: an object with __index__ is
  // converted there, and a str gets the TypeError that names the argument.
  if (!py::isinstance(at, dt.attr("datetime"))) return Seconds(at, what);
  // The offset is asked for rather than tzinfo, because a tzinfo may itself return None from
  // utcoffset(), and Python treats such a datetime as naive.
  if (at.attr("utcoffset")().is_none()) {
    throw py::value_error(std::string(what) +
                          " must be an aware datetime (with tzinfo), not a "
                          "naive one");
  }
  py::object utc = dt.attr("timezone").attr("utc");
  // The epoch must be aware too, as Python refuses to subtract a naive datetime from an aware one.
  // The timedelta holds integers, so no microsecond is lost as it could be by way of a float
  // timestamp.
  py::object delta = at - dt.attr("datetime")(1970, 1, 1, 0, 0, 0, 0, utc);
  // Only days can be negative in a timedelta; seconds and microseconds count forward from it. One
  // microsecond before the epoch is days -1, secs 86399, us 999999, which add up to -1 us.
  const int64_t days = delta.attr("days").cast<int64_t>();
  const int64_t secs = delta.attr("seconds").cast<int64_t>();
  const int64_t us = delta.attr("microseconds").cast<int64_t>();
  // This must come before the conversion to nanoseconds: year 9999 lies some 2.9 million days out,
  // about 2.5e20 ns, which would overflow 64 bits. 40'000 days are 3.456e9 s, inside the bound
  // that Seconds sets for plain numbers.
  if (days < -40'000 || days > 40'000) {
    throw py::value_error(std::string(what) +
                          " must be within 1860 to 2079, not " +
                          py::repr(at).cast<std::string>());
  }
  return std::chrono::days(days) + std::chrono::seconds(secs) +
         std::chrono::microseconds(us);
}

// Turns an int, or an object with __index__, into a FeedId. The range is checked on the wide
// integer before the cast, so that 65536 is refused and does not wrap to feed 0.
FeedId FeedArg(py::handle feed) {
  PyObject* v = feed.ptr();
  if (PyBool_Check(v) || !PyIndex_Check(v)) {
    throw py::type_error(std::string("feed must be an int, not ") +
                         Py_TYPE(v)->tp_name);
  }
  // PyNumber_Index returns a new reference, which reinterpret_steal takes over without another
  // increment. It is null when __index__ raised, and that exception is passed on as it is.
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(v));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  // A value beyond long long sets the flag and leaves no Python error, so 2**70 reaches the
  // ValueError below instead of surfacing as an OverflowError. The error test on the next line
  // covers the other failures, for which -1 alone would be ambiguous.
  const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  if (overflow != 0 || n < 0 || n > UINT16_MAX) {
    throw py::value_error("feed must be from 0 to 65535, not " +
                          DescribeInt(index));
  }
  return static_cast<FeedId>(n);
}

// A SkyTime as float seconds, or None for SkyTime::min() (none).
py::object SecondsOf(SkyTime t) {
  if (t == SkyTime::min()) return py::none();
  return py::float_(std::chrono::duration<double>(t).count());
}

PySky NewSky(py::handle timeout, py::handle max_aircraft) {
  feedprobe::vrs::SkyOptions opts;
  opts.timeout = Seconds(timeout, "timeout");
  // The test is on the rounded value: a timeout of 1e-10 is above 0 as a float but rounds to 0 ns,
  // and is refused here.
  if (opts.timeout <= SkyTime::zero()) {
    throw py::value_error("timeout must be more than 0 seconds, not " +
                          py::repr(timeout).cast<std::string>());
  }
  opts.max_aircraft = CountOption(max_aircraft, "max_aircraft",
                                  feedprobe::vrs::Sky::kMaxAircraft);
  auto [sky, err] = feedprobe::vrs::Sky::Create(opts);
  // What Create itself refuses reaches the caller as ValueError with the library's own wording.
  if (!err.ok()) throw py::value_error(std::string(err.message()));
  return PySky{std::move(sky)};
}

// Checks and converts every argument before the Sky is touched, so a call that raises TypeError or
// ValueError has merged nothing. All records of the message share one time and one feed.
void Update(py::handle message_type, py::handle self, py::handle message,
            py::handle at, py::handle feed) {
  PySky& s = Self<PySky>(self);
  if (!py::isinstance(message, message_type)) {
    throw py::type_error(std::string("message must be a Message, not ") +
                         Py_TYPE(message.ptr())->tp_name);
  }
  py::object aclist = message.attr("AcList");  // checks it is initialised
  const SkyTime t = TimeArg(at, "at");
  const FeedId f = FeedArg(feed);
  // The Aircraft are immutable and held by the message's tuple, which
  // `aclist` keeps alive: their records may be read without the GIL.
  std::vector<const VRSAircraft*> records;
  // PyTuple_GET_SIZE does not check its argument. It relies on the isinstance test above, which
  // makes AcList the tuple of a real Message.
  records.reserve(static_cast<size_t>(PyTuple_GET_SIZE(aclist.ptr())));
  // Gathered up front because walking a tuple needs the GIL; the block below then sees only C++
  // pointers.
  for (py::handle a : aclist) records.push_back(&Self<VRSAircraft>(a));
  feedprobe::vrs::Sky* sky = s.sky.get();
  WithoutGil([&] {
    if (records.empty()) {
      sky->Expire(t);  // an empty message still moves the Sky's time
      return;
    }
    // The records go in by the message's order, so where an aircraft occurs twice its later record
    // is merged last.
    for (const VRSAircraft* a : records) sky->UpdateAircraft(*a, t, f);
  });
}

// The snapshot, sorted by key, handed to take(entries) with the GIL held.
// A vector of its own each call, so that threads may take snapshots at once
// (the Python objects cost more than its allocation).
template <typename F>
auto WithSnapshot(py::handle self, F&& take) {
  feedprobe::vrs::Sky* sky = Self<PySky>(self).sky.get();
  std::vector<SkyAircraft> entries;
  // Copying and sorting touch no Python object, so other Python threads can run meanwhile. The
  // entries are local to this call, and later updates of the Sky do not change them.
  WithoutGil([&] {
    sky->Snapshot(&entries);
    std::sort(entries.begin(), entries.end(),
              [](const SkyAircraft& a, const SkyAircraft& b) {
                return a.key < b.key;
              });
  });
  return take(entries);
}

// Builds the whole list at once. __iter__ walks this list and not the Sky, so a loop over a Sky
// may call update() without disturbing itself.
py::object Aircraft(py::handle self) {
  return WithSnapshot(self, [](const std::vector<SkyAircraft>& entries) {
    py::list out(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      // The record is a const lvalue, which pybind11 copies, so the Python object stays valid
      // after entries is gone.
      out[i] = py::cast(entries[i].aircraft);
    }
    return py::object(std::move(out));
  });
}

// The rows of dataframe(): (aircraft, updated, positioned, feeds, trail).
py::object Rows(py::handle self) {
  return WithSnapshot(self, [](const std::vector<SkyAircraft>& entries) {
    py::list out(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const SkyAircraft& e = entries[i];
      std::vector<FeedId> feeds;
      for (size_t k = 0; k < e.feed_count(); ++k) {
        feeds.push_back(e.feed(k).feed);
      }
      // Sorted here because feed(k) goes by the entry's slots, and a slot can pass from one feed
      // to another.
      std::sort(feeds.begin(), feeds.end());
      py::tuple feed_ids(feeds.size());
      for (size_t k = 0; k < feeds.size(); ++k) feed_ids[k] = feeds[k];
      // SecondsOf gives None for no position; the row carries NaN instead, so that the value is a
      // float in every row.
      py::object positioned = SecondsOf(e.positioned);
      // The key is split in two: its low 24 bits are the address, and the kNonIcaoKey bit says
      // whether it had the "~". So "~ABC123" gives 11256099 (0xABC123) and True, "ABC123" the same
      // number and False.
      out[i] = py::make_tuple(
          py::cast(e.aircraft), e.key & 0xFFFFFFu,
          (e.key & feedprobe::vrs::kNonIcaoKey) != 0, SecondsOf(e.updated),
          positioned.is_none() ? py::float_(NAN) : positioned, feed_ids,
          e.trail_size());
    }
    return py::object(std::move(out));
  });
}

// Takes the counts in one call without the GIL, then builds the dicts from that local copy with
// the GIL held again.
py::dict Counts(py::handle self) {
  feedprobe::vrs::Sky* sky = Self<PySky>(self).sky.get();
  feedprobe::vrs::SkyCounts counts;
  WithoutGil([&] { sky->Counts(&counts); });
  py::dict feeds;
  // The vector is indexed by feed id, so the position is the id. Feeds without an aircraft are
  // passed over, which keeps the dict to the feeds in sight.
  for (size_t id = 0; id < counts.feeds.size(); ++id) {
    const feedprobe::vrs::FeedCounts& c = counts.feeds[id];
    if (c.aircraft == 0) continue;
    py::dict d;
    d["aircraft"] = c.aircraft;
    d["positioned"] = c.positioned;
    d["exclusive"] = c.exclusive;
    feeds[py::int_(id)] = d;
  }
  py::dict out;
  out["at"] = SecondsOf(counts.at);
  out["aircraft"] = counts.aircraft;
  out["positioned"] = counts.positioned;
  out["feeds"] = feeds;
  return out;
}

py::dict Stats(py::handle self) {
  // All five figures are read from one copy, so they belong to the same call of stats().
  const feedprobe::vrs::SkyStats st = Self<PySky>(self).sky->stats();
  py::dict out;
  out["aircraft_updates"] = st.aircraft_updates;
  out["invalid_addresses"] = st.invalid_addresses;
  out["expired"] = st.expired;
  out["evicted"] = st.evicted;
  out["feed_slots_reused"] = st.feed_slots_reused;
  return out;
}

}  // namespace

// Message must be in the module before this runs: update() takes the type from m while the class
// is being defined, and keeps it for its isinstance test.
void DefineSky(py::module_& m) {
  py::class_<PySky>(m, "Sky", R"(
The current picture of the sky, kept from the messages of one or more feeds.

A feed line reports only what changed, so a Sky keeps one entry per
aircraft (by its address; "~ABC123", an address a TIS-B or non-ICAO source
made up, is another aircraft than "ABC123") and merges each message's
aircraft into it: a field the line set takes the line's value, one it did
not set keeps the entry's earlier value; the entry's set_fields is the
union of what its lines set. An aircraft whose Icao is no address is left
out (stats()["invalid_addresses"]).

Sky(timeout=60.0, max_aircraft=100_000): an entry, and a feed's sight of
it, that no line updated for timeout seconds (more than 0) is dropped, by
the next update() or expire(); at most max_aircraft entries (1 to 2**25)
are held, a new aircraft beyond that dropping the least recently updated.

Time is the caller's: update() and expire() are given one, as seconds (a
float or an int) since an epoch the caller chooses (time.time() for the
Unix epoch, time.monotonic(), or a capture's own times when it is
replayed), or as an aware datetime (seconds since the Unix epoch; a naive
one is refused, its zone being a guess). One Sky takes times of one clock;
a time before the latest it was given is taken as the latest. The times a
Sky reports (counts()["at"], dataframe()'s updated and positioned) are
float seconds since that same epoch.

len(sky) is the number of aircraft; iterating over a Sky yields a copy of
each one's merged record (an Aircraft), in the order of their keys: by
address, the "~" addresses after all others. A Sky may be used from
several threads; the GIL is released while it merges and copies. It does
not pickle.)")
      .def(py::init(&NewSky), py::kw_only(), py::arg("timeout") = 60.0,
           py::arg("max_aircraft") = 100'000,
           "Sky(*, timeout=60.0, max_aircraft=100_000)")
      .def(
          "update",
          [message_type = py::object(m.attr("Message"))](
              py::handle self, py::handle message, py::handle at,
              py::handle feed) {
            Update(message_type, self, message, at, feed);
          },
          py::arg("message"), py::kw_only(), py::arg("at"), py::arg("feed") = 0,
          R"(
Merges every aircraft of message (a Message), seen at time at by feed
(an int from 0 to 65535 that the caller chooses for each of its feeds),
and drops what the time-out and the bound say.)")
      .def(
          "expire",
          [](py::handle self, py::handle now) {
            feedprobe::vrs::Sky* sky = Self<PySky>(self).sky.get();
            // Converted before the GIL is let go, since TimeArg may import datetime and call
            // methods of the argument.
            const SkyTime t = TimeArg(now, "now");
            WithoutGil([&] { sky->Expire(t); });
          },
          py::arg("now"), R"(
Drops the aircraft not updated for the time-out at now (the Sky's time if
later). Call it now and then where the feeds may all fall silent.)")
      .def("__len__",
           [](py::handle self) { return Self<PySky>(self).sky->size(); })
      .def(
          "__iter__", [](py::handle self) { return py::iter(Aircraft(self)); },
          "The merged records, an Aircraft each, in the order of the keys.")
      .def("counts", &Counts, R"(
The counts of the sky: a dict of "at" (the Sky's time, None before any),
"aircraft", "positioned" (aircraft whose last position is within the
time-out) and "feeds", a dict by feed id of dicts of "aircraft" (that the
feed saw within the time-out), "positioned" (that it gave a position) and
"exclusive" (that it alone saw), for each feed that sees an aircraft.)")
      .def("stats", &Stats, R"(
What the Sky did since it was made, a dict: "aircraft_updates" (aircraft
merged), "invalid_addresses" (left out), "expired", "evicted" (for
max_aircraft) and "feed_slots_reused" (an aircraft tracks 8 feeds at
once; a ninth takes the slot of the one that saw it least recently).)")
      .def("_rows", &Rows,
           "Internal: what dataframe() builds from, in the order of the keys.")
      .def(
          "dataframe",
          [](py::handle self) {
            // Looked up at each call, so that defining the class needs neither this helper nor
            // pandas.
            return py::module_::import("feedprobe")
                .attr("_sky_dataframe")(self);
          },
          R"(
The aircraft as a pandas DataFrame, one row per aircraft in the order of
the keys: the fields, FIELDS (their merged values; a field no line set holds its
zero value), icao24 (the address, int64), non_icao (bool: Icao begins with
"~"), updated and positioned (float seconds since the caller's epoch,
positioned NaN for none), feeds (a tuple of the ids of the feeds that saw
it within the time-out, sorted) and trail (the number of its last
positions kept, up to 8). Needs pandas (else ImportError).)")
      // Refused for every protocol: object's own __reduce_ex__ for
      // protocols 0 and 1 aborts in pybind11's base type.
      .def("__reduce_ex__", [](py::handle, py::handle) -> py::object {
        throw py::type_error(
            "cannot pickle 'Sky' object: it is a live picture; pickle its "
            "aircraft instead");
      });
}

}  // namespace feedprobe::python

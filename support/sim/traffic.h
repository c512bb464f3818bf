// Traffic: a simulated picture of air traffic, written as VRS feed documents.
//
// A Traffic holds a fixed number of aircraft slots. Each slot carries one
// flight at a time: an aircraft with a stable 24-bit address, callsign,
// registration, type, model, operator and a route between two airports. A
// flight stands at its gate, taxies out, climbs, cruises and descends along
// the great circle of its route, lands, taxies in and parks; then it leaves
// the picture and the slot takes the next flight, a new aircraft with a new
// address. Slots start at different points of their first flight, so a
// document mixes every phase. About 10% of the flights report MLAT
// positions, 2% TIS-B (their addresses written with a leading "~") and 1%
// satellite positions; the rest ADS-B.
//
// Generate(index, out) writes the document of one simulated instant, index
// times options.step after the start, as one line of JSON without its
// newline:
//
//   {"acList":[{"Icao":"4CA2D1","Lat":53.421390,...}, ...]}
//
// Every aircraft carries all 22 keys of vrs::VRSAircraft. With extra_keys
// the document also carries what real servers add: top-level keys before
// and after "acList" ("src", "feeds", "srcFeed", "showSil", "showFlg",
// "showPic", "flgH", "flgW", "totalAc", "lastDv", "shtTrlSec", "stm") and 27
// more keys per aircraft ("Id", "Rcvr", "HasSig", "Sig", "FSeen" (a string
// with "\/" escapes), "TSecs", "CMsgs", "InHg", "AltT", "CallSus", "SpdTyp",
// "TrkH", "Man", "CNum", "OpIcao", "VsiT", "WTC", "Species", "Engines",
// "EngType", "Mil", "Cou", "Interested", "FlightsCount", "Trt", "Year" and
// "Cos", a short trail of numbers), interleaved with the known keys in the
// order real servers use. Texts include non-ASCII letters (airport names
// such as "EDDM München, Germany").
//
// Sizes with the defaults (extra_keys on): about 850 bytes per aircraft, so
// 50 aircraft make a line of about 42 KB and 5000 one of about 4.3 MB;
// without extra keys about 380 bytes per aircraft.
//
// Bounds: GenerateWidest writes a document at least as long as any that
// Generate writes with the same options, made of entries at least as long
// as any aircraft entry (each with its comma) and of texts at least as long
// as any entry's texts, so that it decodes to at least the DecodedSize of
// any real document of that many aircraft. Limits on line length and
// decoded size are sized against it.
//
// Ranges: latitudes within [-90, 90], longitudes within [-180, 180],
// altitudes (Alt, GAlt) within [0, 45000] ft, airborne speeds 120 to 520 kt,
// speeds on the ground (Gnd true) 0 to 20 kt, tracks within [0, 360).
//
// Determinism: the bytes of a document depend only on the options and the
// index, never on earlier calls or on the platform's random sources. Any
// index may be asked for in any order; asking in increasing order is the
// fast path (each slot keeps its current flight). Addresses are distinct
// among the aircraft of one document.
//
// Thread safety: a Traffic is not thread-safe (Generate updates the slots'
// cached flights); use one per thread. Generate keeps no reference to out.
#ifndef FEEDPROBE_SUPPORT_SIM_TRAFFIC_H_
#define FEEDPROBE_SUPPORT_SIM_TRAFFIC_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace feedprobe::sim {

struct TrafficOptions {
  // Every value of every flight follows from the seed.
  uint64_t seed = 1;
  // Aircraft in every document (0 gives an empty "acList").
  size_t aircraft = 50;
  // Whether to write the keys that real servers send beyond the 22 known
  // ones, at the top level and in each aircraft.
  bool extra_keys = true;
  // Write every float in its shortest round-trip form at the model's full
  // precision (up to 17 significant digits) instead of at the precision
  // servers use (6 decimals for positions, 1 for speeds and tracks): makes
  // float-heavy documents.
  bool exact_floats = false;
  // Simulated time between two documents (> 0).
  std::chrono::nanoseconds step = std::chrono::seconds(1);
  // The simulated wall-clock time of document 0, in milliseconds since the
  // Unix epoch (2024-06-01 12:00:00 UTC by default), for "PosTime" and the
  // other time stamps.
  int64_t start_unix_ms = 1717243200000;
};

class Traffic {
 public:
  explicit Traffic(TrafficOptions options);
  ~Traffic();
  Traffic(const Traffic&) = delete;
  Traffic& operator=(const Traffic&) = delete;

  // Appends document number index (from 0) to *out, without a newline.
  void Generate(uint64_t index, std::string* out);

  const TrafficOptions& options() const { return options_; }

 private:
  struct Flight;
  struct Slot;

  // Makes sure slot s carries the flight under way at time t (seconds
  // after document 0).
  const Flight& FlightAt(size_t s, double t);
  // Puts flight number `number` of slot s into it, starting at `start`.
  void StartFlight(size_t s, uint64_t number, double start);

  TrafficOptions options_;
  std::vector<Slot> slots_;
};

// Appends a document of options.aircraft entries that is as long as a
// document of the model can be (see Bounds above), without a newline. Its
// values stand for no real picture: every text at the longest of its kind,
// every number at a width that no value of its kind exceeds, every trail
// full. It decodes as a document of the model does.
void GenerateWidest(const TrafficOptions& options, std::string* out);

}  // namespace feedprobe::sim

#endif  // FEEDPROBE_SUPPORT_SIM_TRAFFIC_H_

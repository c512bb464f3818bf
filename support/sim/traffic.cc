/*
 * Simulates air traffic and writes it as JSON documents, one per time step. Each slot carries an
 * unbroken chain of flights: Generate() turns a document's index into a time, FlightAt() moves the
 * slot to the flight under way then, At() computes its state, and the Writer functions print it.
 * Flights are drawn from a hash of seed, slot and flight number, so a document does not depend on
 * which ones were generated before. Generate() still changes the slots, so calls on one Traffic
 * must not overlap. GenerateWidest() writes a document of the same shape with its values at their
 * longest.
 */
#include "support/sim/traffic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "feedprobe/vrs/encode.h"
#include "support/sim/geometry.h"
#include "support/sim/hash.h"
#include "support/sim/json_writer.h"
#include "support/sim/world.h"
#include "support/text/number.h"

namespace feedprobe::sim {

namespace {

// Also keeps the two ends of a route apart: StartFlight divides by the length of a vector that
// vanishes when they coincide, and At() by the distance.
constexpr double kMinRouteNm = 150;
// .NET ticks (100 ns since 0001-01-01) of the Unix epoch, for "lastDv".
constexpr int64_t kTicksAtUnixEpoch = 621355968000000000;

}  // namespace

// One aircraft from its appearance to its departure from the picture.
struct Traffic::Flight {
  double start = 0;  // seconds after document 0 (negative: already under way)
  double ground_out = 0, airborne = 0, ground_in = 0;  // phase lengths, s
  double End() const { return start + ground_out + airborne + ground_in; }

  uint64_t key = 0;
  uint32_t address = 0;
  std::string icao;  // 6 hexadecimal digits, "~" first for TIS-B
  std::string call;
  std::string reg;
  std::string squawk;
  std::string year;
  std::string cnum;
  const Airport* from = nullptr;
  const Airport* to = nullptr;
  const Model* model = nullptr;
  const Operator* op = nullptr;
  // At most one of these is true, since StartFlight cuts them from a single draw.
  bool mlat = false, tisb = false, sat = false;
  bool call_suspect = false;
  int64_t flights_count = 0;
  int sig_base = 0;
  double inhg = 29.92;

  // The route: the great circle from A to B, theta radians long.
  Vec3 a{}, b_perp{};
  double theta = 0;
  double dist_nm = 0;
  // The vertical and speed profile.
  double elev_from = 0, elev_to = 0;
  double cruise_alt = 0;
  double climb_s = 0, descent_s = 0;
  double v_start = 0, v_cruise = 0, v_end = 0;
  // Taxiing.
  double taxi_kt = 0;
  double taxi_out_deg = 0, taxi_in_deg = 0;

  State At(double tau) const;
  double DistanceFlown(double tau_air) const;
};

struct Traffic::Slot {
  bool valid = false;
  uint64_t number = 0;  // of the flight it carries, from 0
  Flight flight;
};

namespace {

// The position at distance d_nm along course deg from an airport; close
// enough to flat for the few miles of a taxi.
void Offset(const Airport& ap, double d_nm, double deg, State* s) {
  // A nautical mile is one minute of latitude, hence 60 to a degree. A degree of longitude shrinks
  // with the cosine of the latitude, so at 60 degrees north 1 nm east is 1/30 of a degree.
  s->lat = ap.lat + d_nm * std::cos(deg * kRad) / 60;
  s->lon =
      ap.lon + d_nm * std::sin(deg * kRad) / (60 * std::cos(ap.lat * kRad));
}

}  // namespace

// Integrates the speed, which rises linearly in the climb, holds in cruise and falls linearly in
// the descent. Sums are in knot-seconds, climb_nm included, until the division by 3600. With 160
// kt rising to 460 kt over 1200 s, t = 600 gives 96000 + 45000 = 141000, about 39.2 nm.
double Traffic::Flight::DistanceFlown(double t) const {
  const double cruise_end = airborne - descent_s;
  const double climb_nm = (v_start + v_cruise) / 2 * climb_s;
  if (t < climb_s) {
    return (v_start * t + (v_cruise - v_start) * t * t / (2 * climb_s)) / 3600;
  }
  if (t < cruise_end) return (climb_nm + v_cruise * (t - climb_s)) / 3600;
  const double u = t - cruise_end;
  return (climb_nm + v_cruise * (cruise_end - climb_s) + v_cruise * u -
          (v_cruise - v_end) * u * u / (2 * descent_s)) /
         3600;
}

State Traffic::Flight::At(double tau) const {
  State s{};
  if (tau < ground_out) {  // at the gate, then taxiing out
    // The first 40 percent is spent at the gate: of 500 s, 200 parked and 300 taxiing. The
    // position advances at the steady taxi_kt, while the reported speed swings between 0.7 and 1
    // times that.
    const double parked = 0.4 * ground_out;
    const double moving = std::max(0.0, tau - parked);
    s.ground = true;
    s.alt_ft = elev_from;
    s.trak_deg = taxi_out_deg;
    s.spd_kt = moving > 0 ? taxi_kt * (0.85 + 0.15 * std::sin(tau / 17)) : 0;
    Offset(*from, taxi_kt * moving / 3600, taxi_out_deg, &s);
    return s;
  }
  const double t = tau - ground_out;
  if (t >= airborne) {  // taxiing in, then parked
    const double moving = std::min(t - airborne, 0.6 * ground_in);
    s.ground = true;
    s.alt_ft = elev_to;
    s.trak_deg = taxi_in_deg;
    s.spd_kt = t - airborne < 0.6 * ground_in
                   ? taxi_kt * (0.85 + 0.15 * std::sin(t / 13))
                   : 0;
    Offset(*to, taxi_kt * moving / 3600, taxi_in_deg, &s);
    return s;
  }
  const double cruise_end = airborne - descent_s;
  if (t < climb_s) {
    s.alt_ft = elev_from + (cruise_alt - elev_from) * t / climb_s;
    s.vsi_fpm = (cruise_alt - elev_from) / climb_s * 60;
    s.spd_kt = v_start + (v_cruise - v_start) * t / climb_s;
    s.target_alt_ft = cruise_alt;
  } else if (t < cruise_end) {
    s.alt_ft = cruise_alt;
    s.spd_kt = v_cruise;
    s.target_alt_ft = cruise_alt;
  } else {
    const double u = t - cruise_end;
    s.alt_ft = cruise_alt - (cruise_alt - elev_to) * u / descent_s;
    s.vsi_fpm = -(cruise_alt - elev_to) / descent_s * 60;
    s.spd_kt = v_cruise - (v_cruise - v_end) * u / descent_s;
    // In the descent the target is about 3000 ft above the destination: an elevation of 1026 ft
    // gives 4000.
    s.target_alt_ft = std::round(elev_to / 100) * 100 + 3000;
  }
  const double f = Clamp(DistanceFlown(t) / dist_nm, 0, 1);
  const double c = std::cos(f * theta);
  const double sn = std::sin(f * theta);
  // a and b_perp are perpendicular unit vectors, so p stays on the unit sphere and moves from A
  // towards B as the angle grows. The tangent is its derivative, the direction of flight.
  const Vec3 p = a * c + b_perp * sn;
  const Vec3 tangent = b_perp * c - a * sn;
  // Rounding may push p.z just beyond 1, where asin gives NaN.
  const double lat = std::asin(Clamp(p.z, -1, 1));
  const double lon = std::atan2(p.y, p.x);
  const Vec3 east{-std::sin(lon), std::cos(lon), 0};
  const Vec3 north{-std::sin(lat) * std::cos(lon),
                   -std::sin(lat) * std::sin(lon), std::cos(lat)};
  s.lat = lat / kRad;
  s.lon = lon / kRad;
  // East before north makes the angle run clockwise from north: flight due west gives -90, which
  // Course turns into 270.
  s.trak_deg =
      Course(std::atan2(Dot(tangent, east), Dot(tangent, north)) / kRad);
  return s;
}

namespace {

// Picks a route for model m: an origin and a destination between
// kMinRouteNm and the model's range apart.
void PickRoute(Draw* d, const Model& m, const Airport** from,
               const Airport** to) {
  constexpr size_t kAirportCount = std::size(kAirports);
  auto fits = [&](size_t i, size_t j) {
    if (i == j) return false;
    const double nm = Angle(UnitVector(kAirports[i].lat, kAirports[i].lon),
                            UnitVector(kAirports[j].lat, kAirports[j].lon)) *
                      kEarthRadiusNm;
    return nm >= kMinRouteNm && nm <= m.range_nm;
  };
  for (int attempt = 0; attempt < 64; ++attempt) {
    const size_t i = d->Index(kAirportCount);
    const size_t j = d->Index(kAirportCount);
    if (fits(i, j)) {
      *from = &kAirports[i];
      *to = &kAirports[j];
      return;
    }
  }
  // Every model has routes in the table; search them in a fixed order.
  const size_t base = d->Index(kAirportCount * kAirportCount);
  // Visits each ordered pair once, wrapping round from the last to the first. If none fits, from
  // and to are left as they were, so each model needs at least one route within its range.
  for (size_t k = 0; k < kAirportCount * kAirportCount; ++k) {
    const size_t i = (base + k) / kAirportCount % kAirportCount;
    const size_t j = (base + k) % kAirportCount;
    if (fits(i, j)) {
      *from = &kAirports[i];
      *to = &kAirports[j];
      return;
    }
  }
}

std::string Letters(Draw* d, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    s.push_back(static_cast<char>('A' + d->Index(26)));
  }
  return s;
}

std::string Decimal(uint64_t v) {
  std::string s;
  text::AppendUint(&s, v);
  return s;
}

}  // namespace

Traffic::Traffic(TrafficOptions options) : options_(options) {
  // Without a positive step, time would stand still or run backwards as the index grows.
  if (options_.step <= std::chrono::nanoseconds::zero()) {
    options_.step = std::chrono::seconds(1);
  }
  slots_.resize(options_.aircraft);
}

Traffic::~Traffic() = default;

void Traffic::StartFlight(size_t s, uint64_t number, double start) {
  Slot& slot = slots_[s];
  Flight& f = slot.flight;
  const uint64_t seed = options_.seed;
  // The draws below all come from this one key in a fixed order, so adding, removing or moving one
  // changes the values after it, and with them the traffic that a given seed produces.
  f.key = Hash(seed, s, number);
  Draw d(f.key);
  f.op = &kOperators[d.Index(std::size(kOperators))];
  f.model = &kModels[f.op->models[d.Index(f.op->models.size())]];
  PickRoute(&d, *f.model, &f.from, &f.to);
  const Model& m = *f.model;

  const double src = d.Unit();
  f.mlat = src < 0.10;
  f.tisb = src >= 0.10 && src < 0.12;
  f.sat = src >= 0.12 && src < 0.13;
  // Numbers the flights uniquely over all slots: with 1000 slots, flight 2 of slot 5 is 2005.
  // AddressOf gives distinct addresses until these numbers reach 2^24 - 1.
  f.address = AddressOf(number * slots_.size() + s, Hash(seed, 0x1CA0));
  static constexpr char kHex[] = "0123456789ABCDEF";
  f.icao.clear();
  if (f.tisb) f.icao.push_back('~');
  for (int shift = 20; shift >= 0; shift -= 4) {
    f.icao.push_back(kHex[(f.address >> shift) & 0xF]);
  }

  // At most four characters follow the operator's code, up to 999 and a letter or up to 9999
  // without one; GenerateWidest relies on that.
  f.call =
      f.op->icao + Decimal(1 + d.Index(f.op->callsign_letter ? 999 : 9999));
  if (f.op->callsign_letter && d.Chance(0.5)) f.call += Letters(&d, 1);
  if (f.op->reg_letters == 0) {
    f.reg = f.op->reg_prefix + Decimal(100 + d.Index(900)) + Letters(&d, 2);
  } else {
    f.reg = f.op->reg_prefix + Letters(&d, f.op->reg_letters);
  }
  f.squawk.clear();
  // Squawk digits are octal. The first is 1 to 6, so the emergency codes 7500, 7600 and 7700 never
  // come up.
  f.squawk.push_back(static_cast<char>('1' + d.Index(6)));
  for (int i = 0; i < 3; ++i) {
    f.squawk.push_back(static_cast<char>('0' + d.Index(8)));
  }
  f.year = Decimal(1998 + d.Index(26));
  f.cnum = Decimal(1000 + d.Index(64000));
  f.call_suspect = d.Chance(0.02);
  f.flights_count = static_cast<int64_t>(d.Index(400));
  f.sig_base = 40 + static_cast<int>(d.Index(150));
  f.inhg = std::round(d.Between(29.5, 30.4) * 100) / 100;

  f.a = UnitVector(f.from->lat, f.from->lon);
  const Vec3 b = UnitVector(f.to->lat, f.to->lon);
  f.theta = Angle(f.a, b);
  f.dist_nm = f.theta * kEarthRadiusNm;
  // What is left of b after removing its part along a; scaled to length 1, it is the direction in
  // which the route leaves A.
  const Vec3 perp = b - f.a * std::cos(f.theta);
  f.b_perp = perp * (1 / Norm(perp));

  f.elev_from = std::max(0, f.from->elevation_ft);
  f.elev_to = std::max(0, f.to->elevation_ft);
  f.v_cruise = m.cruise_kt * d.Between(0.96, 1.04);
  f.v_start = m.approach_kt + 20;
  f.v_end = m.approach_kt;
  const double climb_fpm = d.Between(1500, 2500);
  const double descent_fpm = d.Between(1200, 2000);
  // A cruise level that leaves at least a fifth of the route for cruise.
  f.cruise_alt = m.ceiling_ft - 2000.0 * static_cast<double>(d.Index(5));
  const double floor_alt = std::max(f.elev_from, f.elev_to) + 3000;
  // Lowers the cruise by 1000 ft at a time until climb and descent take at most 80 percent of the
  // route, or until another step would go below 3000 ft over the higher airport. With v_start 160,
  // v_cruise 460 and v_end 140, a climb of 1200 s and a descent of 1500 s need 372000 + 450000
  // knot-seconds, about 228 nm, which fits a route of 286 nm or more.
  for (;;) {
    f.climb_s = (f.cruise_alt - f.elev_from) / climb_fpm * 60;
    f.descent_s = (f.cruise_alt - f.elev_to) / descent_fpm * 60;
    const double needed_nm = ((f.v_start + f.v_cruise) / 2 * f.climb_s +
                              (f.v_cruise + f.v_end) / 2 * f.descent_s) /
                             3600;
    if (needed_nm <= 0.8 * f.dist_nm || f.cruise_alt - 1000 < floor_alt) {
      break;
    }
    f.cruise_alt -= 1000;
  }
  // Solves DistanceFlown(airborne) = dist_nm: the route at cruise speed, plus the time lost while
  // flying slower. With the figures above and 500 nm, (1800000 + 180000 + 240000) / 460 is about
  // 4826 s.
  f.airborne = (f.dist_nm * 3600 + (f.v_cruise - f.v_start) / 2 * f.climb_s +
                (f.v_cruise - f.v_end) / 2 * f.descent_s) /
               f.v_cruise;
  f.ground_out = d.Between(240, 900);
  f.ground_in = d.Between(180, 600);
  f.taxi_kt = d.Between(8, 17);
  f.taxi_out_deg = Course(d.Between(0, 360));
  f.taxi_in_deg = Course(d.Between(0, 360));
  f.start = start;
  if (number == 0) {  // the first flight is already under way
    // Shifts the start back by a random share of the duration: 6000 s and a draw of 0.25 give
    // -1500. Without this, each slot would show a parked aircraft in document 0.
    f.start = -d.Unit() * (f.End() - f.start);
  }
  slot.number = number;
  slot.valid = true;
}

const Traffic::Flight& Traffic::FlightAt(size_t s, double t) {
  Slot& slot = slots_[s];
  // A time before the current flight, from a smaller index than last time, rewinds to flight 0,
  // and the loop replays the chain from there.
  if (!slot.valid || t < slot.flight.start) StartFlight(s, 0, 0);
  while (t >= slot.flight.End()) {
    // The old End() is read as an argument before StartFlight overwrites the flight, so the next
    // one follows without a gap.
    StartFlight(s, slot.number + 1, slot.flight.End());
  }
  return slot.flight;
}

void Traffic::Generate(uint64_t index, std::string* out) {
  const bool extra = options_.extra_keys;
  const bool exact = options_.exact_floats;
  const double step_s = std::chrono::duration<double>(options_.step).count();
  const double t = static_cast<double>(index) * step_s;
  const int64_t now_ms =
      options_.start_unix_ms + static_cast<int64_t>(std::llround(t * 1000));
  Writer w(out, exact);
  WriteHead(w, extra);
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Flight& f = FlightAt(i, t);
    const double tau = t - f.start;
    const State s = f.At(tau);
    // The entry's texts are views into the flight and the tables, so it must be written before the
    // slot's flight is replaced.
    Entry e;
    e.icao = f.icao;
    e.reg = f.reg;
    e.call = f.call;
    e.sqk = f.squawk;
    e.type = f.model->type;
    e.mdl = f.model->name;
    e.from = f.from->name;
    e.to = f.to->name;
    e.op = f.op->name;
    // Servers report a position a little older than the document.
    e.pos_ms = now_ms - static_cast<int64_t>(Hash(f.key, index) % 1500);
    e.alt =
        static_cast<int64_t>(Clamp(std::round(s.alt_ft / 25) * 25, 0, 45000));
    // One inch of mercury counts as 1000 ft: at 30.12, an altitude of 12337 ft becomes 12537,
    // rounded to 12525. On the ground both altitudes are the same.
    e.galt = static_cast<int64_t>(
        s.ground
            ? e.alt
            : Clamp(std::round((s.alt_ft + (f.inhg - 29.92) * 1000) / 25) * 25,
                    0, 45000));
    e.talt = static_cast<int64_t>(s.target_alt_ft);
    e.vsi = static_cast<int64_t>(std::round(s.vsi_fpm / 64) * 64);
    e.lat = s.lat;
    e.lon = s.lon;
    e.spd = s.spd_kt;
    // Rounded here so that a track just below 360 never prints as 360.0.
    e.trak = exact ? s.trak_deg : Course(std::round(s.trak_deg * 10) / 10);
    e.mlat = f.mlat;
    e.tisb = f.tisb;
    e.sat = f.sat;
    e.gnd = s.ground;
    if (extra) {
      e.man = f.model->maker;
      e.cnum = f.cnum;
      e.op_icao = f.op->icao;
      e.engines = f.model->engines;
      e.cou = f.op->country;
      e.year = f.year;
      e.id = f.address;
      // Varies from document to document, at most 189 + 23 = 212. The extra 7 keeps it from
      // following the position's delay, which is hashed from the same key and index.
      e.sig = f.sig_base + static_cast<int64_t>(Hash(f.key, index, 7) % 24);
      e.fseen_ms = options_.start_unix_ms +
                   static_cast<int64_t>(std::llround(f.start * 1000));
      e.tsecs = static_cast<int64_t>(tau);
      e.cmsgs = static_cast<int64_t>(tau * 3.1) + 1;
      e.inhg = f.inhg;
      e.call_sus = f.call_suspect;
      e.wtc = f.model->wtc;
      e.engine_type = f.model->engine_type;
      e.flights_count = f.flights_count;
      e.trt = f.mlat ? 1 : f.tisb ? 3 : 5;
      // Oldest first, 60, 30 and 0 s back, leaving out points before the flight's start: 45 s into
      // a flight there are two.
      for (int k = kTrailPoints - 1; k >= 0; --k) {
        const double back = k * kTrailSpacingS;
        if (tau - back < 0) continue;
        const State p = k == 0 ? s : f.At(tau - back);
        e.trail[static_cast<size_t>(e.trail_points++)] = {
            p.lat, p.lon, now_ms - static_cast<int64_t>(back * 1000)};
      }
    }
    WriteEntry(w, e, extra, i == 0);
  }
  WriteTail(w, extra,
            {.total_ac = static_cast<int64_t>(slots_.size()),
             .last_dv = kTicksAtUnixEpoch + now_ms * 10000,
             .stm = now_ms});
}

namespace {

// The longest text of a table's field, by its length as JSON.
template <typename Table, typename Field>
std::string_view Longest(const Table& table, Field field) {
  std::string_view best;
  size_t best_len = 0;
  std::string json;
  for (const auto& row : table) {
    const std::string_view s = field(row);
    // Measured after escaping, since a quote or a backslash takes more room in JSON than in the
    // table.
    json.clear();
    vrs::AppendJSONString(&json, s);
    if (json.size() > best_len) {
      best = s;
      best_len = json.size();
    }
  }
  return best;
}

}  // namespace

// Uses the same write functions and number of entries as Generate(), so its length bounds that of
// a document with the same options as long as each field here is at least as wide as the model's.
// A change that widens a drawn value or a table's code has to widen it here too.
void GenerateWidest(const TrafficOptions& options, std::string* out) {
  const bool extra = options.extra_keys;
  // Wider than any value of its kind that the model writes.
  constexpr int64_t kWideTime = std::numeric_limits<int64_t>::min();
  constexpr int64_t kWideFeet = -99999;
  constexpr double kWideLat = -89.999999, kWideLon = -179.999999;
  constexpr double kWideHundreds = -999.9, kWideInHg = -99.99;
  // Any double in its shortest round-trip form is at most this long.
  constexpr double kWideExact = -2.2250738585072014e-308;
  const bool exact = options.exact_floats;

  // The texts that StartFlight makes up, at their longest: a callsign is the
  // operator's code and up to four digits (three and a letter), an N-number
  // registration three digits and two letters.
  size_t reg_len = 0, call_len = 0;
  for (const Operator& op : kOperators) {
    reg_len = std::max(
        reg_len,
        std::strlen(op.reg_prefix) +
            (op.reg_letters > 0 ? static_cast<size_t>(op.reg_letters) : 5));
    call_len = std::max(call_len, std::strlen(op.icao) + 4);
  }
  const std::string reg(reg_len, 'W'), call(call_len, 'W');

  Entry e;
  e.icao = "~FFFFFF";
  e.reg = reg;
  e.call = call;
  e.sqk = "7777";
  e.type = Longest(kModels, [](const Model& m) { return m.type; });
  e.mdl = Longest(kModels, [](const Model& m) { return m.name; });
  const std::string_view airport =
      Longest(kAirports, [](const Airport& a) { return a.name; });
  e.from = e.to = airport;
  e.op = Longest(kOperators, [](const Operator& o) { return o.name; });
  e.man = Longest(kModels, [](const Model& m) { return m.maker; });
  e.cnum = "99999";
  e.op_icao = Longest(kOperators, [](const Operator& o) { return o.icao; });
  e.engines = Longest(kModels, [](const Model& m) { return m.engines; });
  e.cou = Longest(kOperators, [](const Operator& o) { return o.country; });
  e.year = "9999";
  e.id = 0xFFFFFF;
  e.sig = 999;
  e.fseen_ms = e.tsecs = e.cmsgs = e.pos_ms = kWideTime;
  e.alt = e.galt = e.talt = e.vsi = kWideFeet;
  e.wtc = e.engine_type = e.trt = 9;
  e.flights_count = 999;
  // An exact value can need all 17 significant digits however small its range, so with exact
  // floats each number takes the 24 characters of kWideExact.
  e.inhg = exact ? kWideExact : kWideInHg;
  e.lat = exact ? kWideExact : kWideLat;
  e.lon = exact ? kWideExact : kWideLon;
  e.spd = e.trak = exact ? kWideExact : kWideHundreds;
  e.call_sus = e.mlat = e.tisb = e.sat = e.gnd = false;  // "false" is longer
  e.trail_points = kTrailPoints;
  for (Entry::Point& p : e.trail) p = {e.lat, e.lon, kWideTime};

  Writer w(out, exact);
  WriteHead(w, extra);
  for (size_t i = 0; i < options.aircraft; ++i) {
    WriteEntry(w, e, extra, i == 0);
  }
  WriteTail(w, extra,
            {.total_ac = static_cast<int64_t>(options.aircraft),
             .last_dv = kWideTime,
             .stm = kWideTime});
}

}  // namespace feedprobe::sim

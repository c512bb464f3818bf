#include "support/sim/traffic.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "feedprobe/vrs/encode.h"
#include "support/text/number.h"

namespace feedprobe::sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180;
constexpr double kEarthRadiusNm = 3440.065;
constexpr double kMinRouteNm = 150;
// The trail in "Cos": positions this many seconds apart, the newest last.
constexpr int kTrailPoints = 3;
constexpr double kTrailSpacingS = 30;
// .NET ticks (100 ns since 0001-01-01) of the Unix epoch, for "lastDv".
constexpr int64_t kTicksAtUnixEpoch = 621355968000000000;

// ---- Deterministic values ---------------------------------------------

// The splitmix64 finaliser: a bijection that spreads every input bit.
constexpr uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9;
  x ^= x >> 27;
  x *= 0x94D049BB133111EB;
  x ^= x >> 31;
  return x;
}

constexpr uint64_t Hash(uint64_t a, uint64_t b) {
  return Mix(a ^ Mix(b + 0x9E3779B97F4A7C15));
}

constexpr uint64_t Hash(uint64_t a, uint64_t b, uint64_t c) {
  return Hash(Hash(a, b), c);
}

// A stream of values drawn from one key; the same key gives the same
// stream on every platform (no std:: distributions, whose results differ
// between standard libraries).
class Draw {
 public:
  explicit Draw(uint64_t key) : state_(key) {}
  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15;
    return Mix(state_);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }
  double Between(double lo, double hi) { return lo + (hi - lo) * Unit(); }
  size_t Index(size_t n) { return static_cast<size_t>(Next() % n); }
  bool Chance(double p) { return Unit() < p; }

 private:
  uint64_t state_;
};

// A keyed permutation of the 24-bit values (a four-round Feistel network).
uint32_t Permute24(uint32_t x, uint64_t key) {
  uint32_t left = x >> 12;
  uint32_t right = x & 0xFFF;
  for (uint64_t round = 0; round < 4; ++round) {
    const auto f = static_cast<uint32_t>(Hash(key, round, right) & 0xFFF);
    const uint32_t next = left ^ f;
    left = right;
    right = next;
  }
  return (left << 12) | right;
}

// Distinct n below 2^24 - 1 give distinct addresses, none of them 0.
uint32_t AddressOf(uint64_t n, uint64_t key) {
  const auto x = static_cast<uint32_t>(n % 0xFFFFFF + 1);
  uint32_t y = Permute24(x, key);
  // Cycle walking keeps the permutation within 1..FFFFFF.
  while (y == 0) y = Permute24(y, key);
  return y;
}

// ---- The world ----------------------------------------------------------

struct Airport {
  const char* name;  // as servers write From and To
  double lat;
  double lon;
  int elevation_ft;
};

constexpr Airport kAirports[] = {
    {"EGLL London Heathrow, United Kingdom", 51.4706, -0.461941, 83},
    {"EGKK London Gatwick, United Kingdom", 51.1481, -0.190278, 202},
    {"EGCC Manchester, United Kingdom", 53.3537, -2.27495, 257},
    {"EGPH Edinburgh, United Kingdom", 55.95, -3.3725, 135},
    {"EIDW Dublin, Ireland", 53.4213, -6.27007, 242},
    {"LFPG Paris Charles de Gaulle, France", 49.0097, 2.54778, 392},
    {"LFPO Paris Orly, France", 48.7233, 2.37944, 291},
    {"LFMN Nice Côte d'Azur, France", 43.6584, 7.21587, 12},
    {"EHAM Amsterdam Schiphol, Netherlands", 52.3086, 4.76389, -11},
    {"EBBR Brussels, Belgium", 50.9014, 4.48444, 184},
    {"EDDF Frankfurt am Main, Germany", 50.0333, 8.57056, 364},
    {"EDDM München, Germany", 48.3538, 11.7861, 1487},
    {"EDDL Düsseldorf, Germany", 51.2895, 6.76678, 147},
    {"EDDB Berlin Brandenburg, Germany", 52.3667, 13.5033, 157},
    {"EDDH Hamburg, Germany", 53.6304, 9.98823, 53},
    {"LSZH Zürich, Switzerland", 47.4647, 8.54917, 1416},
    {"LSGG Genève, Switzerland", 46.2381, 6.10895, 1411},
    {"LOWW Wien-Schwechat, Austria", 48.1103, 16.5697, 600},
    {"LKPR Praha Václav Havel, Czech Republic", 50.1008, 14.26, 1247},
    {"EPWA Warszawa Chopina, Poland", 52.1657, 20.9671, 362},
    {"EKCH København Kastrup, Denmark", 55.6179, 12.656, 17},
    {"ESSA Stockholm Arlanda, Sweden", 59.6519, 17.9186, 137},
    {"ENGM Oslo Gardermoen, Norway", 60.1939, 11.1004, 681},
    {"EFHK Helsinki-Vantaa, Finland", 60.3172, 24.9633, 179},
    {"LEMD Madrid Barajas, Spain", 40.4719, -3.56264, 1998},
    {"LEBL Barcelona El Prat, Spain", 41.2971, 2.07846, 12},
    {"LEMG Málaga, Spain", 36.6749, -4.49911, 53},
    {"LPPT Lisboa Humberto Delgado, Portugal", 38.7813, -9.13592, 374},
    {"LIRF Roma Fiumicino, Italy", 41.8003, 12.2389, 13},
    {"LIMC Milano Malpensa, Italy", 45.6306, 8.72811, 768},
    {"LGAV Athína Eleftherios Venizelos, Greece", 37.9364, 23.9445, 308},
    {"LTFM İstanbul, Turkey", 41.2753, 28.7519, 325},
    {"LHBP Budapest Liszt Ferenc, Hungary", 47.4298, 19.2611, 495},
    {"BIKF Keflavík, Iceland", 63.985, -22.6056, 171},
    {"GMMN Casablanca Mohammed V, Morocco", 33.3675, -7.58997, 656},
    {"OMDB Dubai, United Arab Emirates", 25.2528, 55.3644, 62},
    {"KJFK New York John F Kennedy, United States", 40.6398, -73.7789, 13},
};

struct Model {
  const char* type;
  const char* name;  // Mdl
  const char* maker;
  const char* engines;
  int engine_type;  // 2 turboprop, 3 jet
  int wtc;          // wake turbulence category: 2 medium, 3 heavy
  double cruise_kt;
  double approach_kt;
  int ceiling_ft;
  double range_nm;
};

// clang-format off
enum ModelId : uint8_t {
  kA319, kA320, kA20N, kA321, kBCS3, kA333, kA359, kA388, kB738, kB38M,
  kB763, kB772, kB77W, kB789, kE190, kE195, kCRJ9, kAT76, kDH8D,
};
// clang-format on

constexpr Model kModels[] = {
    {"A319", "Airbus A319 111", "Airbus", "2", 3, 2, 450, 140, 39000, 3000},
    {"A320", "Airbus A320 214", "Airbus", "2", 3, 2, 450, 140, 39000, 3000},
    {"A20N", "Airbus A320neo", "Airbus", "2", 3, 2, 450, 140, 39000, 3400},
    {"A321", "Airbus A321 231", "Airbus", "2", 3, 2, 450, 145, 39000, 3200},
    {"BCS3", "Airbus A220 300", "Airbus", "2", 3, 2, 445, 135, 41000, 3300},
    {"A333", "Airbus A330 343", "Airbus", "2", 3, 3, 470, 145, 41000, 6000},
    {"A359", "Airbus A350 941", "Airbus", "2", 3, 3, 488, 145, 43000, 8000},
    {"A388", "Airbus A380 861", "Airbus", "4", 3, 3, 488, 150, 43000, 8000},
    {"B738", "Boeing 737 8AS", "Boeing", "2", 3, 2, 453, 145, 41000, 2900},
    {"B38M", "Boeing 737 MAX 8", "Boeing", "2", 3, 2, 453, 145, 41000, 3500},
    {"B763", "Boeing 767 332ER", "Boeing", "2", 3, 3, 459, 145, 43000, 5900},
    {"B772", "Boeing 777 236ER", "Boeing", "2", 3, 3, 482, 150, 43000, 7000},
    {"B77W", "Boeing 777 31HER", "Boeing", "2", 3, 3, 482, 150, 43000, 7300},
    {"B789", "Boeing 787 9 Dreamliner", "Boeing", "2", 3, 3, 488, 145, 43000,
     7500},
    {"E190", "Embraer ERJ 190 100", "Embraer", "2", 3, 2, 430, 135, 41000,
     2400},
    {"E195", "Embraer ERJ 195 200LR", "Embraer", "2", 3, 2, 430, 135, 41000,
     2300},
    {"CRJ9", "Bombardier CRJ900", "Bombardier", "2", 3, 2, 440, 140, 41000,
     1500},
    {"AT76", "ATR 72 600", "ATR", "2", 2, 2, 275, 120, 25000, 800},
    {"DH8D", "De Havilland Canada DHC 8 402", "De Havilland Canada", "2", 2, 2,
     310, 125, 27000, 1100},
};

struct Operator {
  const char* icao;
  const char* name;
  const char* country;
  const char* reg_prefix;
  int reg_letters;       // after the prefix; 0 for the N-number form
  bool callsign_letter;  // may end its flight numbers with a letter
  std::array<ModelId, 3> models;
};

// clang-format off
constexpr Operator kOperators[] = {
    {"EIN", "Aer Lingus", "Ireland",
     "EI-", 3, false, {kA320, kA20N, kA333}},
    {"RYR", "Ryanair", "Ireland",
     "EI-", 3, true, {kB738, kB38M, kB738}},
    {"BAW", "British Airways", "United Kingdom",
     "G-", 4, false, {kA320, kA321, kB772}},
    {"EZY", "easyJet", "United Kingdom",
     "G-", 4, true, {kA319, kA320, kA20N}},
    {"DLH", "Lufthansa", "Germany",
     "D-", 4, false, {kA320, kA321, kA359}},
    {"AFR", "Air France", "France",
     "F-", 4, false, {kA320, kBCS3, kB77W}},
    {"KLM", "KLM Royal Dutch Airlines", "Netherlands",
     "PH-", 3, false, {kB738, kE190, kB789}},
    {"SAS", "Scandinavian Airlines", "Sweden",
     "SE-", 3, false, {kA20N, kCRJ9, kA333}},
    {"IBE", "Iberia", "Spain",
     "EC-", 3, false, {kA320, kA321, kA333}},
    {"ITY", "ITA Airways", "Italy",
     "EI-", 3, false, {kA20N, kA321, kA359}},
    {"SWR", "Swiss International Air Lines", "Switzerland",
     "HB-", 3, false, {kBCS3, kA320, kA333}},
    {"AUA", "Austrian Airlines", "Austria",
     "OE-", 3, false, {kA320, kE195, kDH8D}},
    {"TAP", "TAP Air Portugal", "Portugal",
     "CS-", 3, false, {kA20N, kA321, kA333}},
    {"THY", "Türk Hava Yolları", "Turkey",
     "TC-", 3, false, {kA321, kB738, kA333}},
    {"FIN", "Finnair", "Finland",
     "OH-", 3, false, {kA320, kE190, kA359}},
    {"WZZ", "Wizz Air", "Hungary",
     "HA-", 3, true, {kA320, kA321, kA321}},
    {"UAE", "Emirates", "United Arab Emirates",
     "A6-", 3, false, {kB77W, kA388, kB77W}},
    {"DAL", "Delta Air Lines", "United States",
     "N", 0, false, {kA333, kB763, kB763}},
    {"ICE", "Icelandair", "Iceland",
     "TF-", 3, false, {kB38M, kB763, kB38M}},
    {"LOT", "LOT Polish Airlines", "Poland",
     "SP-", 3, false, {kB738, kE195, kB789}},
    {"ASL", "Aer Arann", "Ireland",
     "EI-", 3, false, {kAT76, kAT76, kAT76}},
    {"FLI", "Atlantic Airways", "Denmark",
     "OY-", 3, false, {kA319, kA320, kAT76}},
};
// clang-format on

struct Vec3 {
  double x, y, z;
};

Vec3 operator*(Vec3 v, double k) { return {v.x * k, v.y * k, v.z * k}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Norm(Vec3 v) { return std::sqrt(Dot(v, v)); }
Vec3 Cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vec3 UnitVector(double lat, double lon) {
  const double phi = lat * kRad;
  const double lambda = lon * kRad;
  return {std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda),
          std::sin(phi)};
}

// The central angle between two points, in radians.
double Angle(Vec3 a, Vec3 b) {
  return std::atan2(Norm(Cross(a, b)), Dot(a, b));
}

double Clamp(double v, double lo, double hi) {
  return std::min(std::max(v, lo), hi);
}

// Degrees in [0, 360).
double Course(double deg) {
  deg = std::fmod(deg, 360);
  if (deg < 0) deg += 360;
  return deg >= 360 ? 0 : deg;
}

// What one aircraft reports at one instant.
struct State {
  double lat, lon;
  double alt_ft;  // pressure altitude
  double spd_kt;
  double trak_deg;
  double vsi_fpm;
  double target_alt_ft;
  bool ground;
};

// ---- Writing ---------------------------------------------------------------

void AppendInt(std::string* out, int64_t v) { text::AppendNumber(out, v); }

class Writer {
 public:
  Writer(std::string* out, bool exact) : out_(out), exact_(exact) {}

  // key: the member's key and colon, with its leading comma where needed,
  // as one literal (",\"Lat\":").
  void Int(std::string_view key, int64_t v) {
    out_->append(key);
    AppendInt(out_, v);
  }
  void Float(std::string_view key, double v, int decimals) {
    out_->append(key);
    Number(v, decimals);
  }
  void Flag(std::string_view key, bool v) {
    out_->append(key);
    out_->append(v ? "true" : "false");
  }
  void Text(std::string_view key, std::string_view v) {
    out_->append(key);
    vrs::AppendJSONString(out_, v);
  }
  void Raw(std::string_view text) { out_->append(text); }
  void Whole(int64_t v) { AppendInt(out_, v); }

  void Number(double v, int decimals) {
    char buf[64];
    const std::to_chars_result r =
        exact_ ? std::to_chars(buf, buf + sizeof buf, v)
               : std::to_chars(buf, buf + sizeof buf, v,
                               std::chars_format::fixed, decimals);
    out_->append(buf, r.ptr);
  }

 private:
  std::string* out_;
  bool exact_;
};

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
  s->lat = ap.lat + d_nm * std::cos(deg * kRad) / 60;
  s->lon =
      ap.lon + d_nm * std::sin(deg * kRad) / (60 * std::cos(ap.lat * kRad));
}

}  // namespace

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
    s.target_alt_ft = std::round(elev_to / 100) * 100 + 3000;
  }
  const double f = Clamp(DistanceFlown(t) / dist_nm, 0, 1);
  const double c = std::cos(f * theta);
  const double sn = std::sin(f * theta);
  const Vec3 p = a * c + b_perp * sn;
  const Vec3 tangent = b_perp * c - a * sn;
  const double lat = std::asin(Clamp(p.z, -1, 1));
  const double lon = std::atan2(p.y, p.x);
  const Vec3 east{-std::sin(lon), std::cos(lon), 0};
  const Vec3 north{-std::sin(lat) * std::cos(lon),
                   -std::sin(lat) * std::sin(lon), std::cos(lat)};
  s.lat = lat / kRad;
  s.lon = lon / kRad;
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
  char buf[24];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

Traffic::Traffic(TrafficOptions options) : options_(options) {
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
  f.address = AddressOf(number * slots_.size() + s, Hash(seed, 0x1CA0));
  static constexpr char kHex[] = "0123456789ABCDEF";
  f.icao.clear();
  if (f.tisb) f.icao.push_back('~');
  for (int shift = 20; shift >= 0; shift -= 4) {
    f.icao.push_back(kHex[(f.address >> shift) & 0xF]);
  }

  f.call =
      f.op->icao + Decimal(1 + d.Index(f.op->callsign_letter ? 999 : 9999));
  if (f.op->callsign_letter && d.Chance(0.5)) f.call += Letters(&d, 1);
  if (f.op->reg_letters == 0) {
    f.reg = f.op->reg_prefix + Decimal(100 + d.Index(900)) + Letters(&d, 2);
  } else {
    f.reg = f.op->reg_prefix + Letters(&d, f.op->reg_letters);
  }
  f.squawk.clear();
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
    f.start = -d.Unit() * (f.End() - f.start);
  }
  slot.number = number;
  slot.valid = true;
}

const Traffic::Flight& Traffic::FlightAt(size_t s, double t) {
  Slot& slot = slots_[s];
  if (!slot.valid || t < slot.flight.start) StartFlight(s, 0, 0);
  while (t >= slot.flight.End()) {
    StartFlight(s, slot.number + 1, slot.flight.End());
  }
  return slot.flight;
}

namespace {

// What one aircraft entry of a document carries, as it is written.
struct Entry {
  std::string_view icao, reg, call, sqk, type, mdl, from, to, op;
  // Written with extra_keys only.
  std::string_view man, cnum, op_icao, engines, cou, year;
  int64_t id = 0, sig = 0, fseen_ms = 0, tsecs = 0, cmsgs = 0;
  int64_t alt = 0, galt = 0, talt = 0, pos_ms = 0, vsi = 0;
  int64_t wtc = 0, engine_type = 0, flights_count = 0, trt = 0;
  double inhg = 0, lat = 0, lon = 0, spd = 0, trak = 0;
  bool call_sus = false, mlat = false, tisb = false, sat = false, gnd = false;
  // The trail in "Cos", oldest first: trail_points of them.
  struct Point {
    double lat, lon;
    int64_t ms;
  };
  std::array<Point, kTrailPoints> trail{};
  int trail_points = 0;
};

// What the document carries around its list.
struct Frame {
  int64_t total_ac = 0, last_dv = 0, stm = 0;
};

void WriteHead(Writer& w, bool extra) {
  if (extra) {
    w.Raw(
        "{\"src\":1,\"feeds\":[{\"id\":1,\"name\":\"feed-sim\","
        "\"polarPlot\":false}],\"srcFeed\":1,\"showSil\":true,"
        "\"showFlg\":true,\"showPic\":true,\"flgH\":20,\"flgW\":85,"
        "\"acList\":[");
  } else {
    w.Raw("{\"acList\":[");
  }
}

// The keys in the order real servers write them, the extra ones among the
// known ones.
void WriteEntry(Writer& w, const Entry& e, bool extra, bool first) {
  w.Raw(first ? "{" : ",{");
  if (extra) {
    w.Int("\"Id\":", e.id);
    w.Int(",\"Rcvr\":", 1);
    w.Flag(",\"HasSig\":", true);
    w.Int(",\"Sig\":", e.sig);
    w.Text(",\"Icao\":", e.icao);
  } else {
    w.Text("\"Icao\":", e.icao);
  }
  w.Text(",\"Reg\":", e.reg);
  if (extra) {
    w.Raw(",\"FSeen\":\"\\/Date(");
    w.Whole(e.fseen_ms);
    w.Raw(")\\/\"");
    w.Int(",\"TSecs\":", e.tsecs);
    w.Int(",\"CMsgs\":", e.cmsgs);
  }
  w.Int(",\"Alt\":", e.alt);
  w.Int(",\"GAlt\":", e.galt);
  if (extra) {
    w.Float(",\"InHg\":", e.inhg, 2);
    w.Int(",\"AltT\":", 0);
  }
  w.Int(",\"TAlt\":", e.talt);
  w.Text(",\"Call\":", e.call);
  if (extra) w.Flag(",\"CallSus\":", e.call_sus);
  w.Float(",\"Lat\":", e.lat, 6);
  w.Float(",\"Long\":", e.lon, 6);
  w.Int(",\"PosTime\":", e.pos_ms);
  w.Flag(",\"Mlat\":", e.mlat);
  w.Flag(",\"Tisb\":", e.tisb);
  w.Flag(",\"Sat\":", e.sat);
  w.Float(",\"Spd\":", e.spd, 1);
  if (extra) w.Int(",\"SpdTyp\":", 0);
  w.Float(",\"Trak\":", e.trak, 1);
  if (extra) w.Flag(",\"TrkH\":", false);
  w.Text(",\"Type\":", e.type);
  w.Text(",\"Mdl\":", e.mdl);
  if (extra) {
    w.Text(",\"Man\":", e.man);
    w.Text(",\"CNum\":", e.cnum);
  }
  w.Text(",\"From\":", e.from);
  w.Text(",\"To\":", e.to);
  w.Text(",\"Op\":", e.op);
  if (extra) w.Text(",\"OpIcao\":", e.op_icao);
  w.Text(",\"Sqk\":", e.sqk);
  w.Int(",\"Vsi\":", e.vsi);
  if (extra) {
    w.Int(",\"VsiT\":", 0);
    w.Int(",\"WTC\":", e.wtc);
    w.Int(",\"Species\":", 1);
    w.Text(",\"Engines\":", e.engines);
    w.Int(",\"EngType\":", e.engine_type);
    w.Flag(",\"Mil\":", false);
    w.Text(",\"Cou\":", e.cou);
    w.Flag(",\"Interested\":", false);
    w.Int(",\"FlightsCount\":", e.flights_count);
  }
  w.Flag(",\"Gnd\":", e.gnd);
  if (extra) {
    w.Int(",\"Trt\":", e.trt);
    w.Text(",\"Year\":", e.year);
    w.Raw(",\"Cos\":[");
    for (int k = 0; k < e.trail_points; ++k) {
      const Entry::Point& p = e.trail[static_cast<size_t>(k)];
      if (k > 0) w.Raw(",");
      w.Number(p.lat, 6);
      w.Raw(",");
      w.Number(p.lon, 6);
      w.Raw(",");
      w.Whole(p.ms);
    }
    w.Raw("]");
  }
  w.Raw("}");
}

void WriteTail(Writer& w, bool extra, const Frame& f) {
  w.Raw("]");
  if (extra) {
    w.Int(",\"totalAc\":", f.total_ac);
    w.Raw(",\"lastDv\":\"");
    w.Whole(f.last_dv);
    w.Raw("\"");
    w.Int(",\"shtTrlSec\":", 65);
    w.Int(",\"stm\":", f.stm);
  }
  w.Raw("}");
}

}  // namespace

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

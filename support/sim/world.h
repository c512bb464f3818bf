// The traffic model's world: the airports, aircraft models and operators
// it draws flights from, as constant tables.
#ifndef FEEDPROBE_SUPPORT_SIM_WORLD_H_
#define FEEDPROBE_SUPPORT_SIM_WORLD_H_

#include <cstdint>

namespace feedprobe::sim {

// One airport as plain values. The text fields here, in Model and in Operator point at string
// literals, which live as long as the program, so a row is cheap to copy and nothing has to be
// freed.
struct Airport {
  // Each row starts with the four-letter ICAO code and one space, then the airport, a comma and
  // the country. The first four bytes are therefore the code, EGLL in the first row. Later text
  // may hold letters such as the ü in Zürich, which take more than one byte in UTF-8, so byte
  // length is not character count.
  const char* name;  // as servers write From and To
  // Degrees, positive to the north; lon is positive to the east, so Heathrow has -0.461941 and New
  // York -73.7789.
  double lat;
  double lon;
  // Signed because an airport can lie below sea level: Schiphol is at -11.
  int elevation_ft;
};

// The array size comes from the rows, so a new airport needs no count changed here. Nothing in
// this header refers to an airport by position, unlike the rows of kModels. As a namespace-scope
// constexpr the table has internal linkage, so several source files can include it without a clash
// at link time.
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

// One aircraft type with its performance figures. An Operator refers to it by a one-byte ModelId,
// which is the position of its row in kModels.
struct Model {
  // The ICAO type designator, four characters in each row and the same text as the matching
  // ModelId without its k.
  const char* type;
  const char* name;  // Mdl
  const char* maker;
  // A count held as text, "4" for the A388 and "2" in the other rows, so it must be converted
  // before any arithmetic.
  const char* engines;
  int engine_type;  // 2 turboprop, 3 jet
  // The A388 is 3 as well; the table has no higher category for it.
  int wtc;          // wake turbulence category: 2 medium, 3 heavy
  // Speeds are in knots and range_nm in nautical miles, so range divided by speed gives hours
  // directly: for the A320, 3000 / 450 is about 6.7 hours.
  double cruise_kt;
  double approach_kt;
  int ceiling_ft;
  double range_nm;
};

// clang-format off
enum ModelId : uint8_t {
  // Each value is the index of its row in kModels: kA319 is 0, kB738 is 8 and kDH8D is 18, so
  // kModels[kB738] is the B738 row. The compiler does not compare the two lists. Add, move or
  // remove a type at the same place in both, or operators would fly with another type's figures.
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
  // Holds the hyphen where there is one, so the letters follow directly. It cannot be derived from
  // country: ITY is listed under Italy but has "EI-".
  const char* reg_prefix;
  // Goes with the prefix length: "G-" with 4 letters and "EI-" with 3 both make six characters, as
  // does each hyphenated prefix in the table.
  int reg_letters;       // after the prefix; 0 for the N-number form
  bool callsign_letter;  // may end its flight numbers with a letter
  // A repeated entry raises that type's share under an even pick: RYR lists kB738 twice, so it
  // would get two picks in three. Fill all three places, because a shorter list still compiles and
  // the rest become 0, which is kA319.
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

}  // namespace feedprobe::sim

#endif  // FEEDPROBE_SUPPORT_SIM_WORLD_H_

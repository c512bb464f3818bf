// The fields of an aircraft (VRSAircraft, feedprobe/vrs/message.h), each
// listed once, as one row of an X-macro table: its member's type, its name,
// which is also the key the feed sends, and what it holds. The record's
// members, its Field enum, the library's dispatch and JSON writer and the
// Python module all expand from these rows, so that adding a field is adding
// a row (at the end of FEEDPROBE_VRS_AIRCRAFT_FIELDS_TAIL).
//
// A row is X(type, name, doc): type is one of std::string, double, int64_t
// and bool (the four kinds the decoder parses: a JSON string, a number, an
// integer, true or false); name is the member's and the key's, ASCII letters
// only, at most 7 of them, and unlike every other key (and "acList") also
// ignoring case, since keys match whatever their case; doc is a string
// literal, a phrase without the type ("altitude in feet"). At most 32 rows
// (the set of fields a line set is one 32-bit word). The rows are in the
// record's order, which is the order of the members, of the Field enum and
// of the keys the JSON writer writes. The build names a row that breaks a
// rule.
#ifndef FEEDPROBE_VRS_AIRCRAFT_FIELDS_H_
#define FEEDPROBE_VRS_AIRCRAFT_FIELDS_H_

#include "feedprobe/export.h"

/// \file
/// The table of VRSAircraft's fields, one X(type, name, doc) row each.

/// The fields before VRSAircraft::set_fields in the record's layout, which
/// keeps the record's size: set_fields lies in what was the padding after
/// the four flags. Rows X(type, name, doc), in order.
#define FEEDPROBE_VRS_AIRCRAFT_FIELDS_HEAD(X)                                \
  X(std::string, Icao, "hexadecimal address, possibly with a leading \"~\"") \
  X(double, Lat, "latitude in degrees")                                      \
  X(double, Long, "longitude in degrees")                                    \
  X(int64_t, Alt, "altitude in feet")                                        \
  X(int64_t, GAlt, "a second altitude in feet, used where Alt is 0")         \
  X(double, Spd, "speed in knots")                                           \
  X(double, Trak, "track in degrees")                                        \
  X(int64_t, Vsi, "vertical rate in feet per minute")                        \
  X(std::string, Sqk, "transponder code (squawk), as sent")                  \
  X(std::string, Call, "callsign")                                           \
  X(bool, Gnd, "on the ground")                                              \
  X(int64_t, TAlt, "target altitude in feet")                                \
  X(bool, Mlat, "position from multilateration")                             \
  X(bool, Tisb, "position from TIS-B")                                       \
  X(bool, Sat, "position from satellite")

/// The fields after VRSAircraft::set_fields, in order; a new field is a row
/// at the end of this list.
#define FEEDPROBE_VRS_AIRCRAFT_FIELDS_TAIL(X)                  \
  X(std::string, Reg, "registration")                          \
  X(std::string, Type, "aircraft type designator")             \
  X(std::string, Mdl, "aircraft model")                        \
  X(std::string, Op, "operator")                               \
  X(std::string, From, "airport of departure")                 \
  X(std::string, To, "airport of destination")                 \
  X(int64_t, PosTime,                                          \
    "time of the position, milliseconds since the Unix epoch") \
  FEEDPROBE_VRS_SCRATCH_FIELD_ROW_(X)

#ifdef FEEDPROBE_SCRATCH_FIELD
/// A test build's field (the CMake option FEEDPROBE_SCRATCH_FIELD, never in
/// a release), which shows that one row reaches every part that goes over the
/// fields; no row in any other build.
#define FEEDPROBE_VRS_SCRATCH_FIELD_ROW_(X) \
  X(int64_t, Sig, "a test build's scratch field")
#else
/// No row: the scratch field is a test build's only
/// (FEEDPROBE_SCRATCH_FIELD).
#define FEEDPROBE_VRS_SCRATCH_FIELD_ROW_(X)
#endif

/// Every field of VRSAircraft, in the record's order: X(type, name, doc) once
/// per field.
#define FEEDPROBE_VRS_AIRCRAFT_FIELDS(X) \
  FEEDPROBE_VRS_AIRCRAFT_FIELDS_HEAD(X) FEEDPROBE_VRS_AIRCRAFT_FIELDS_TAIL(X)

#endif  // FEEDPROBE_VRS_AIRCRAFT_FIELDS_H_

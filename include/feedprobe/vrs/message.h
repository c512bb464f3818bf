// The record model of a VRS feed line: VRSMessage, one decoded line, and
// VRSAircraft, one entry of its "acList".
//
// Fields bear the feed's own key names. A field the document does not set
// holds its zero value (empty text, 0, false, an empty list). The records are
// plain values: nothing validates ranges or ties fields to each other. A
// message is created by the decoder, owned by whoever holds it, and not
// changed after decoding.
#ifndef FEEDPROBE_VRS_MESSAGE_H_
#define FEEDPROBE_VRS_MESSAGE_H_

#include "feedprobe/export.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "feedprobe/error.h"

namespace feedprobe::vrs {

/// One entry of a message's "acList": the 22 fields of an aircraft, each
/// named after its key, in the order that AppendJSON writes them.
///
/// Every member has a default initialiser, so that designated initialisers
/// (`VRSAircraft{.Icao = "4CA2B1", .Alt = 3000}`) may leave any out.
struct FEEDPROBE_EXPORT VRSAircraft {
  std::string Icao = {};  ///< hexadecimal address, possibly with a leading "~"
  double Lat = 0;         ///< degrees
  double Long = 0;        ///< degrees
  int64_t Alt = 0;        ///< feet
  int64_t GAlt = 0;       ///< feet, used where Alt is 0
  double Spd = 0;         ///< knots
  double Trak = 0;        ///< degrees
  int64_t Vsi = 0;        ///< feet per minute
  std::string Sqk = {};   ///< transponder code (squawk), as sent
  std::string Call = {};  ///< callsign
  bool Gnd = false;       ///< on the ground
  int64_t TAlt = 0;       ///< target altitude in feet
  bool Mlat = false;      ///< position from multilateration
  bool Tisb = false;      ///< position from TIS-B
  bool Sat = false;       ///< position from satellite
  std::string Reg = {};   ///< registration
  std::string Type = {};  ///< aircraft type designator
  std::string Mdl = {};   ///< aircraft model
  std::string Op = {};    ///< operator
  std::string From = {};  ///< airport of departure
  std::string To = {};    ///< airport of destination
  int64_t PosTime = 0;    ///< milliseconds since the Unix epoch

  /// The 24-bit address in Icao, one leading "~" dropped: one or more
  /// hexadecimal digits (either case, leading zeros allowed) with a value of
  /// at most 0xFFFFFF. Otherwise 0 and "invalid ICAO address: " followed by
  /// Icao.
  feedprobe::Result<uint32_t> GetICAO24() const;

  /// Lat or Long is not 0 (negative zero counts as 0).
  bool HasPosition() const { return Lat != 0 || Long != 0; }
  /// Alt or GAlt is not 0.
  bool HasAltitude() const { return Alt != 0 || GAlt != 0; }
  /// Alt when it is not 0, else GAlt.
  int64_t GetAltitude() const { return Alt != 0 ? Alt : GAlt; }
  /// "MLAT", "TIS-B", "Satellite" or "ADS-B", the flags tested in that order.
  std::string_view GetPositionSource() const;

  /// Gnd: whether the aircraft is on the ground.
  bool IsOnGround() const { return Gnd; }
  /// PosTime as a point in time.
  std::chrono::system_clock::time_point GetTimestamp() const;
  /// Vsi, the vertical rate in feet per minute.
  int64_t GetVerticalRate() const { return Vsi; }

  friend bool operator==(const VRSAircraft&, const VRSAircraft&) = default;
};

/// One decoded feed line: its aircraft. Compared member by member.
struct VRSMessage {
  std::vector<VRSAircraft> AcList;  ///< key "acList", in document order

  friend bool operator==(const VRSMessage&, const VRSMessage&) = default;
};

/// The memory msg holds: the record itself, the capacity of its list and the
/// heap buffers of its texts. Unlike a count of values it includes what a
/// replaced or emptied value left behind, so it is the measure to budget
/// queued messages by.
FEEDPROBE_EXPORT size_t HeldBytes(const VRSMessage& msg);

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_VRS_MESSAGE_H_

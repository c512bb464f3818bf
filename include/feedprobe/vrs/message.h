// The record model of a VRS feed line: VRSMessage, one decoded line, and
// VRSAircraft, one entry of its "acList".
//
// Fields bear the feed's own key names. A field the document does not set
// holds its zero value (empty text, 0, false, an empty list). The records are
// plain values: nothing validates ranges or ties fields to each other. A
// message is created by the decoder, owned by whoever holds it, and not
// changed after decoding.
//
// A feed line reports what changed, so beside its values each aircraft
// records which of its fields the line set (VRSAircraft::set_fields): a
// field left out, or null, keeps its zero value and is not set; a field set
// to zero is. Presence is an addition beside the values, never a change to
// them: the values, operator== and every derived view (HasPosition,
// GetAltitude, ...) read the fields alone.
#ifndef FEEDPROBE_VRS_MESSAGE_H_
#define FEEDPROBE_VRS_MESSAGE_H_

#include "feedprobe/export.h"

#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feedprobe/error.h"
#include "feedprobe/vrs/aircraft_fields.h"

namespace feedprobe::vrs {

/// One entry of a message's "acList": the fields of an aircraft (the rows
/// of FEEDPROBE_VRS_AIRCRAFT_FIELDS, feedprobe/vrs/aircraft_fields.h), each
/// named after its key, in the order that AppendJSON writes them.
///
/// Every member has a default initialiser, so that designated initialisers
/// (`VRSAircraft{.Icao = "4CA2B1", .Alt = 3000}`) may leave any out; such a
/// record has no field set until the caller marks them (MarkSet).
struct VRSAircraft {
  /// The fields, in the record's order (the order of the members below
  /// and of AppendJSON's keys), one per row of
  /// FEEDPROBE_VRS_AIRCRAFT_FIELDS: k followed by the member's name (kIcao
  /// for Icao). FieldKey gives each its key.
  enum Field : uint8_t {
#define FEEDPROBE_VRS_FIELD_ENUM_(type, name, doc) \
  k##name, /**< the field name */
    FEEDPROBE_VRS_AIRCRAFT_FIELDS(FEEDPROBE_VRS_FIELD_ENUM_)
#undef FEEDPROBE_VRS_FIELD_ENUM_
  };
  /// The number of fields: the Field values are 0 to kFieldCount - 1.
  static constexpr size_t kFieldCount =
#define FEEDPROBE_VRS_FIELD_ONE_(type, name, doc) 0,
      std::initializer_list<int>{
          FEEDPROBE_VRS_AIRCRAFT_FIELDS(FEEDPROBE_VRS_FIELD_ONE_)}
          .size();
#undef FEEDPROBE_VRS_FIELD_ONE_
  static_assert(kFieldCount <= 32, "a FieldSet holds at most 32 fields");

  /// A set of fields, a plain value: bit i of bits() stands for Field i.
  class FieldSet {
   public:
    /// The empty set.
    constexpr FieldSet() = default;
    /// The fields whose bits are set in bits; bits above kFieldCount - 1 are
    /// dropped.
    static constexpr FieldSet FromBits(uint32_t bits) {
      FieldSet s;
      s.bits_ = bits & kAllBits;
      return s;
    }
    /// Every field.
    static constexpr FieldSet All() { return FromBits(kAllBits); }

    /// Whether f is in the set.
    constexpr bool contains(Field f) const { return ((bits_ >> f) & 1) != 0; }
    /// The number of fields in the set.
    constexpr size_t size() const {
      return static_cast<size_t>(std::popcount(bits_));
    }
    /// Whether no field is in the set.
    constexpr bool empty() const { return bits_ == 0; }
    /// Bit i stands for Field i.
    constexpr uint32_t bits() const { return bits_; }

    /// Adds f.
    constexpr void insert(Field f) { bits_ |= uint32_t{1} << f; }
    /// Takes f out.
    constexpr void erase(Field f) { bits_ &= ~(uint32_t{1} << f); }
    /// Takes every field out.
    constexpr void clear() { bits_ = 0; }
    /// Adds the fields of other.
    constexpr FieldSet& operator|=(FieldSet other) {
      bits_ |= other.bits_;
      return *this;
    }

    friend constexpr bool operator==(FieldSet, FieldSet) = default;

   private:
    static constexpr uint32_t kAllBits = (uint32_t{1} << kFieldCount) - 1;
    uint32_t bits_ = 0;
  };

  // The members, each with its zero value as default initialiser and named
  // after its key, from the rows of the table. Not formatted: clang-format
  // would break the doc comment that the API reference takes from each.
  // clang-format off
#define FEEDPROBE_VRS_FIELD_MEMBER_(type, name, doc) type name = {}; /**< doc */
  // clang-format on
  FEEDPROBE_VRS_AIRCRAFT_FIELDS_HEAD(FEEDPROBE_VRS_FIELD_MEMBER_)
  /// The fields that the decoded line set: a member with a value other than
  /// null (null after a value leaves the field set). Kept here, in what was
  /// the padding after the flags, so that the record keeps its size (376
  /// bytes on x86-64), which the budgets count per entry.
  FieldSet set_fields = {};
  FEEDPROBE_VRS_AIRCRAFT_FIELDS_TAIL(FEEDPROBE_VRS_FIELD_MEMBER_)
#undef FEEDPROBE_VRS_FIELD_MEMBER_

  /// The 24-bit address in Icao, one leading "~" dropped: one or more
  /// hexadecimal digits (either case, leading zeros allowed) with a value of
  /// at most 0xFFFFFF. Otherwise 0 and "invalid ICAO address: " followed by
  /// Icao.
  FEEDPROBE_EXPORT feedprobe::Result<uint32_t> GetICAO24() const;

  /// Lat or Long is not 0 (negative zero counts as 0).
  bool HasPosition() const { return Lat != 0 || Long != 0; }
  /// Alt or GAlt is not 0.
  bool HasAltitude() const { return Alt != 0 || GAlt != 0; }
  /// Alt when it is not 0, else GAlt.
  int64_t GetAltitude() const { return Alt != 0 ? Alt : GAlt; }
  /// "MLAT", "TIS-B", "Satellite" or "ADS-B", the flags tested in that order.
  FEEDPROBE_EXPORT std::string_view GetPositionSource() const;

  /// Gnd: whether the aircraft is on the ground.
  bool IsOnGround() const { return Gnd; }
  /// PosTime as a point in time.
  FEEDPROBE_EXPORT std::chrono::system_clock::time_point GetTimestamp() const;
  /// Vsi, the vertical rate in feet per minute.
  int64_t GetVerticalRate() const { return Vsi; }

  /// Whether the line set field f.
  bool IsSet(Field f) const { return set_fields.contains(f); }
  /// Marks field f set, for callers that build records themselves.
  void MarkSet(Field f) { set_fields.insert(f); }

  /// The key of field f as the feed spells it and AppendJSON writes it
  /// ("Alt" for kAlt); empty for a value that is no Field.
  FEEDPROBE_EXPORT static std::string_view FieldKey(Field f);
  /// The field whose key is key, matched exactly ("Alt", not "alt"), or
  /// nothing.
  FEEDPROBE_EXPORT static std::optional<Field> FieldFromKey(
      std::string_view key);

  /// Compares the fields, as the values they hold, and not set_fields:
  /// a record built with designated initialisers equals the decoded one of
  /// the same values. Compare set_fields too where presence matters.
  FEEDPROBE_EXPORT bool operator==(const VRSAircraft& other) const;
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

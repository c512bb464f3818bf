/*
 * Answers questions about one decoded aircraft and measures what a whole message holds in memory.
 * Address, source and time are worked out from the stored members on each call. Key lookup and
 * equality go through the table of fields instead, where a field's enum value is also its index,
 * so the two orders must agree.
 */
#include "feedprobe/vrs/message.h"

#include "src/vrs/fields.h"

namespace feedprobe::vrs {

feedprobe::Result<uint32_t> VRSAircraft::GetICAO24() const {
  std::string_view s = Icao;
  if (!s.empty() && s.front() == '~') s.remove_prefix(1);
  uint32_t value = 0;
  // An empty text or a lone "~" gives the loop nothing to reject, so it has to fail here.
  bool ok = !s.empty();
  for (char c : s) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      ok = false;
      break;
    }
    value = value * 16 + digit;
    // Testing after each digit keeps value small enough that the next value * 16 cannot overflow.
    // The limit is on the value, not the length: "0004CA2D1" passes, "1000000" fails at its
    // seventh digit.
    if (value > 0xFFFFFF) {
      ok = false;
      break;
    }
  }
  if (!ok) return {0, feedprobe::Error::New("invalid ICAO address: " + Icao)};
  return {value, feedprobe::Error()};
}

std::string_view VRSAircraft::GetPositionSource() const {
  if (Mlat) return "MLAT";
  if (Tisb) return "TIS-B";
  if (Sat) return "Satellite";
  return "ADS-B";
}

std::chrono::system_clock::time_point VRSAircraft::GetTimestamp() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::milliseconds(PosTime)));
}

std::string_view VRSAircraft::FieldKey(Field f) {
  const auto i = static_cast<size_t>(f);
  return i < kAircraftFieldCount ? kAircraftFields[i].key : std::string_view();
}

std::optional<VRSAircraft::Field> VRSAircraft::FieldFromKey(
    std::string_view key) {
  for (size_t i = 0; i < kAircraftFieldCount; ++i) {
    if (kAircraftFields[i].key == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

bool VRSAircraft::operator==(const VRSAircraft& other) const {
  bool same = true;
  ForEachField([&](auto i) {
    // The index is part of i's type, so f is a constant and only the branch for its kind is
    // compiled. A NaN makes a record unequal even to its own copy.
    constexpr AircraftField f = kAircraftFields[i];
    if constexpr (f.kind == FieldKind::kText) {
      same = same && this->*f.text == other.*f.text;
    } else if constexpr (f.kind == FieldKind::kFloat) {
      same = same && this->*f.real == other.*f.real;
    } else if constexpr (f.kind == FieldKind::kInt) {
      same = same && this->*f.integer == other.*f.integer;
    } else {
      same = same && this->*f.flag == other.*f.flag;
    }
  });
  return same;
}

namespace {

// A string's heap buffer, if its text does not fit the inline one.
size_t HeapBytes(const std::string& s) {
  static const size_t kInline = std::string().capacity();
  return s.capacity() > kInline ? s.capacity() + 1 : 0;
}

}  // namespace

size_t HeldBytes(const VRSMessage& msg) {
  // Capacity rather than size, because a cleared list keeps its storage.
  size_t n = sizeof msg + msg.AcList.capacity() * sizeof(VRSAircraft);
  for (const VRSAircraft& a : msg.AcList) {
    ForEachText(a, [&](const std::string& s) { n += HeapBytes(s); });
  }
  return n;
}

}  // namespace feedprobe::vrs

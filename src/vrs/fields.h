// The fields of VRSAircraft as the library goes over them: the feed key that
// selects each, its kind and its member, expanded from the public table
// (feedprobe/vrs/aircraft_fields.h). Everything that goes over the fields
// (the decoder's dispatch and its reset of reused entries, DecodedSize,
// HeldBytes, the JSON writer, the benchmark's other decoders, the tests)
// derives from this array, so that adding a field is one row of that table.
//
// Keys: the decoder matches them exactly or under simple case folding
// (key_match.h); all are ASCII letters, at most kMaxKeyLen of them.
#ifndef FEEDPROBE_SRC_VRS_FIELDS_H_
#define FEEDPROBE_SRC_VRS_FIELDS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "feedprobe/vrs/aircraft_fields.h"
#include "feedprobe/vrs/message.h"

namespace feedprobe::vrs {

enum class FieldKind : uint8_t { kText, kFloat, kInt, kFlag };

// One field. Only the member pointer of its kind is set.
struct AircraftField {
  std::string_view key;
  FieldKind kind;
  std::string VRSAircraft::*text = nullptr;
  double VRSAircraft::*real = nullptr;
  int64_t VRSAircraft::*integer = nullptr;
  bool VRSAircraft::*flag = nullptr;

  constexpr AircraftField(std::string_view k, std::string VRSAircraft::*m)
      : key(k), kind(FieldKind::kText), text(m) {}
  constexpr AircraftField(std::string_view k, double VRSAircraft::*m)
      : key(k), kind(FieldKind::kFloat), real(m) {}
  constexpr AircraftField(std::string_view k, int64_t VRSAircraft::*m)
      : key(k), kind(FieldKind::kInt), integer(m) {}
  constexpr AircraftField(std::string_view k, bool VRSAircraft::*m)
      : key(k), kind(FieldKind::kFlag), flag(m) {}
};

// What a row of the table must be, checked row by row so that the build
// names the field: a type the decoder parses, and a key the key matcher
// holds (key_match.h: ASCII letters, at most 7, in one word with the
// length).
constexpr bool IsShortLetters(std::string_view key) {
  if (key.empty() || key.size() > 7) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}
#define FP_CHECK_ROW(type, name, doc)                                      \
  static_assert(                                                           \
      std::is_same_v<type, std::string> || std::is_same_v<type, double> || \
          std::is_same_v<type, int64_t> || std::is_same_v<type, bool>,     \
      "aircraft field " #name                                              \
      ": its type must be std::string, double, int64_t or bool");          \
  static_assert(IsShortLetters(#name),                                     \
                "aircraft field " #name                                    \
                ": its name, the feed key, must be 1 to 7 ASCII letters");
FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_CHECK_ROW)
#undef FP_CHECK_ROW

// In the record's order, which is also the order AppendJSON writes: a row
// of the public table (feedprobe/vrs/aircraft_fields.h) each, so that row i
// is the field VRSAircraft::Field i.
inline constexpr AircraftField kAircraftFields[] = {
#define FP_AIRCRAFT_FIELD(type, name, doc) {#name, &VRSAircraft::name},
    FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_AIRCRAFT_FIELD)
#undef FP_AIRCRAFT_FIELD
};
inline constexpr size_t kAircraftFieldCount = std::size(kAircraftFields);
static_assert(VRSAircraft::kFieldCount == kAircraftFieldCount);

// Keys match whatever their case (key_match.h), so no two may be equal
// ignoring it, nor one equal to the message's "acList".
constexpr bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}
constexpr bool MatchesAlone(std::string_view key) {
  size_t n = 0;
  for (const AircraftField& f : kAircraftFields) {
    n += EqualIgnoringCase(f.key, key) ? 1 : 0;
  }
  return n == 1 && !EqualIgnoringCase(key, "acList");
}
#define FP_CHECK_KEY(type, name, doc)                               \
  static_assert(MatchesAlone(#name),                                \
                "aircraft field " #name                             \
                ": its key is another's (or acList) but for case, " \
                "and keys match whatever their case");
FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_CHECK_KEY)
#undef FP_CHECK_KEY

// What a key selects: the index of an aircraft field, or the message's own
// key "acList", or nothing. The values below kAcList are the indexes, and
// those of the public VRSAircraft::Field, which names the fields alone.
enum class Field : uint8_t {
  kAcList = kAircraftFieldCount,
  kUnknown,
};
static_assert(kAircraftFieldCount < 255);

constexpr size_t Index(Field f) { return static_cast<size_t>(f); }
constexpr bool IsAircraftField(Field f) {
  return Index(f) < kAircraftFieldCount;
}
constexpr const AircraftField& FieldOf(Field f) {
  return kAircraftFields[Index(f)];
}

// The key of f, which is an aircraft field or kAcList.
constexpr std::string_view KeyOf(Field f) {
  return f == Field::kAcList ? "acList" : FieldOf(f).key;
}

// Every key: the aircraft fields' and "acList".
inline constexpr size_t kKeyCount = kAircraftFieldCount + 1;

// The longest key, in bytes.
inline constexpr size_t kMaxKeyLen = [] {
  size_t n = 0;
  for (size_t i = 0; i < kKeyCount; ++i) {
    n = std::max(n, KeyOf(static_cast<Field>(i)).size());
  }
  return n;
}();

// Calls fn once for each field, in order, with the field's index as a
// constant (std::integral_constant<size_t, I>), so that fn can choose by
// kind with `if constexpr` and reach the member at no cost:
//
//   ForEachField([&](auto i) {
//     constexpr AircraftField f = kAircraftFields[i];
//     if constexpr (f.kind == FieldKind::kText) n += (a.*f.text).size();
//   });
template <typename Fn>
constexpr void ForEachField(Fn&& fn) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (fn(std::integral_constant<size_t, I>()), ...);
  }
  (std::make_index_sequence<kAircraftFieldCount>());
}

// Calls fn(s) with each text field of a, in order.
template <typename Aircraft, typename Fn>
requires std::is_same_v<std::remove_const_t<Aircraft>, VRSAircraft>
constexpr void ForEachText(Aircraft& a, Fn&& fn) {
  ForEachField([&](auto i) {
    constexpr AircraftField f = kAircraftFields[i];
    if constexpr (f.kind == FieldKind::kText) fn(a.*f.text);
  });
}

// The bytes of a's texts.
inline size_t TextBytes(const VRSAircraft& a) {
  size_t n = 0;
  ForEachText(a, [&](const std::string& s) { n += s.size(); });
  return n;
}

// Sets every field of *a to its zero value, none set; the texts keep their
// capacity.
inline void ResetAircraft(VRSAircraft* a) {
  a->set_fields.clear();
  ForEachField([&](auto i) {
    constexpr AircraftField f = kAircraftFields[i];
    if constexpr (f.kind == FieldKind::kText) {
      (a->*f.text).clear();
    } else if constexpr (f.kind == FieldKind::kFloat) {
      a->*f.real = 0;
    } else if constexpr (f.kind == FieldKind::kInt) {
      a->*f.integer = 0;
    } else {
      a->*f.flag = false;
    }
  });
}

// The same values and the same fields set, in the same entries.
inline bool SameWithPresence(const VRSMessage& a, const VRSMessage& b) {
  if (!(a == b)) return false;
  for (size_t i = 0; i < a.AcList.size(); ++i) {
    if (a.AcList[i].set_fields != b.AcList[i].set_fields) return false;
  }
  return true;
}

// The bytes of key, each with bit 0x20 set (ASCII letters lower-cased),
// packed into a word, byte i in bits 8i to 8i+7. The keys are letters only,
// and setting 0x20 on a byte that is no letter never makes a letter, so
// equal words of equal length mean keys equal up to ASCII case.
constexpr uint64_t FoldedWord(std::string_view key) {
  uint64_t w = 0;
  for (size_t i = 0; i < key.size() && i < 8; ++i) {
    w |= uint64_t{static_cast<unsigned char>(key[i]) | 0x20u} << (8 * i);
  }
  return w;
}

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_SRC_VRS_FIELDS_H_

// The members of an aircraft for the decoder (decoder.h): a member's key
// (its field) and the class of its value to the parser of the field's kind
// or to the skipper of the value, through one table; the presence marks
// (VRSAircraft::set_fields) that a value sets; and what a member sets when
// taken whole from a guess (guess.h).
#ifndef FEEDPROBE_SRC_VRS_DECODER_AIRCRAFT_H_
#define FEEDPROBE_SRC_VRS_DECODER_AIRCRAFT_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "feedprobe/vrs/message.h"
#include "src/vrs/decoder_values.h"
#include "src/vrs/fields.h"
#include "src/vrs/guesses.h"
#include "src/vrs/scan.h"
#include "src/vrs/skip.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
// Internal linkage: see scan.h.
namespace {

// Nesting depths of the containers that the schema-directed parsers handle
// themselves; everything deeper is skipped with an explicit stack.
inline constexpr int kMessageDepth = 1;
inline constexpr int kAircraftDepth = 3;
static_assert(kMaxNesting >= kAircraftDepth);

// What a scalar value that starts with c sets when its field is none of
// the record's: nothing; empty for a container.
inline std::optional<Effect> SetsNothing(char c) {
  if (c == '[' || c == '{') return std::nullopt;
  return Effect::kNothing;
}

// After a member of a decoded into a, with v at its value: what it set,
// for a guess of the whole member; texts and containers are never taken
// whole.
inline std::optional<Effect> AircraftEffects(const VRSAircraft& a, Field field,
                                             const char* v, uint64_t* bits) {
  if (*v == 'n') return Effect::kNothing;  // null leaves the field
  if (!IsAircraftField(field)) return SetsNothing(*v);
  const AircraftField& f = FieldOf(field);
  switch (f.kind) {
    case FieldKind::kText:
      break;
    case FieldKind::kFloat:
      *bits = std::bit_cast<uint64_t>(a.*f.real);
      return Effect::kFloat;
    case FieldKind::kInt:
      *bits = static_cast<uint64_t>(a.*f.integer);
      return Effect::kInt;
    case FieldKind::kFlag:
      *bits = a.*f.flag;
      return Effect::kFlag;
  }
  return std::nullopt;
}
// A member taken whole from its guess g: its value, and its field
// marked as set as a decoded value marks it.
inline void SetGuessed(const KeyGuess& g, VRSAircraft* a) {
  if (g.sets == Effect::kNothing) return;  // null, or no field
  a->set_fields |=
      VRSAircraft::FieldSet::FromBits(uint32_t{1} << Index(g.field));
  const AircraftField& f = FieldOf(g.field);
  switch (g.sets) {
    case Effect::kNothing:
      break;
    case Effect::kFlag:
      a->*f.flag = g.value != 0;
      break;
    case Effect::kInt:
      a->*f.integer = static_cast<int64_t>(g.value);
      break;
    case Effect::kFloat:
      a->*f.real = std::bit_cast<double>(g.value);
      break;
  }
}

class AircraftValues : public FieldValues {
 protected:
  using FieldValues::FieldValues;

  template <size_t I>
  static const char* ParseFieldAt(AircraftValues* d, const char* v,
                                  VRSAircraft* a) {
    constexpr AircraftField f = kAircraftFields[I];
    constexpr auto field = static_cast<Field>(I);
    if constexpr (f.kind == FieldKind::kText) {
      return d->ParseText(v, &(a->*f.text), field);
    } else if constexpr (f.kind == FieldKind::kFloat) {
      return d->ParseFloat(v, &(a->*f.real), field);
    } else if constexpr (f.kind == FieldKind::kInt) {
      return d->ParseInt(v, &(a->*f.integer), field);
    } else {
      return d->ParseFlag(v, &(a->*f.flag), field);
    }
  }

  // The parser of entry I of the table below: the parser of field I / 4
  // if the aircraft has that field, else the skipper of values of class
  // I % 4 (for "acList" and the keys no field takes).
  template <size_t I>
  static const char* ParseMemberAt(AircraftValues* d, const char* v,
                                   VRSAircraft* a) {
    constexpr size_t field = I / kValueClasses;
    constexpr auto value = static_cast<ValueClass>(I % kValueClasses);
    if constexpr (field < kAircraftFieldCount) {
      // The field is set by any value it takes but null. A string or a
      // number is either taken or fails the line (after which what *a holds
      // does not count), and so is a container; of the other values a flag
      // takes true and false, the other kinds only null. Marked before the
      // parse, which then stays a tail call.
      if constexpr (value == ValueClass::kString ||
                    value == ValueClass::kNumber) {
        a->set_fields.insert(static_cast<VRSAircraft::Field>(field));
      } else if constexpr (value == ValueClass::kOther &&
                           kAircraftFields[field].kind == FieldKind::kFlag) {
        a->set_fields |= VRSAircraft::FieldSet::FromBits(
            uint32_t{At(v, d->end_) != 'n'} << field);
      }
      return ParseFieldAt<field>(d, v, a);
    } else if constexpr (value == ValueClass::kString) {
      return SkipString(v + 1, d->end_, &d->fault_);
    } else if constexpr (value == ValueClass::kNumber) {
      return d->skip_.Number(v);
    } else if constexpr (value == ValueClass::kContainer) {
      return d->skip_.Value(v, kAircraftDepth);
    } else {
      return d->skip_.Scalar(v);
    }
  }

  // With v at the value of an aircraft's member that selects field: decodes
  // it into *a, or passes over it. One jump through a table made from the
  // fields, each member's offset a constant in its entry; a member that no
  // field takes goes straight to the skipper of its value's class. Keys
  // come in any order, so whatever a branch would guess here (known or
  // unknown, which field, what value) would be a coin toss.
  // With value the class of the value at v, when the caller knows it.
  const char* ParseAircraftMember(const char* v, Field field, ValueClass value,
                                  VRSAircraft* a) {
    constexpr size_t kEntries = (Index(Field::kUnknown) + 1) * kValueClasses;
    static constexpr auto kParsers =
        []<size_t... I>(std::index_sequence<I...>) {
      return std::array{&ParseMemberAt<I>...};
    }
    (std::make_index_sequence<kEntries>());
    return kParsers[Index(field) * kValueClasses + static_cast<size_t>(value)](
        this, v, a);
  }
  const char* ParseAircraftMember(const char* v, Field field, VRSAircraft* a) {
    return ParseAircraftMember(v, field, ClassOf(v, end_), a);
  }
};

}  // namespace
FP_DECODER_PART(DecoderAircraft);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_DECODER_AIRCRAFT_H_
FP_DECODER_PART_CHECK(DecoderAircraft);

// The feed keys that select record fields, shared by the decoder and by the
// benchmark's other decoders: one list, one order, one folding.
#ifndef FEEDPROBE_SRC_VRS_KEYS_H_
#define FEEDPROBE_SRC_VRS_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "feedprobe/vrs/message.h"

namespace feedprobe::vrs::keys {

// The fields that a key can select, in the order of the record, then the
// message's own key, then kUnknown for any other key.
enum Field : uint8_t {
  kIcao,
  kLat,
  kLong,
  kAlt,
  kGAlt,
  kSpd,
  kTrak,
  kVsi,
  kSqk,
  kCall,
  kGnd,
  kTAlt,
  kMlat,
  kTisb,
  kSat,
  kReg,
  kType,
  kMdl,
  kOp,
  kFrom,
  kTo,
  kPosTime,
  kAcList,
  kUnknown,
};

inline constexpr std::string_view kKeys[] = {
    "Icao", "Lat",  "Long", "Alt",  "GAlt", "Spd",     "Trak",  "Vsi",
    "Sqk",  "Call", "Gnd",  "TAlt", "Mlat", "Tisb",    "Sat",   "Reg",
    "Type", "Mdl",  "Op",   "From", "To",   "PosTime", "acList"};
static_assert(std::size(kKeys) == kUnknown);

// The longest key, in bytes (all keys are ASCII letters).
inline constexpr size_t kMaxKeyLen = 7;

// The bytes of key, each with bit 0x20 set (ASCII letters lower-cased),
// packed into a word, byte i in bits 8i to 8i+7. The keys are letters only,
// and setting 0x20 on a byte that is no letter never makes a letter, so
// equal words of equal length mean keys equal up to ASCII case.
constexpr uint64_t FoldedWord(std::string_view key) {
  uint64_t w = 0;
  for (size_t i = 0; i < key.size(); ++i) {
    w |= uint64_t{static_cast<unsigned char>(key[i]) | 0x20u} << (8 * i);
  }
  return w;
}

// The text, float, integer and flag fields of an aircraft by field; null
// for a field of another kind.
inline std::string* TextField(VRSAircraft* a, Field f) {
  switch (f) {
    case kIcao:
      return &a->Icao;
    case kSqk:
      return &a->Sqk;
    case kCall:
      return &a->Call;
    case kReg:
      return &a->Reg;
    case kType:
      return &a->Type;
    case kMdl:
      return &a->Mdl;
    case kOp:
      return &a->Op;
    case kFrom:
      return &a->From;
    case kTo:
      return &a->To;
    default:
      return nullptr;
  }
}

inline double* FloatField(VRSAircraft* a, Field f) {
  switch (f) {
    case kLat:
      return &a->Lat;
    case kLong:
      return &a->Long;
    case kSpd:
      return &a->Spd;
    case kTrak:
      return &a->Trak;
    default:
      return nullptr;
  }
}

inline int64_t* IntField(VRSAircraft* a, Field f) {
  switch (f) {
    case kAlt:
      return &a->Alt;
    case kGAlt:
      return &a->GAlt;
    case kVsi:
      return &a->Vsi;
    case kTAlt:
      return &a->TAlt;
    case kPosTime:
      return &a->PosTime;
    default:
      return nullptr;
  }
}

inline bool* FlagField(VRSAircraft* a, Field f) {
  switch (f) {
    case kGnd:
      return &a->Gnd;
    case kMlat:
      return &a->Mlat;
    case kTisb:
      return &a->Tisb;
    case kSat:
      return &a->Sat;
    default:
      return nullptr;
  }
}

}  // namespace feedprobe::vrs::keys

#endif  // FEEDPROBE_SRC_VRS_KEYS_H_

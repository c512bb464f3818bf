// The feed keys that select record fields, shared by the decoder and by the
// benchmark's other decoders: one list, one order, one folding.
#ifndef FP_INTERNAL_VRS_KEYS_H_
#define FP_INTERNAL_VRS_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace vrs::keys {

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

}  // namespace vrs::keys

#endif  // FP_INTERNAL_VRS_KEYS_H_

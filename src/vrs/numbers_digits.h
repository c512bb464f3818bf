// Decimal digits to integers for numbers.h: the powers of ten, and a SWAR
// conversion of eight digits at a time from one 64-bit load, with the
// runs of digits found by SIMD masks (simd.h).
//
// Every function reads the bytes its comment says it reads; callers make
// sure they are in the text (the plain paths keep kPlainRoom or
// kDoubleRoom bytes from the number's start, numbers_plain.h).
#ifndef FEEDPROBE_SRC_VRS_NUMBERS_DIGITS_H_
#define FEEDPROBE_SRC_VRS_NUMBERS_DIGITS_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "src/vrs/scan.h"
#include "src/vrs/simd.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
// Internal linkage: see scan.h.
namespace {
namespace numbers {

// 10^i, as a double (exact for every i here: 5^22 < 2^53) and, up to
// 10^19, as an integer.
struct PowerOfTen {
  double exact;
  uint64_t integer;
};
inline constexpr std::array<PowerOfTen, 23> kPowersOfTen = [] {
  std::array<PowerOfTen, 23> t{};
  double d = 1;
  uint64_t u = 1;
  for (size_t i = 0; i < t.size(); ++i, d *= 10) {
    t[i] = {d, i <= 19 ? u : 0};
    if (i < 19) u *= 10;
  }
  return t;
}();

// The value of eight decimal digit values (0 to 9), one a byte, the first
// in the lowest byte: three multiplications instead of eight.
inline uint64_t EightDigits(uint64_t w) {
  w = (w * 10) + (w >> 8);
  return (((w & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
          (((w >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
         32;
}

inline constexpr uint64_t kZeros = 0x3030303030303030;  // eight '0's

// The value of the n (1 to 8) digits at s; 8 bytes are read. The bytes
// past the digits are shifted out, and the missing digits become leading
// zeros; a borrow of the subtraction only runs upwards, into the bytes
// shifted out.
inline uint64_t SmallDigits(const char* s, unsigned n) {
  return EightDigits((LoadWord(s) - kZeros) << (8 * (8 - n)));
}

// The value of the n (1 to 16) digits at s; 16 bytes are read.
[[gnu::always_inline]] inline uint64_t SixteenOrFewer(const char* s,
                                                      unsigned n) {
  if (n <= 8) return SmallDigits(s, n);
  return SmallDigits(s, n - 8) * kPowersOfTen[8].integer +
         SmallDigits(s + n - 8, 8);
}

// The digits of a number with its decimal point after the first n (1 to
// 8) of its 16 to 19 digits, at d: the first 16 digits and the extra (0 to
// 3) that follow, as an integer of 19 digits with zeros for the ones the
// number lacks. No shift of the digits: the ones before the point come
// from one load and the ones after it from another a byte on, merged under
// a mask. Reads 25 bytes.
inline uint64_t NineteenDigits(const char* d, unsigned n, unsigned extra) {
  const uint64_t before = ~uint64_t{0} >> (64 - 8 * n);
  const uint64_t first =
      ((LoadWord(d) & before) | (LoadWord(d + 1) & ~before)) - kZeros;
  const uint64_t second = LoadWord(d + 9) - kZeros;
  // A borrow from the bytes past the number only runs upwards, into the
  // bytes cleared.
  const uint64_t last =
      (LoadWord(d + 17) - kZeros) & ((uint64_t{1} << (8 * extra)) - 1);
  // Its first byte ten times the first digit plus the second.
  const uint64_t pairs = last * 10 + (last >> 8);
  const uint64_t three = (pairs & 0xFF) * 10 + ((last >> 16) & 0xFF);
  return (EightDigits(first) * kPowersOfTen[8].integer + EightDigits(second)) *
             1000 +
         three;
}

// The value of the n digits at d, for n up to 19 (no uint64 wraps); reads
// nothing at or past end.
inline uint64_t Digits(const char* d, size_t n, const char* end) {
  uint64_t v = 0;
  for (; n >= 8; d += 8, n -= 8) {
    v = v * kPowersOfTen[8].integer + EightDigits(LoadWord(d) - kZeros);
  }
  if (n == 0) return v;
  if (end - d >= 8) {
    return v * kPowersOfTen[n].integer +
           SmallDigits(d, static_cast<unsigned>(n));
  }
  for (; n != 0; --n, ++d) v = v * 10 + static_cast<unsigned>(*d - '0');
  return v;
}

// The first byte at or after q that is no digit, or end.
[[gnu::always_inline]] inline const char* SkipDigits(const char* q,
                                                     const char* end) {
  while (end - q >= kSimdBlock) {
    const uint32_t other = ~Simd::DigitMask(q) & 0xFFFF;
    if (other != 0) return q + std::countr_zero(other);
    q += kSimdBlock;
  }
  while (q != end && IsDigit(*q)) ++q;
  return q;
}

}  // namespace numbers
}  // namespace
FP_DECODER_PART(NumbersDigits);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_NUMBERS_DIGITS_H_
FP_DECODER_PART_CHECK(NumbersDigits);

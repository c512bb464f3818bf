// Correct rounding for numbers.h: a decimal m × 10^e, with m below 10^19
// and e within 19, to the nearest double (ties to even), in exact 128-bit
// integer arithmetic where the compiler has it (FP_HAVE_INT128), so that
// the digits of a double printed in full come back as that double without
// std::from_chars. Without 128-bit integers, the callers take their general
// paths.
#ifndef FEEDPROBE_SRC_VRS_NUMBERS_ROUNDING_H_
#define FEEDPROBE_SRC_VRS_NUMBERS_ROUNDING_H_

#include <array>
#include <bit>
#include <cfloat>
#include <cstdint>

#include "src/vrs/numbers_digits.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
// Internal linkage: see scan.h.
namespace {
namespace numbers {

// Whether double arithmetic rounds each operation to a double, so that one
// operation on exact operands gives the correctly rounded result.
inline constexpr bool kExactDoubleArithmetic = FLT_EVAL_METHOD == 0;

#if defined(__SIZEOF_INT128__)
#define FP_HAVE_INT128 1
__extension__ typedef unsigned __int128 U128;  // NOLINT(modernize-use-using)

// 2^n as a double, for n from -1022 to 1023.
inline double PowerOfTwo(int n) {
  return std::bit_cast<double>(static_cast<uint64_t>(1023 + n) << 52);
}

// x × 2^n as a double, for x of 54 to 128 bits, rounded once to 53 bits (to
// nearest, ties to even), where inexact says that x is itself rounded down
// from the true value (a remainder was left); n - 53 + bits of x must be
// within a normal double's exponents.
inline double RoundToDouble(U128 x, bool inexact, int n) {
  const auto high = static_cast<uint64_t>(x >> 64);
  const int bits = high != 0 ? 128 - std::countl_zero(high)
                             : 64 - std::countl_zero(static_cast<uint64_t>(x));
  const int shift = bits - 53;
  auto top = static_cast<uint64_t>(x >> shift);
  const U128 rest = x & ((static_cast<U128>(1) << shift) - 1);
  const U128 half = static_cast<U128>(1) << (shift - 1);
  if (rest > half || (rest == half && (inexact || (top & 1) != 0))) ++top;
  // top is at most 2^53, exact as a double, and so is its scaling.
  return static_cast<double>(top) * PowerOfTwo(n + shift);
}

// Division by a power of ten as multiplication: 10^j (j from 1 to 19)
// shifted up to its top bit, that shift, and the reciprocal of the
// shifted divisor, floor((2^128 - 1) / divisor) - 2^64, with which the
// division of a 128-bit number by an invariant 64-bit one of Möller and
// Granlund ("Improved division by invariant integers", 2011) gives the
// exact quotient and remainder from two multiplications, where a hardware
// division takes tens of cycles.
struct TenDivisor {
  uint64_t normalized;
  uint64_t reciprocal;
  int shift;
};
inline constexpr std::array<TenDivisor, 20> kTenDivisors = [] {
  std::array<TenDivisor, 20> t{};
  for (size_t j = 1; j < t.size(); ++j) {
    const int shift = std::countl_zero(kPowersOfTen[j].integer);
    const uint64_t normalized = kPowersOfTen[j].integer << shift;
    // The quotient is in [2^64, 2^65): the cast drops the 2^64.
    t[j] = {normalized, static_cast<uint64_t>(~U128{0} / normalized), shift};
  }
  return t;
}();

// The top 53 bits of the quotient of (high, low) by div (high below it),
// which has exactly 64 bits, rounded to nearest (ties to even) on the bits
// that go and its remainder: from the estimate q of Möller and Granlund,
// corrected to the exact quotient. Rare: out of line.
[[gnu::noinline]] inline uint64_t RoundedQuotient(uint64_t low, uint64_t q,
                                                  uint64_t q_low,
                                                  const TenDivisor& div) {
  uint64_t r = low - q * div.normalized;
  // q is one too high, or one too low, or right.
  const uint64_t over = 0 - static_cast<uint64_t>(r > q_low);
  q += over;
  r += over & div.normalized;
  if (r >= div.normalized) {
    ++q;
    r -= div.normalized;
  }
  // 53 bits stay. Twice the 11 that go, plus one if a remainder was left,
  // is above 0x800 to round up and 0x800 for a tie.
  const uint64_t top = q >> 11;
  const uint64_t below = ((q & 0x7FF) << 1) | static_cast<uint64_t>(r != 0);
  return top + ((below + 0x7FF + (top & 1)) >> 12);
}

// m / 10^j correctly rounded (to nearest, ties to even), for m from 1 up
// and j from 1 to 19, with sign as its sign bit (0 or 1 << 63): m shifted
// to its top bit, divided so that the quotient has exactly 64 bits, rounded
// once to 53 bits.
inline double Quotient(uint64_t m, unsigned j, uint64_t sign) {
  const TenDivisor& div = kTenDivisors[j];
  const int z = std::countl_zero(m);
  const uint64_t mn = m << z;
  // The dividend is mn × 2^64, or mn × 2^63 where mn is at least the
  // divisor; its high word is below the divisor either way.
  const auto halve = static_cast<unsigned>(mn >= div.normalized);
  const uint64_t high = mn >> halve;
  const uint64_t low = (mn & halve) << 63;
  // The estimate: the reciprocal times high, plus (high + 1, low).
  const U128 product = U128{div.reciprocal} * high;
  const uint64_t q_low = static_cast<uint64_t>(product) + low;
  const uint64_t q = static_cast<uint64_t>(product >> 64) + high + 1 +
                     static_cast<uint64_t>(q_low < low);
  // The exact quotient, fraction included, is at least q - 1 and below
  // q + 2. Unless q's 11 low bits, the ones that go, are that close to a
  // rounding boundary (0, or 0x400 for halfway), every value there rounds
  // as q does, and the remainder is not needed; that is all but about one
  // in 400.
  const uint64_t rounded = ((q + 1) & 0x3FF) >= 3
                               ? (q >> 11) + ((q >> 10) & 1)
                               : RoundedQuotient(low, q, q_low, div);
  // rounded × 2^(shift - z + halve - 53), rounded in [2^52, 2^53], as a
  // double's bits: its top bit adds one to the exponent field, and a carry
  // into 2^53 one more, as it should.
  const int exponent = div.shift - z + static_cast<int>(halve) + 1021;
  return std::bit_cast<double>(
      ((static_cast<uint64_t>(exponent) << 52) + rounded) | sign);
}

// m × 10^e correctly rounded, for m below 10^19 and e from -19 to 19: the
// product in exact 128-bit integers rounded once, or the Quotient. The
// digits of a double printed in full (up to 17) with a small exponent come
// this way.
inline double ScaleExact(uint64_t m, int e) {
  if (m == 0) return 0;
  if (e >= 0) {
    const U128 product = U128{m} * kPowersOfTen[e].integer;
    if ((product >> 53) == 0)
      return static_cast<double>(static_cast<uint64_t>(product));
    return RoundToDouble(product, false, 0);
  }
  return Quotient(m, static_cast<unsigned>(-e), 0);
}
#endif  // __SIZEOF_INT128__

}  // namespace numbers
}  // namespace
FP_DECODER_PART(NumbersRounding);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_NUMBERS_ROUNDING_H_
FP_DECODER_PART_CHECK(NumbersRounding);

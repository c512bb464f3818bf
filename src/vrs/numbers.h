// JSON numbers for the decoder: checked against the grammar, converted to
// a double (correctly rounded) or an int64_t (whole numbers in range only),
// or passed over.
//
//   ParseDouble(p, end, &d)  any number; overflow fails, underflow gives 0
//   ParseInt64(p, end, &i)   a number without fraction or exponent, within
//                            the int64 range
//   SkipNumber(p, end)       any number, only checked
//
// Each takes p at the number's first byte and returns the position after
// the number, or null if the bytes from p are no number of its kind; *out
// is written only on success. NumberFault says why, on the cold path.
//
// Plain numbers, the common case, are found with one or two SIMD loads and
// converted from them with a SWAR conversion of eight digits at a time,
// doubles of up to 19 digits rounded exactly in integer arithmetic; the
// rest take the general path (and std::from_chars for doubles that neither
// way can round correctly).
#ifndef FEEDPROBE_SRC_VRS_NUMBERS_H_
#define FEEDPROBE_SRC_VRS_NUMBERS_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "src/vrs/scan.h"
#include "src/vrs/simd.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
// Internal linkage: see scan.h.
namespace {
namespace numbers {

// Whether double arithmetic rounds each operation to a double, so that one
// operation on exact operands gives the correctly rounded result.
inline constexpr bool kExactDoubleArithmetic = FLT_EVAL_METHOD == 0;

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

// A number as the grammar reads it.
struct Number {
  const char* begin;
  const char* int_end;     // the integer part is [begin + sign, int_end)
  const char* frac_end;    // the fraction, if any, is (int_end, frac_end)
  const char* exp_digits;  // the exponent's digits, or nullptr
  const char* end;         // after the number
};

// Where and why a number breaks the grammar.
struct SyntaxError {
  const char* at = nullptr;
  const char* what = "";
};

// With p at '-' or a digit, or anything else: checks the JSON number
// grammar (which std::from_chars alone does not: it takes "+1", "inf",
// "01" and more). Null if the bytes break it, and then *error says where
// and why.
[[gnu::always_inline]] inline const char* ScanNumber(const char* p,
                                                     const char* end,
                                                     Number* num,
                                                     SyntaxError* error) {
  num->begin = p;
  const char* q = p + (p != end && *p == '-');
  if (q == end || !IsDigit(*q)) {
    *error = {q, "expected a digit"};
    return nullptr;
  }
  q = *q == '0' ? q + 1 : SkipDigits(q + 1, end);
  num->int_end = q;
  if (q != end && *q == '.') {
    ++q;
    if (q == end || !IsDigit(*q)) {
      *error = {q, "expected a digit after the decimal point"};
      return nullptr;
    }
    q = SkipDigits(q + 1, end);
  }
  num->frac_end = q;
  num->exp_digits = nullptr;
  if (q != end && (*q == 'e' || *q == 'E')) [[unlikely]] {
    ++q;
    if (q != end && (*q == '+' || *q == '-')) ++q;
    if (q == end || !IsDigit(*q)) {
      *error = {q, "expected a digit in the exponent"};
      return nullptr;
    }
    num->exp_digits = q;
    q = SkipDigits(q + 1, end);
  }
  num->end = q;
  return q;
}

inline bool Integral(const Number& num) {
  return num.frac_end == num.int_end && num.exp_digits == nullptr;
}

// The exponent of a scanned number, saturated far beyond any double.
inline int64_t Exponent(const Number& num) {
  if (num.exp_digits == nullptr) return 0;
  constexpr int64_t kSaturated = int64_t{1} << 50;
  int64_t e = 0;
  for (const char* q = num.exp_digits; q != num.end; ++q) {
    e = std::min(e * 10 + (*q - '0'), kSaturated);
  }
  return num.exp_digits[-1] == '-' ? -e : e;
}

// Whether a scanned number has a magnitude of at least 1. A number that
// std::from_chars finds out of range overflowed if so and underflowed if
// not, since no magnitude near 1 is out of range.
inline bool AtLeastOne(const Number& num) {
  const char* d = num.begin + (*num.begin == '-');
  int64_t magnitude;  // decimal exponent of the leading nonzero digit
  if (*d != '0') {
    magnitude = (num.int_end - d) - 1;
  } else {
    const char* q = num.int_end + 1;  // the fraction, if any
    while (q < num.frac_end && *q == '0') ++q;
    if (q >= num.frac_end) return false;  // the number is zero
    magnitude = -(q - num.int_end);
  }
  return magnitude + Exponent(num) >= 0;
}

[[gnu::noinline]] inline bool ToDoubleSlow(const Number& num, double* out) {
  double v;
  const auto [ptr, ec] = std::from_chars(num.begin, num.end, v);
  if (ec == std::errc() && ptr == num.end) {
    *out = v;
    return true;
  }
  if (ec == std::errc::result_out_of_range && !AtLeastOne(num)) {
    *out = *num.begin == '-' ? -0.0 : 0.0;
    return true;
  }
  return false;
}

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

// The double nearest to a scanned number, with correct rounding; false if
// it overflows. Short numbers with small exponents, the common case, take
// the exact fast path: both operands are exact, so the one rounding of the
// product or the quotient is the correct one. Up to 19 digits with an
// exponent within 19 take ScaleExact. Everything else goes to
// std::from_chars.
inline bool ToDouble(const Number& num, const char* end, double* out) {
  const bool negative = *num.begin == '-';
  const char* d = num.begin + negative;
  const auto int_digits = static_cast<size_t>(num.int_end - d);
  const size_t frac_digits =
      num.frac_end == num.int_end
          ? 0
          : static_cast<size_t>(num.frac_end - num.int_end - 1);
  if (int_digits + frac_digits <= 19 &&
      (num.exp_digits == nullptr || num.end - num.exp_digits <= 2)) {
    const uint64_t m =
        Digits(d, int_digits, end) * kPowersOfTen[frac_digits].integer +
        Digits(num.int_end + 1, frac_digits, end);
    const int64_t e = Exponent(num) - static_cast<int64_t>(frac_digits);
    if (kExactDoubleArithmetic && int_digits + frac_digits <= 15 && e >= -22 &&
        e <= 22) {
      double v = static_cast<double>(m);  // exact: m < 10^15 < 2^53
      v = e < 0 ? v / kPowersOfTen[-e].exact : v * kPowersOfTen[e].exact;
      *out = negative ? -v : v;
      return true;
    }
#if defined(FP_HAVE_INT128)
    if (e >= -19 && e <= 19) {
      const double v = ScaleExact(m, static_cast<int>(e));
      *out = negative ? -v : v;
      return true;
    }
#endif
  }
  return ToDoubleSlow(num, out);
}

// --- Plain numbers: the fast paths of ParseDouble and ParseInt64.
//
// A plain number, -?(0|[1-9][0-9]*)(\.[0-9]+)? with no exponent and few
// digits, is found with one or two 16-byte loads and converted without a
// second look at its bytes. Each returns the position after the number,
// or nullptr to leave it to the general path. At least kPlainRoom bytes
// must be left from p for PlainInt64, kDoubleRoom for PlainDouble.
inline constexpr ptrdiff_t kPlainRoom = 32;
inline constexpr ptrdiff_t kDoubleRoom = 48;

// Whole numbers of up to 15 digits, and numbers with a fraction of up to
// 19 digits (16 at most on either side of the point) within two blocks:
// the floats of feeds, short or printed in full, all the same way.
[[gnu::always_inline]] inline const char* PlainDouble(const char* p,
                                                      double* out) {
  const unsigned sign = *p == '-';
  const char* d = p + sign;
  const uint32_t digits = Simd::DigitMask(d) | Simd::DigitMask(d + kSimdBlock)
                                                   << kSimdBlock;
  // At most 32: the bits past the two blocks stop the count.
  const auto int_digits = static_cast<unsigned>(std::countr_zero(~digits));
  if (int_digits == 0 || int_digits > 16 || (*d == '0' && int_digits > 1)) {
    return nullptr;
  }
  const char* end = d + int_digits;
  if (*end != '.') {
    // Up to 15 digits: below 2^53, exact as a double.
    if (int_digits > 15 || (*end | 0x20) == 'e') return nullptr;
    const auto v = static_cast<double>(SixteenOrFewer(d, int_digits));
    *out = sign != 0 ? -v : v;
    return end;
  }
  const auto frac_digits =
      static_cast<unsigned>(std::countr_zero(~(digits >> (int_digits + 1))));
  // A run of digits to the end of the blocks is too long to pass.
  if (frac_digits == 0 || frac_digits > 16 || int_digits + frac_digits > 19) {
    return nullptr;
  }
  end += 1 + frac_digits;
  if ((*end | 0x20) == 'e') return nullptr;
  const unsigned total = int_digits + frac_digits;
  if (kExactDoubleArithmetic && total <= 15) {
    const uint64_t m =
        SixteenOrFewer(d, int_digits) * kPowersOfTen[frac_digits].integer +
        SixteenOrFewer(d + int_digits + 1, frac_digits);
    // Both operands exact: the one rounding is the correct one.
    const double v = static_cast<double>(m) / kPowersOfTen[frac_digits].exact;
    *out = sign != 0 ? -v : v;
    return end;
  }
#if defined(FP_HAVE_INT128)
  // The value is m / 10^j.
  uint64_t m;
  unsigned j;
  if (int_digits <= 8 && total >= 16) [[likely]] {
    m = NineteenDigits(d, int_digits, total - 16);
    j = 19 - int_digits;
  } else {
    m = SixteenOrFewer(d, int_digits) * kPowersOfTen[frac_digits].integer +
        SixteenOrFewer(d + int_digits + 1, frac_digits);
    j = frac_digits;
  }
  if (m == 0) [[unlikely]] {
    *out = sign != 0 ? -0.0 : 0.0;
  } else {
    *out = Quotient(m, j, static_cast<uint64_t>(sign) << 63);
  }
  return end;
#else
  return nullptr;
#endif
}

[[gnu::always_inline]] inline const char* PlainInt64(const char* p,
                                                     int64_t* out) {
  const unsigned sign = *p == '-';
  const char* d = p + sign;
  const auto n = static_cast<unsigned>(std::countr_zero(~Simd::DigitMask(d)));
  // At most 15 digits: within the 16 bytes looked at, and in range.
  if (n == 0 || n > 15 || (*d == '0' && n > 1)) return nullptr;
  const char* end = d + n;
  if (*end == '.' || (*end | 0x20) == 'e') return nullptr;
  const uint64_t v = SixteenOrFewer(d, n);
  *out = static_cast<int64_t>(sign != 0 ? 0 - v : v);
  return end;
}

// Sixteen decimal points, to find them in a block with EqualMask.
alignas(16) inline constexpr std::array<char, kSimdBlock> kPoints = [] {
  std::array<char, kSimdBlock> t{};
  t.fill('.');
  return t;
}();

// The bytes that may follow a plain number: no digit, decimal point or
// exponent, which would make it longer.
inline constexpr std::array<bool, 256> kEndsPlain = [] {
  std::array<bool, 256> t{};
  t.fill(true);
  for (int c = '0'; c <= '9'; ++c) t[c] = false;
  t['.'] = t['e'] = t['E'] = false;
  return t;
}();

// Past a plain number (as above) without converting it, or nullptr. One
// load and one count of the digits: the decimal point right after the
// leading digits counts as a digit if a digit follows it, so that the run
// of digits from the first one is the whole number. Then a branch-free
// check of its first digit and of the byte after it: the numbers of
// skipped members come in any shape, whole or not, in any order.
inline const char* PlainSkip(const char* p) {
  const char* d = p + (*p == '-');
  const uint32_t digits = Simd::DigitMask(d);
  const uint32_t before_digit = digits >> 1;  // bit i: d[i + 1] is a digit
  // digits + 1 has the bit of the first byte that is no digit.
  const uint32_t point =
      (digits + 1) & Simd::EqualMask(d, kPoints.data()) & before_digit;
  // At most 16: the masks have no bit from 16 up.
  const auto len = static_cast<unsigned>(__builtin_ctz(~(digits | point)));
  // A digit first, and no digit after a leading '0'.
  const unsigned zero = *d == '0';
  const unsigned first = digits & ~(before_digit & zero) & 1;
  // And nothing after the run that would make the number longer; the run
  // is never longer than the block, and may end with it.
  const unsigned plain = first & kEndsPlain[static_cast<unsigned char>(d[len])];
  return plain != 0 ? d + len : nullptr;
}

// The value of a scanned whole number, false if it is beyond int64.
inline bool ToInt64(const Number& num, const char* end, int64_t* out) {
  const bool negative = *num.begin == '-';
  const char* d = num.begin + negative;
  const auto n = static_cast<size_t>(num.int_end - d);
  constexpr uint64_t kMaxPositive = uint64_t{1} << 63;  // less 1
  // No leading zeros, so 20 digits or more are always out of range.
  if (n > 19) return false;
  const uint64_t v = Digits(d, n, end);
  if (negative ? v > kMaxPositive : v >= kMaxPositive) return false;
  *out = static_cast<int64_t>(negative ? 0 - v : v);
  return true;
}

// ParseDouble's and ParseInt64's general paths, out of line so that their
// callers inline the plain paths alone, without a frame for these.
[[gnu::noinline]] inline const char* ParseDoubleScanned(const char* p,
                                                        const char* end,
                                                        double* out) {
  Number num;
  SyntaxError error;
  if (ScanNumber(p, end, &num, &error) == nullptr) return nullptr;
  return ToDouble(num, end, out) ? num.end : nullptr;
}

[[gnu::noinline]] inline const char* ParseInt64Scanned(const char* p,
                                                       const char* end,
                                                       int64_t* out) {
  Number num;
  SyntaxError error;
  if (ScanNumber(p, end, &num, &error) == nullptr) return nullptr;
  if (!Integral(num)) return nullptr;
  return ToInt64(num, end, out) ? num.end : nullptr;
}

}  // namespace numbers

[[gnu::always_inline]] inline const char* ParseDouble(const char* p,
                                                      const char* end,
                                                      double* out) {
  if (end - p >= numbers::kDoubleRoom) {
    if (const char* after = numbers::PlainDouble(p, out)) return after;
  }
  return numbers::ParseDoubleScanned(p, end, out);
}

[[gnu::always_inline]] inline const char* ParseInt64(const char* p,
                                                     const char* end,
                                                     int64_t* out) {
  if (end - p >= numbers::kPlainRoom) {
    if (const char* after = numbers::PlainInt64(p, out)) return after;
  }
  return numbers::ParseInt64Scanned(p, end, out);
}

namespace numbers {
// SkipNumber's general path, out of line so that callers inline the plain
// one alone.
[[gnu::noinline]] inline const char* SkipScanned(const char* p,
                                                 const char* end) {
  Number num;
  SyntaxError error;
  return ScanNumber(p, end, &num, &error);
}
}  // namespace numbers

[[gnu::always_inline]] inline const char* SkipNumber(const char* p,
                                                     const char* end) {
  if (end - p >= numbers::kPlainRoom) {
    if (const char* after = numbers::PlainSkip(p)) return after;
  }
  return numbers::SkipScanned(p, end);
}

// Why the number at p failed ParseInt64 (whole) or ParseDouble (not
// whole): a syntax fault where the grammar breaks, else a type fault (a
// fraction or an exponent for a whole number) or a range fault, at p.
[[gnu::cold, gnu::noinline]] inline Fault NumberFault(const char* p,
                                                      const char* end,
                                                      bool whole) {
  numbers::Number num;
  numbers::SyntaxError error;
  if (numbers::ScanNumber(p, end, &num, &error) == nullptr) {
    return {FaultKind::kSyntax, error.what, error.at};
  }
  if (!whole) {
    return {FaultKind::kRange,
            "takes only numbers within the range of a 64-bit float", p};
  }
  if (!numbers::Integral(num)) {
    return {FaultKind::kType,
            "takes only whole numbers, without fraction or exponent", p};
  }
  return {FaultKind::kRange,
          "takes only numbers within the signed 64-bit range", p};
}

// Records the failure of the number at p, the value of field (if any), in
// *fault; null.
[[gnu::cold, gnu::noinline]] inline const char* FailNumber(
    Fault* fault, const char* p, const char* end, bool whole,
    Field field = Field::kUnknown) {
  *fault = NumberFault(p, end, whole);
  if (fault->kind != FaultKind::kSyntax) fault->field = field;
  return nullptr;
}

}  // namespace

FP_DECODER_PART(Numbers);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_NUMBERS_H_
FP_DECODER_PART_CHECK(Numbers);

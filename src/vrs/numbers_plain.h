// Plain numbers for numbers.h: the fast paths of ParseDouble, ParseInt64
// and SkipNumber, which take the numbers of feeds (short, or doubles
// printed in full) from one or two SIMD loads without a second look at
// their bytes, and leave every other number to the general path.
#ifndef FEEDPROBE_SRC_VRS_NUMBERS_PLAIN_H_
#define FEEDPROBE_SRC_VRS_NUMBERS_PLAIN_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "src/vrs/numbers_digits.h"
#include "src/vrs/numbers_rounding.h"
#include "src/vrs/scan.h"
#include "src/vrs/simd.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
// Internal linkage: see scan.h.
namespace {
namespace numbers {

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

}  // namespace numbers
}  // namespace
FP_DECODER_PART(NumbersPlain);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_NUMBERS_PLAIN_H_
FP_DECODER_PART_CHECK(NumbersPlain);

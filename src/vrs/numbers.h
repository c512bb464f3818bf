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
//
// The parts, each in its own header: numbers_digits.h (digits to integers),
// numbers_rounding.h (exact rounding to a double), numbers_plain.h (the
// plain numbers' fast paths); this one holds the grammar, the general
// paths and the failures.
#ifndef FEEDPROBE_SRC_VRS_NUMBERS_H_
#define FEEDPROBE_SRC_VRS_NUMBERS_H_

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "src/vrs/numbers_digits.h"
#include "src/vrs/numbers_plain.h"
#include "src/vrs/numbers_rounding.h"
#include "src/vrs/scan.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
// Internal linkage: see scan.h.
namespace {
namespace numbers {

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

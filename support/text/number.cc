#include "support/text/number.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

namespace feedprobe::text {
namespace {

// Appends text after filling with blanks to width, as one growth of *out.
void AppendRight(std::string* out, std::string_view text, int width) {
  if (width > 0 && text.size() < static_cast<size_t>(width)) {
    out->append(static_cast<size_t>(width) - text.size(), ' ');
  }
  out->append(text);
}

// The renderings the report uses (%7.3f, %3.0f, %.1f, ...) for values of
// everyday size, without the general conversion: v is m * 2^k with m below
// 2^53, so v * 10^precision is the integer m * 10^precision (below 2^63 for
// precision <= 3) shifted by k, and rounding it to the nearest integer, a
// tie to even, is a look at the bits shifted out. False, writing nothing,
// for a precision over 3 or a value of 2^52 or more.
bool AppendFixedExact(std::string* out, double v, int precision, int width) {
  static constexpr uint64_t kPow10[] = {1, 10, 100, 1000};
  if (precision > 3) return false;
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int k = -1074;  // subnormal
  if (biased != 0) {
    m |= uint64_t{1} << 52;
    k = biased - 1075;
  }
  if (k >= 0) return false;
  const uint64_t scale = kPow10[precision];
  const uint64_t scaled = m * scale;
  uint64_t r = 0;  // below one half when everything is shifted out
  if (k > -64) {
    const int shift = -k;
    const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    r = scaled >> shift;
    if (rest > half || (rest == half && (r & 1) != 0)) ++r;
  }
  char buf[32];
  char* const end = buf + sizeof buf;
  char* p = end;
  uint64_t whole = r / scale;
  uint64_t frac = r % scale;
  for (int i = 0; i < precision; ++i, frac /= 10) {
    *--p = static_cast<char>('0' + frac % 10);
  }
  if (precision > 0) *--p = '.';
  do {
    *--p = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  if (negative) *--p = '-';
  AppendRight(out, std::string_view(p, static_cast<size_t>(end - p)), width);
  return true;
}

// Digits before the point of the largest finite double (about 1.8e308), plus
// a sign and the point itself.
constexpr size_t kMaxFixedOverhead = 309 + 2;
// Enough for every finite double at the precisions the system prints; larger
// precisions go straight into the output string.
constexpr size_t kFixedBuffer = 384;

}  // namespace

void AppendHex(std::string* out, uint64_t v, int width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char buf[16];
  char* p = buf + sizeof buf;
  do {
    *--p = kDigits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  const size_t len = static_cast<size_t>(buf + sizeof buf - p);
  if (width > 0 && len < static_cast<size_t>(width)) {
    out->append(static_cast<size_t>(width) - len, '0');
  }
  out->append(p, len);
}

void AppendFixed(std::string* out, double v, int precision, int width) {
  if (std::isnan(v)) {
    AppendRight(out, "NaN", width);
    return;
  }
  if (std::isinf(v)) {
    AppendRight(out, v < 0 ? "-Inf" : "+Inf", width);
    return;
  }
  if (precision < 0) precision = 0;
  if (AppendFixedExact(out, v, precision, width)) return;
  const size_t bound = kMaxFixedOverhead + static_cast<size_t>(precision);
  if (bound <= kFixedBuffer) {
    char buf[kFixedBuffer];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v,
                                         std::chars_format::fixed, precision);
    (void)ec;  // bound covers every finite value
    AppendRight(out, std::string_view(buf, static_cast<size_t>(end - buf)),
                width);
    return;
  }
  // A precision this large is never on the hot path: write in place, then
  // shift in the blanks.
  const size_t start = out->size();
  out->resize(start + bound);
  char* first = out->data() + start;
  const auto [end, ec] = std::to_chars(first, first + bound, v,
                                       std::chars_format::fixed, precision);
  (void)ec;
  const size_t len = static_cast<size_t>(end - first);
  out->resize(start + len);
  if (width > 0 && len < static_cast<size_t>(width)) {
    out->insert(start, static_cast<size_t>(width) - len, ' ');
  }
}

void AppendScaled(std::string* out, uint64_t v, int decimals) {
  static constexpr int kMaxDecimals = 19;  // 10^19 is below 2^64
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxDecimals) decimals = kMaxDecimals;
  uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  AppendUint(out, v / scale);
  uint64_t frac = v % scale;
  if (frac == 0) return;
  while (frac % 10 == 0) {
    frac /= 10;
    --decimals;
  }
  // The fraction's digits, its leading zeros included ("1.05").
  char buf[kMaxDecimals + 1];
  char* p = buf + sizeof buf;
  for (int i = 0; i < decimals; ++i, frac /= 10) {
    *--p = static_cast<char>('0' + frac % 10);
  }
  *--p = '.';
  out->append(p, buf + sizeof buf);
}

void AppendShortest(std::string* out, double v) {
  char buf[32];  // "-2.2250738585072014e-308" is 24 characters
  const char* const end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out->append(buf, static_cast<size_t>(end - buf));
}

void AppendShortestFixed(std::string* out, double v) {
  // The longest are the largest values (309 digits) and the smallest normal
  // ones ("0.", 307 zeros, 17 digits), with a sign.
  char buf[kFixedBuffer];
  const char* const end =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
  out->append(buf, static_cast<size_t>(end - buf));
}

void AppendPrometheusFloat(std::string* out, double v) {
  if (std::isnan(v)) {
    out->append("NaN");
  } else if (std::isinf(v)) {
    out->append(v > 0 ? "+Inf" : "-Inf");
  } else {
    AppendShortest(out, v);
  }
}

void AppendJSONFloat(std::string* out, double v) {
  if (std::isfinite(v)) {
    AppendShortest(out, v);
  } else {
    out->append("null");
  }
}

}  // namespace feedprobe::text

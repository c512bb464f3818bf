#include "support/flags/values.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>
#include <type_traits>

#include "support/text/number.h"

namespace feedprobe::flags {
namespace {

// The value beside the error is a value-initialized T, such as 0 or false, so callers must look at
// the error before using it.
template <typename T>
Result<T> Failed(const Error& err) {
  return {T{}, err};
}

// The value of c as a digit in base, or base itself when it is none.
int DigitValue(char c, int base) {
  int d = base;
  if (c >= '0' && c <= '9') {
    d = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    d = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    d = c - 'A' + 10;
  }
  // A letter or digit too large for the base is turned away here: 'a' in base 10 gives d = 10, and
  // '8' in base 8 gives d = 8, so both return base.
  return d < base ? d : base;
}

// Only a is folded to lower case, so b must already be lower case. Folding by hand covers ASCII
// alone and does not depend on the locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The unit of a duration component, in nanoseconds; 0 when unknown.
uint64_t DurationUnit(std::string_view unit) {
  // The match is exact and case-sensitive, so "S" and an empty unit both give 0.
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return 0;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const Error& ParseError() {
  // Never deleted, so the reference stays valid even while other static objects are being
  // destroyed at exit.
  static const Error* const kError = new Error(Error::New("parse error"));
  return *kError;
}

const Error& RangeError() {
  static const Error* const kError =
      new Error(Error::New("value out of range"));
  return *kError;
}

Result<int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // Whether the previous character was a digit or the base prefix, the only
  // places an underscore may follow.
  bool after_digit = false;
  // Needs two characters, so a lone "0" stays decimal and is read as the digit 0.
  if (s.size() >= 2 && s[0] == '0') {
    switch (s[1]) {
      case 'x':
      case 'X':
        base = 16;
        break;
      case 'b':
      case 'B':
        base = 2;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      default:
        break;
    }
    if (base != 10) {
      s.remove_prefix(2);
      after_digit = true;
    } else {
      // Digits 8 and 9 are therefore parse errors after a leading zero: "010" is 8, but "08"
      // fails.
      base = 8;  // the leading 0 stays, as a digit
    }
  }
  // The negative side reaches one further: 2^63 against 2^63 - 1.
  const uint64_t limit = negative
                             ? uint64_t{1} << 63
                             : uint64_t{std::numeric_limits<int64_t>::max()};
  uint64_t magnitude = 0;
  bool out_of_range = false;
  // Kept apart from after_digit, which a base prefix also sets: without it a bare "0x" would pass
  // as 0.
  bool any_digit = false;
  for (const char c : s) {
    if (c == '_') {
      if (!after_digit) return Failed<int64_t>(ParseError());
      after_digit = false;
      continue;
    }
    const int d = DigitValue(c, base);
    if (d == base) return Failed<int64_t>(ParseError());
    after_digit = true;
    any_digit = true;
    const auto ud = static_cast<uint64_t>(d);
    // Tests before multiplying, so the product cannot wrap. With magnitude 922337203685477580 and
    // digit 8, the positive limit gives a quotient ending in 579 and the value is out of range;
    // the negative limit gives one ending in 580 and it fits.
    if (magnitude > (limit - ud) / static_cast<uint64_t>(base)) {
      out_of_range = true;
    } else {
      magnitude = magnitude * static_cast<uint64_t>(base) + ud;
    }
  }
  // An underscore must also be followed by a digit.
  if (!any_digit || !after_digit) return Failed<int64_t>(ParseError());
  if (out_of_range) return Failed<int64_t>(RangeError());
  // -2^63 has no positive counterpart: negate in unsigned arithmetic.
  const uint64_t bits = negative ? ~magnitude + 1 : magnitude;
  return {static_cast<int64_t>(bits), Error()};
}

Result<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return {true, Error()};
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return {false, Error()};
  }
  return Failed<bool>(ParseError());
}

Result<double> ParseFloat(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  double value = 0;
  if (EqualsIgnoringCase(s, "inf") || EqualsIgnoringCase(s, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (EqualsIgnoringCase(s, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    auto format = std::chars_format::general;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      format = std::chars_format::hex;
      // from_chars does not accept the "0x" prefix, even in hex format.
      s.remove_prefix(2);
    }
    // from_chars would take a second sign or the letters of inf and nan.
    if (s.empty() || !(s[0] == '.' || DigitValue(s[0], 16) < 16)) {
      return Failed<double>(ParseError());
    }
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, value, format);
    if (ec == std::errc::result_out_of_range) {
      return Failed<double>(RangeError());
    }
    // from_chars stops at the first character it cannot use, so ptr must have reached the end:
    // "1.5x" is refused here.
    if (ec != std::errc() || ptr != end) return Failed<double>(ParseError());
  }
  return {negative ? -value : value, Error()};
}

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  using std::chrono::nanoseconds;
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only this exact text may go without a unit; "00" goes on to the loop and fails there for want
  // of one.
  if (s == "0") return {nanoseconds(0), Error()};
  if (s.empty()) return Failed<nanoseconds>(ParseError());
  constexpr uint64_t kMax = uint64_t{1} << 63;  // |int64 min|
  uint64_t total = 0;
  bool out_of_range = false;
  while (!s.empty()) {
    // Whole part.
    size_t i = 0;
    uint64_t whole = 0;
    while (i < s.size() && IsDecimalDigit(s[i])) {
      const auto d = static_cast<uint64_t>(s[i] - '0');
      // kMax applies for either sign here; a positive total of exactly 2^63 is sorted out after
      // the loop.
      if (whole > (kMax - d) / 10) {
        out_of_range = true;
      } else {
        whole = whole * 10 + d;
      }
      ++i;
    }
    bool any_digit = i > 0;
    // Fraction, kept as text and applied once the unit is known.
    std::string_view fraction;
    if (i < s.size() && s[i] == '.') {
      const size_t start = ++i;
      while (i < s.size() && IsDecimalDigit(s[i])) ++i;
      fraction = s.substr(start, i - start);
      // Digits on one side of the point are enough: "1.s" and ".5s" pass, ".s" does not.
      any_digit = any_digit || !fraction.empty();
    }
    if (!any_digit) return Failed<nanoseconds>(ParseError());
    const size_t unit_start = i;
    while (i < s.size() && !IsDecimalDigit(s[i]) && s[i] != '.') ++i;
    // The unit runs up to the next digit or point, which is how "1h30m" splits. A sign in the
    // middle becomes part of the unit, so "1h-30m" is a parse error.
    const uint64_t unit = DurationUnit(s.substr(unit_start, i - unit_start));
    if (unit == 0) return Failed<nanoseconds>(ParseError());
    s.remove_prefix(i);

    // floor(unit * 0.fraction), exactly: multiply digit by digit from the
    // last, carrying everything at or above the units place.
    uint64_t carry = 0;
    // For "0.25us" the 5 gives 5 * 1000 / 10 = 500, then the 2 gives (2 * 1000 + 500) / 10 = 250
    // ns. carry stays below unit, so a fraction of any length cannot overflow.
    for (size_t k = fraction.size(); k-- > 0;) {
      carry = (static_cast<uint64_t>(fraction[k] - '0') * unit + carry) / 10;
    }
    // Guarantees that whole * unit + carry is at most kMax; kMax - carry cannot wrap because carry
    // is less than unit.
    if (whole > (kMax - carry) / unit) {
      out_of_range = true;
    } else {
      const uint64_t part = whole * unit + carry;
      if (part > kMax - total) {
        out_of_range = true;
      } else {
        total += part;
      }
    }
  }
  if (out_of_range || (!negative && total == kMax)) {
    return Failed<nanoseconds>(RangeError());
  }
  // Unsigned negation maps 2^63 to itself, the bit pattern of the smallest int64, and leaves 0 as
  // 0.
  const uint64_t bits = negative ? ~total + 1 : total;
  return {nanoseconds(static_cast<int64_t>(bits)), Error()};
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t count = d.count();
  // |int64 min| does not fit in int64: take the magnitude unsigned.
  const uint64_t n = count < 0 ? ~static_cast<uint64_t>(count) + 1
                               : static_cast<uint64_t>(count);
  if (n == 0) return "0s";
  std::string out;
  if (count < 0) out.push_back('-');
  if (n < 1'000) {
    text::AppendUint(&out, n);
    out += "ns";
  } else if (n < 1'000'000) {
    text::AppendScaled(&out, n, 3);
    out += "\u00b5s";
  } else if (n < 1'000'000'000) {
    text::AppendScaled(&out, n, 6);
    out += "ms";
  } else {
    const uint64_t seconds = n / 1'000'000'000;
    const uint64_t minutes = seconds / 60;
    const uint64_t hours = minutes / 60;
    if (hours > 0) {
      text::AppendUint(&out, hours);
      out.push_back('h');
    }
    if (minutes > 0) {
      text::AppendUint(&out, minutes % 60);
      out.push_back('m');
    }
    text::AppendScaled(&out, n % 60'000'000'000, 9);
    out.push_back('s');
  }
  return out;
}

}  // namespace feedprobe::flags

// The text of the numbers the library itself writes: the JSON of a message
// (vrs::AppendJSON), in the layout JavaScript gives them, so that a browser
// or JSON.parse reads back the same value and a JavaScript program would
// have written the same bytes. Private to the library; the commands have
// their own appenders (support/text/number.h).
//
// Inline, as they were in the writer: they run once per field. Both append
// to *out, which must not be null, with no allocation beyond the
// string's own growth; they cannot fail.
#ifndef FEEDPROBE_SRC_TEXT_NUMBER_H_
#define FEEDPROBE_SRC_TEXT_NUMBER_H_

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace feedprobe::text_internal {

// The decimal digits of v, a minus sign first when negative.
inline void AppendInt(std::string* out, int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, end);
}

// v as JavaScript's Number.prototype.toString writes it, and so
// JSON.stringify: the shortest digits that read back as v, laid out in plain
// notation when the decimal point falls at most 21 digits after the first
// digit or at most 6 places before it (1e-6 is "0.000001", 1e20 is
// "100000000000000000000"), in exponent notation otherwise ("1e-7",
// "1.5e+21"). Negative zero keeps its sign, "-0", so that it reads back as
// itself; NaN and the infinities, which JSON cannot write, are null.
inline void AppendJSONNumber(std::string* out, double v) {
  if (!std::isfinite(v)) {
    out->append("null");
    return;
  }
  if (v == 0) {
    out->append(std::signbit(v) ? "-0" : "0");
    return;
  }
  // The shortest digits and their exponent, "-d.ddde-XX", laid out anew in
  // text, which takes at most 25 bytes ("-0.00000" and 17 digits).
  char sci[32];
  const char* const end =
      std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific)
          .ptr;
  char text[32];
  char* t = text;
  const char* p = sci;
  if (*p == '-') *t++ = *p++;
  const char* const first = p;  // the first digit; the others follow a '.'
  const char* e = first + 1;
  while (*e != 'e') ++e;
  const char* const rest = first + 1 + (e != first + 1);  // after the '.'
  const auto k = static_cast<int>(1 + (e - rest));        // number of digits
  const bool negative_exp = e[1] == '-';
  int exp = 0;
  for (const char* d = e + 2; d != end; ++d) exp = exp * 10 + (*d - '0');
  // The point falls after the first n digits (before them when n <= 0).
  const int n = negative_exp ? 1 - exp : exp + 1;
  if (0 < n && n <= 21) {
    *t++ = *first;
    const int whole = std::min(n, k) - 1;  // digits of rest before the point
    t = std::copy(rest, rest + whole, t);
    if (n >= k) {
      t = std::fill_n(t, n - k, '0');
    } else {
      *t++ = '.';
      t = std::copy(rest + whole, e, t);
    }
  } else if (-6 < n && n <= 0) {
    *t++ = '0';
    *t++ = '.';
    t = std::fill_n(t, -n, '0');
    *t++ = *first;
    t = std::copy(rest, e, t);
  } else {
    t = std::copy(first, e, t);  // "d" or "d.ddd"
    *t++ = 'e';
    *t++ = n > 0 ? '+' : '-';
    t = std::to_chars(t, text + sizeof text, n > 0 ? n - 1 : 1 - n).ptr;
  }
  out->append(text, t);
}

}  // namespace feedprobe::text_internal

#endif  // FEEDPROBE_SRC_TEXT_NUMBER_H_

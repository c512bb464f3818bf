// The text of numbers, appended to a caller's string: every number the
// commands and their support layers write goes through here. Integers in
// decimal or hexadecimal, with a minimum width filled with blanks or zeros
// (AppendInt, AppendUint, AppendHex); fixed point of a double at a given
// precision (AppendFixed, printf's %*.*f) and of an integer count of
// 10^-decimals units (AppendScaled, durations); the shortest digits that read
// back as the same double, with NaN and the infinities spelt as each format
// wants them (AppendShortest, AppendShortestFixed, AppendPrometheusFloat,
// AppendJSONFloat). The library writes its own JSON numbers
// (src/text/number.h), in JavaScript's layout.
//
// Widths are minimums: a number shorter than width is filled on the left and
// never cut; a width of 0 or less asks for no filling.
//
// AppendInt and AppendFixed sit on the hot path of the per-message report:
// none of these functions allocates beyond the string's own growth, uses a
// stream or a locale. They cannot fail; out must not be null.
#ifndef FEEDPROBE_SUPPORT_TEXT_NUMBER_H_
#define FEEDPROBE_SUPPORT_TEXT_NUMBER_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

namespace feedprobe::text {

// What fills a number to its width. kZeros goes between the sign and the
// digits, as printf's %05d does ("-0042").
enum class Fill : char { kBlanks, kZeros };

namespace number_internal {

// Appends the len characters at text, a number with a leading '-' when
// negative, filled to width.
inline void AppendFilled(std::string* out, const char* text, size_t len,
                         int width, Fill fill) {
  if (width <= 0 || len >= static_cast<size_t>(width)) {
    out->append(text, len);
    return;
  }
  const size_t pad = static_cast<size_t>(width) - len;
  if (fill == Fill::kBlanks) {
    out->append(pad, ' ');
  } else if (*text == '-') {
    out->push_back('-');
    ++text;
    --len;
    out->append(pad, '0');
  } else {
    out->append(pad, '0');
  }
  out->append(text, len);
}

}  // namespace number_internal

// The decimal digits of v, a minus sign first when negative, filled to at
// least width characters (the sign counted). Inline: the report and the
// traffic model write many.
inline void AppendInt(std::string* out, int64_t v, int width = 0,
                      Fill fill = Fill::kBlanks) {
  char buf[24];  // "-9223372036854775808" is 20 characters
  const char* const end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  number_internal::AppendFilled(out, buf, static_cast<size_t>(end - buf), width,
                                fill);
}

// The decimal digits of v, filled to at least width characters.
inline void AppendUint(std::string* out, uint64_t v, int width = 0,
                       Fill fill = Fill::kBlanks) {
  char buf[24];  // "18446744073709551615" is 20 characters
  const char* const end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  number_internal::AppendFilled(out, buf, static_cast<size_t>(end - buf), width,
                                fill);
}

// v in upper-case hexadecimal without prefix, zeros on the left to at least
// width digits (printf's %0*X).
void AppendHex(std::string* out, uint64_t v, int width);

// v in fixed-point notation with precision digits after the decimal point
// (no decimal point when precision is 0; a negative precision counts as 0).
// The digits are those of v's exact binary value rounded to nearest at the
// last digit shown, an exact tie to the even digit. A minus sign precedes
// every negative value, negative zero and values that round to zero
// included; there is no plus sign and no grouping. Blanks on the left to at
// least width characters. Values of any size are printed whole (1e308 takes
// over 300 characters). NaN prints as "NaN" and the infinities as "+Inf" and
// "-Inf", padded alike.
void AppendFixed(std::string* out, double v, int precision, int width = 0);

// v / 10^decimals in decimal: the whole part, then, when the rest is not
// zero, "." and its decimals digits without the trailing zeros (1050 at 3
// decimals is "1.05", 1000 is "1"). decimals is from 0 to 19; a value outside
// counts as the nearest of them.
void AppendScaled(std::string* out, uint64_t v, int decimals);

// The shortest digits that read back as v, in plain or exponent notation,
// whichever is shorter ("0.1", "1e+20", "-0"), as std::to_chars writes them:
// NaN as "nan" or "-nan", the infinities as "inf" and "-inf".
void AppendShortest(std::string* out, double v);

// The same digits, never with an exponent ("0.00001", "100000000000000000000");
// the non-finite values as AppendShortest writes them.
void AppendShortestFixed(std::string* out, double v);

// As Prometheus's text format writes a float: AppendShortest's digits, NaN
// as "NaN" and the infinities as "+Inf" and "-Inf".
void AppendPrometheusFloat(std::string* out, double v);

// A double as a JSON value: AppendShortest's digits, and null for NaN and
// the infinities, which JSON cannot write.
void AppendJSONFloat(std::string* out, double v);

}  // namespace feedprobe::text

#endif  // FEEDPROBE_SUPPORT_TEXT_NUMBER_H_

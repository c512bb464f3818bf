// Renderings of single values for the system's text output, each appended to
// a caller's string: the printf conversions %d and %5d (AppendInt), %06X
// (AppendHex), %7.3f, %3.0f, %.1f and the like (AppendFixed) and %-8s
// (AppendPadded).
//
// Widths are minimums: a value is filled with blanks (zeros for AppendHex) on
// the left, or on the right for AppendPadded, and never cut. A width of 0 or
// less asks for no filling.
//
// These functions sit on the hot path of the per-message report: they write
// into *out with no allocation beyond the string's own growth, no streams and
// no locale. They cannot fail; *out must not be null.
#ifndef FEEDPROBE_SUPPORT_TEXT_FORMAT_H_
#define FEEDPROBE_SUPPORT_TEXT_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace feedprobe::text {

// The decimal digits of v with a minus sign when negative, blanks on the
// left to at least width characters (the sign counted).
void AppendInt(std::string* out, int64_t v, int width = 0);

// v in upper-case hexadecimal without prefix, zeros on the left to at least
// width digits.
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

// text unchanged, then blanks until it is at least width Unicode code points
// wide; a byte that is not part of a valid UTF-8 sequence counts as one code
// point.
void AppendPadded(std::string* out, std::string_view text, int width);

}  // namespace feedprobe::text

#endif  // FEEDPROBE_SUPPORT_TEXT_FORMAT_H_

// The %q rendering of a text: the text between double quotes, with escapes
// for whatever would not show as itself, and its exact inverse.
//
// Quote escapes, byte by byte over the UTF-8 text:
//   - `"` and `\` as \" and \\;
//   - U+0007..U+000D as \a \b \t \n \v \f \r;
//   - the other code points below U+0020, and U+007F, as \xhh;
//   - each byte that is not part of a valid UTF-8 sequence as \xhh (see
//     feedprobe/text/utf8.h for what counts as one invalid byte);
//   - every other code point that is not printable (IsPrint in
//     support/text/printable.h) as \uhhhh, or \Uhhhhhhhh above U+FFFF.
// Hex digits are lower case. Printable code points are copied as their UTF-8
// bytes. The result is thus printable UTF-8 whatever bytes came in.
//
// Unquote reads that form back: Unquote(Quote(x)).value == x for every byte
// string x, invalid UTF-8 included (\xhh always stands for the raw byte, even
// when it is not valid UTF-8 on its own). It accepts:
//   - exactly the escapes above (\" \\ \a \b \f \n \r \t \v \xhh \uhhhh
//     \Uhhhhhhhh), with hex digits in either case; \u and \U must name a
//     Unicode scalar value (no surrogates, nothing above U+10FFFF);
//   - any other valid UTF-8 as itself, except `"`, `\`, the code points below
//     U+0020 and U+007F, which must be escaped.
// Anything else (no surrounding quotes, a stray quote, an unknown or short
// escape, a raw control or invalid byte) fails with an error.
//
// All functions are pure and thread-safe; none keeps a reference to its
// arguments.
#ifndef FEEDPROBE_SUPPORT_TEXT_QUOTE_H_
#define FEEDPROBE_SUPPORT_TEXT_QUOTE_H_

#include <string>
#include <string_view>

#include "feedprobe/error.h"

namespace feedprobe::text {

// Appends the quoted form of text to *out; what *out held stays in front.
void AppendQuoted(std::string* out, std::string_view text);

// The quoted form of text.
std::string Quote(std::string_view text);

// The text whose quoted form is quoted; quoted must include the surrounding
// double quotes.
Result<std::string> Unquote(std::string_view quoted);

}  // namespace feedprobe::text

#endif  // FEEDPROBE_SUPPORT_TEXT_QUOTE_H_

// IsPrint tells which Unicode code points the %q quoting may copy as they
// are.
//
// A code point is printable when its general category is a letter (L), a mark
// (M), a number (N), punctuation (P) or a symbol (S), or when it is U+0020
// SPACE. Everything else is not: controls, format characters (U+200B, U+FEFF),
// the other separators (U+00A0, U+2028), surrogates, private use, unassigned
// code points and values above U+10FFFF.
//
// The table behind it (printable.cc) is generated from the Unicode data by
// scripts/gen_printable.py; its header names the Unicode version.
#ifndef FEEDPROBE_SUPPORT_TEXT_PRINTABLE_H_
#define FEEDPROBE_SUPPORT_TEXT_PRINTABLE_H_

namespace feedprobe::text {

// Pure and thread-safe; ASCII is answered without a table look-up.
bool IsPrint(char32_t cp);

}  // namespace feedprobe::text

#endif  // FEEDPROBE_SUPPORT_TEXT_PRINTABLE_H_

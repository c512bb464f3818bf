// UTF-8 helpers: decoding one code point at either end of a text, encoding
// one, and counting them. Everything here is constexpr or inline, works on
// views the caller owns and keeps nothing. Invalid input is handled one byte
// at a time: each byte that is not part of a valid sequence (stray
// continuation, overlong form, surrogate, value above U+10FFFF, truncated
// sequence) is one invalid unit of length 1, which is how the decoder
// counts and replaces it too.
#ifndef FEEDPROBE_TEXT_UTF8_H_
#define FEEDPROBE_TEXT_UTF8_H_

#include "feedprobe/export.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace feedprobe::utf8 {

/// U+FFFD, which stands for an invalid unit.
inline constexpr char32_t kReplacement = 0xFFFD;

/// One decoded unit: a code point, or one invalid byte.
struct Rune {
  char32_t cp;  ///< the code point, or kReplacement when !valid
  int len;      ///< bytes taken: 1 to 4; 1 when !valid
  bool valid;   ///< whether the bytes are a valid sequence
};

/// Decodes the sequence at the start of s, which must not be empty.
constexpr Rune Decode(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  constexpr Rune kBad{kReplacement, 1, false};
  int len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  if (s.size() < static_cast<size_t>(len)) return kBad;
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return kBad;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
  return {cp, len, true};
}

/// Decodes the sequence that ends at s.end(), which must not be empty: the
// last code point when the text ends in a valid sequence, else the last byte
// as one invalid unit.
constexpr Rune DecodeLast(std::string_view s) {
  const size_t n = s.size();
  // A valid sequence is at most 4 bytes: try each possible start.
  for (size_t len = 1; len <= 4 && len <= n; ++len) {
    const auto b = static_cast<unsigned char>(s[n - len]);
    if (len > 1 && (b & 0xC0) != 0x80 && b < 0xC0) break;
    if ((b & 0xC0) == 0x80) continue;
    Rune r = Decode(s.substr(n - len));
    if (r.valid && static_cast<size_t>(r.len) == len) return r;
    break;
  }
  return {kReplacement, 1, false};
}

/// Appends the UTF-8 form of cp (a scalar value) to out.
inline void Append(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

/// The number of code points in s, each invalid byte counting as one.
constexpr size_t CountCodePoints(std::string_view s) {
  size_t count = 0;
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    const size_t len = b < 0x80 ? 1 : static_cast<size_t>(Decode(s).len);
    s.remove_prefix(len);
    ++count;
  }
  return count;
}

}  // namespace feedprobe::utf8

#endif  // FEEDPROBE_TEXT_UTF8_H_

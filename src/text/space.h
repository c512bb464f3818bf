// TrimSpace: trims Unicode White_Space from both ends of UTF-8 text, as the
// parser trims each line before decoding it. constexpr, on a view the caller
// owns; nothing is kept.
#ifndef FEEDPROBE_SRC_TEXT_SPACE_H_
#define FEEDPROBE_SRC_TEXT_SPACE_H_

#include <string_view>

#include "feedprobe/text/utf8.h"

namespace feedprobe {

/// The Unicode White_Space property.
constexpr bool IsSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

/// s without the white space at either end. A byte that is not part of
/// valid UTF-8 is not white space and stops the trimming at its end.
constexpr std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const utf8::Rune r = utf8::Decode(s);
    if (!r.valid || !IsSpace(r.cp)) break;
    s.remove_prefix(static_cast<size_t>(r.len));
  }
  while (!s.empty()) {
    const utf8::Rune r = utf8::DecodeLast(s);
    if (!r.valid || !IsSpace(r.cp)) break;
    s.remove_suffix(static_cast<size_t>(r.len));
  }
  return s;
}

}  // namespace feedprobe

#endif  // FEEDPROBE_SRC_TEXT_SPACE_H_

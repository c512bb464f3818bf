// JSON strings for the decoder: escapes, decoding into a sink, and passing
// over a string that is only validated. Invalid UTF-8 is no failure: a
// decoded string gets U+FFFD for each bad byte, and a skipped one needs no
// look at bytes from 0x80 up at all. Unpaired surrogate escapes decode to
// U+FFFD as well.
//
// Positions are as everywhere in the decoder (scan.h): p at what a step
// reads, end the end of the text, the position after what was read
// returned, null on failure with *fault saying why.
#ifndef FEEDPROBE_SRC_VRS_STRINGS_H_
#define FEEDPROBE_SRC_VRS_STRINGS_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "feedprobe/text/utf8.h"
#include "src/vrs/scan.h"
#include "src/vrs/simd.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
// Internal linkage: see scan.h.
namespace {
namespace strings {

// What the byte after a backslash means: the character it stands for, kHex
// for the four hexadecimal digits of \u, or kInvalid.
inline constexpr uint8_t kInvalid = 0;
inline constexpr uint8_t kHex = 1;
inline constexpr std::array<uint8_t, 256> kEscapes = [] {
  std::array<uint8_t, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  t['u'] = kHex;
  return t;
}();

// The value of four hexadecimal digits at s, or -1.
inline int Hex4(const char* s) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return -1;
    }
    v = (v << 4) | d;
  }
  return v;
}

}  // namespace strings

// The first byte at or after q that is '"', '\\' or a control character,
// or (with kStopAtHigh) at least 0x80; end if there is none.
template <bool kStopAtHigh>
[[gnu::always_inline]] inline const char* ScanString(const char* q,
                                                     const char* end) {
  while (end - q >= kSimdBlock) {
    const uint32_t mask =
        kStopAtHigh ? Simd::SpecialOrHighMask(q) : Simd::SpecialMask(q);
    if (mask != 0) return q + std::countr_zero(mask);
    q += kSimdBlock;
  }
  for (; q != end; ++q) {
    const auto c = static_cast<unsigned char>(*q);
    if (c == '"' || c == '\\' || c < 0x20 || (kStopAtHigh && c >= 0x80)) {
      break;
    }
  }
  return q;
}

// With p at a backslash: decodes one escape into *cp, a surrogate pair
// taking two.
inline const char* DecodeEscape(const char* p, const char* end, char32_t* cp,
                                Fault* fault) {
  if (end - p < 2) return FailSyntax(fault, p, "unterminated string");
  const uint8_t e = strings::kEscapes[static_cast<unsigned char>(p[1])];
  if (e == strings::kInvalid) return FailSyntax(fault, p, "invalid escape");
  if (e != strings::kHex) {
    *cp = e;
    return p + 2;
  }
  const int unit = end - p >= 6 ? strings::Hex4(p + 2) : -1;
  if (unit < 0) return FailSyntax(fault, p, "invalid \\u escape");
  p += 6;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
      const int low = strings::Hex4(p + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        *cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
              (static_cast<char32_t>(low) - 0xDC00);
        return p + 6;
      }
    }
    *cp = feedprobe::utf8::kReplacement;  // unpaired; what follows stands
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    *cp = feedprobe::utf8::kReplacement;
  } else {
    *cp = static_cast<char32_t>(unit);
  }
  return p;
}

// With p inside a string: decodes the rest of it into sink, up to and
// including the closing quote. A Sink takes
//   Ascii(const char* s, size_t n)      n bytes below 0x80, as they are
//   Utf8(char32_t cp, const char* s, size_t n)  one valid UTF-8 sequence
//   CodePoint(char32_t cp)              an escape or a replacement
template <typename Sink>
const char* DecodeStringBody(const char* p, const char* end, Sink* sink,
                             Fault* fault) {
  for (;;) {
    const char* q = ScanString<true>(p, end);
    if (q != p) sink->Ascii(p, static_cast<size_t>(q - p));
    p = q;
    if (p == end) return FailSyntax(fault, p, "unterminated string");
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c == '\\') {
      char32_t cp = 0;
      p = DecodeEscape(p, end, &cp, fault);
      if (p == nullptr) return nullptr;
      sink->CodePoint(cp);
      continue;
    }
    if (c < 0x20) {
      return FailSyntax(fault, p, "control character in a string");
    }
    const feedprobe::utf8::Rune r = feedprobe::utf8::Decode(
        std::string_view(p, static_cast<size_t>(end - p)));
    if (r.valid) {
      sink->Utf8(r.cp, p, static_cast<size_t>(r.len));
    } else {
      sink->CodePoint(feedprobe::utf8::kReplacement);
    }
    p += r.len;
  }
}

// A Sink that appends to a text.
struct TextSink {
  std::string* out;
  void Ascii(const char* s, size_t n) { out->append(s, n); }
  void Utf8(char32_t, const char* s, size_t n) { out->append(s, n); }
  void CodePoint(char32_t cp) { feedprobe::utf8::Append(out, cp); }
};

// With q where ScanString<true> stopped inside a string: past the bytes
// that a decoded string keeps as they are (valid UTF-8, no escape, no
// control character), up to the closing quote or the first byte that
// needs decoding; end if there is none.
inline const char* SkipVerbatim(const char* q, const char* end) {
  while (q != end) {
    if (static_cast<unsigned char>(*q) < 0x80) break;  // quote or special
    const feedprobe::utf8::Rune r = feedprobe::utf8::Decode(
        std::string_view(q, static_cast<size_t>(end - q)));
    if (!r.valid) break;
    q = ScanString<true>(q + r.len, end);
  }
  return q;
}

// With p inside a string, at a byte that begins a character (not the
// second byte of an escape): the rest of SkipString, one special byte at a
// time, each found by ScanString anew. The exact path that SkipString
// hands over to: from any such byte it passes over the rest, or fails, as
// it would have from the string's start.
[[gnu::noinline]] inline const char* SkipStringSlowly(const char* p,
                                                      const char* end,
                                                      Fault* fault) {
  for (;;) {
    p = ScanString<false>(p, end);
    if (p == end) return FailSyntax(fault, p, "unterminated string");
    const char c = *p;
    if (c == '"') return p + 1;
    if (c != '\\') {
      return FailSyntax(fault, p, "control character in a string");
    }
    // A one-letter escape here; \u, the end and what is no escape go to
    // DecodeEscape, which checks them and says what is wrong.
    if (end - p >= 2 &&
        strings::kEscapes[static_cast<unsigned char>(p[1])] > strings::kHex) {
      p += 2;
      continue;
    }
    char32_t cp;
    if ((p = DecodeEscape(p, end, &cp, fault)) == nullptr) return nullptr;
  }
}

// With block at a block of a string that has a byte after it, and
// block_special its mask (SpecialMask), whose first special byte is no
// quote: the rest of SkipString, a window of up to two blocks at a time
// (that block and the next first). The special bytes of a window are
// taken in turn from its mask, which moves on with p: a quote ends the
// string, and a one-letter escape (as "\/Date(1717241947273)\/" has two)
// is passed over without leaving the loop, its second byte the first of
// the next window if the backslash is the last of this one. Everything
// else goes to SkipStringSlowly at the byte in question: \u escapes,
// invalid ones, control characters, and the last kSimdBlock bytes of the
// text (a block is read only where a byte follows it, for an escape that
// ends past it).
[[gnu::noinline]] inline const char* SkipStringRest(const char* block,
                                                    const char* end,
                                                    Fault* fault,
                                                    uint32_t block_special) {
  const char* p = block;
  const char* next = block + kSimdBlock;  // after the bytes that special has
  uint64_t special = block_special;       // bit 0 for p
  for (;;) {
    // Here p is next - kSimdBlock.
    if (end - next > kSimdBlock) {
      special |= uint64_t{Simd::SpecialMask(next)} << kSimdBlock;
      next += kSimdBlock;
    }
    while (special != 0) {
      const int i = std::countr_zero(special);
      p += i;
      if (*p == '"') return p + 1;
      if (*p != '\\' || strings::kEscapes[static_cast<unsigned char>(p[1])] <=
                            strings::kHex) {
        return SkipStringSlowly(p, end, fault);
      }
      p += 2;
      special >>= i + 2;
    }
    p = std::max(p, next);  // past an escape that ends past the window
    if (end - p <= kSimdBlock) return SkipStringSlowly(p, end, fault);
    special = Simd::SpecialMask(p);
    next = p + kSimdBlock;
  }
}

// With p just after an opening quote: validates the string and passes
// over it. Bytes from 0x80 up need no look: any of them is taken (an
// invalid one would only be replaced). Inline only as far as the first
// special byte, where a string without escapes ends; SkipStringRest takes
// the block from any other, and SkipStringSlowly the last kSimdBlock bytes
// of the text.
[[gnu::always_inline]] inline const char* SkipString(const char* p,
                                                     const char* end,
                                                     Fault* fault) {
  for (; end - p > kSimdBlock; p += kSimdBlock) {
    const uint32_t special = Simd::SpecialMask(p);
    if (special != 0) {
      const char* q = p + std::countr_zero(special);
      if (*q == '"') return q + 1;
      return SkipStringRest(p, end, fault, special);
    }
  }
  return SkipStringSlowly(p, end, fault);
}

}  // namespace

FP_DECODER_PART(Strings);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_STRINGS_H_
FP_DECODER_PART_CHECK(Strings);

// PortableSimd: the primitives of simd.h in plain C++, on two 64-bit words
// per block (SWAR), for targets without a vector unit the decoder knows.
// Also LoadWord, the little-endian word load that the scalar code shares.
#ifndef FEEDPROBE_SRC_VRS_SIMD_PORTABLE_H_
#define FEEDPROBE_SRC_VRS_SIMD_PORTABLE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace feedprobe::vrs {

// The bytes of a block of the SIMD primitives.
inline constexpr ptrdiff_t kSimdBlock = 16;

// The 8 bytes at s as a word, byte i in bits 8i to 8i+7, whatever the
// machine's byte order.
inline uint64_t LoadWord(const char* s) {
  uint64_t w;
  std::memcpy(&w, s, sizeof w);
  if constexpr (std::endian::native == std::endian::big) {
    w = __builtin_bswap64(w);
  }
  return w;
}

// The masks of one block for the structural index (structural.h), one bit a
// byte as every mask of the primitives.
struct BlockClasses {
  uint32_t quote;      // '"'
  uint32_t backslash;  // '\\'
  uint32_t op;         // '{', '}', '[', ']', ':' and ','
  uint32_t space;      // ' ', '\t', '\n' and '\r'
  uint32_t control;    // 0x00 to 0x1F (white space but ' ' among them)
};

struct PortableSimd {
  static constexpr std::string_view kName = "portable";

  static uint32_t SpecialMask(const char* p) {
    return Mask(p, [](uint64_t w) { return Special(w); });
  }
  static uint32_t SpecialOrHighMask(const char* p) {
    return Mask(p, [](uint64_t w) { return Special(w) | (w & kHigh); });
  }
  static uint32_t DigitMask(const char* p) {
    return Mask(p, [](uint64_t w) { return AtLeast(w, '0') & Below(w, ':'); });
  }
  static uint32_t EqualMask(const char* p, const char* q) {
    return Pack(Zero(LoadWord(p) ^ LoadWord(q))) |
           Pack(Zero(LoadWord(p + 8) ^ LoadWord(q + 8))) << 8;
  }
  static uint32_t FoldedEqualMask(const char* p, const char* q,
                                  const char* bits) {
    return Pack(Zero((LoadWord(p) | LoadWord(bits)) ^ LoadWord(q))) |
           Pack(Zero((LoadWord(p + 8) | LoadWord(bits + 8)) ^ LoadWord(q + 8)))
               << 8;
  }
  static BlockClasses Classes(const char* p) {
    const uint64_t a = LoadWord(p);
    const uint64_t b = LoadWord(p + 8);
    const auto mask = [a, b](auto bytes) {
      return Pack(bytes(a)) | Pack(bytes(b)) << 8;
    };
    return {
        .quote = mask([](uint64_t w) { return Is(w, '"'); }),
        .backslash = mask([](uint64_t w) { return Is(w, '\\'); }),
        .op = mask([](uint64_t w) {
          // '[' and '{', ']' and '}' differ in bit 0x20 alone.
          const uint64_t folded = w | (kOnes * 0x20);
          return Is(folded, '{') | Is(folded, '}') | Is(w, ':') | Is(w, ',');
        }),
        .space = mask([](uint64_t w) {
          return Is(w, ' ') | Is(w, '\t') | Is(w, '\n') | Is(w, '\r');
        }),
        .control = mask([](uint64_t w) { return Below(w, 0x20); }),
    };
  }

 private:
  // Each of these sets the top bit of every byte of the word that has the
  // property, and no other bit. None lets a carry cross from one byte to the
  // next: the sums add at most 0x7F + 0x7F within a byte's low seven bits.
  static constexpr uint64_t kOnes = 0x0101010101010101;
  static constexpr uint64_t kHigh = 0x8080808080808080;
  static constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7F;

  // Bytes that are zero.
  static uint64_t Zero(uint64_t w) {
    return ~(((w & kLow) + kLow) | w) & kHigh;
  }
  // Bytes equal to c.
  static uint64_t Is(uint64_t w, char c) {
    return Zero(w ^ (kOnes * static_cast<unsigned char>(c)));
  }
  // Bytes at least n, for n from 1 to 0x80.
  static uint64_t AtLeast(uint64_t w, unsigned n) {
    return (((w & kLow) + kOnes * (0x80 - n)) | w) & kHigh;
  }
  // Bytes below n, for n from 1 to 0x80.
  static uint64_t Below(uint64_t w, unsigned n) {
    return ~AtLeast(w, n) & kHigh;
  }
  static uint64_t Special(uint64_t w) {
    return Zero(w ^ (kOnes * '"')) | Zero(w ^ (kOnes * '\\')) | Below(w, 0x20);
  }
  // The top bits of the bytes gathered into the low byte, byte i as bit i:
  // the multiplication moves the top bit of byte i to bit 56 + i, and its
  // other products land below bit 56 on bits of their own (so they carry
  // nothing) or beyond bit 63.
  static uint32_t Pack(uint64_t high) {
    return static_cast<uint32_t>((high * 0x0002040810204081) >> 56);
  }
  template <typename Bytes>
  static uint32_t Mask(const char* p, Bytes bytes) {
    return Pack(bytes(LoadWord(p))) | Pack(bytes(LoadWord(p + 8))) << 8;
  }
};

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_SRC_VRS_SIMD_PORTABLE_H_

// NeonSimd: the primitives of simd.h on AArch64 NEON (Advanced SIMD), one
// 16-byte register per block. Included by simd.h only where the compiler
// targets little-endian AArch64 with NEON (every arm64 Linux system).
//
// Unlike SSE2, NEON compares bytes unsigned as well as signed, so the
// classes take one comparison each; but it has no instruction that gathers
// one bit per byte into a register (SSE2's movemask), so Bits builds the
// mask with an AND and three pairwise additions.
#ifndef FEEDPROBE_SRC_VRS_SIMD_NEON_H_
#define FEEDPROBE_SRC_VRS_SIMD_NEON_H_

#include <arm_neon.h>

#include <cstdint>
#include <string_view>

#include "src/vrs/simd_portable.h"

namespace feedprobe::vrs {

struct NeonSimd {
  static constexpr std::string_view kName = "neon";

  static uint32_t SpecialMask(const char* p) {
    const uint8x16_t v = Load(p);
    return Bits(vorrq_u8(QuoteOrBackslash(v), vcltq_u8(v, vdupq_n_u8(0x20))));
  }
  static uint32_t SpecialOrHighMask(const char* p) {
    const uint8x16_t v = Load(p);
    // Signed: the bytes below 0x20 and those from 0x80 up are both "less".
    return Bits(vorrq_u8(QuoteOrBackslash(v),
                         vcltq_s8(vreinterpretq_s8_u8(v), vdupq_n_s8(0x20))));
  }
  static uint32_t DigitMask(const char* p) {
    // A digit is below 10 after the subtraction, unsigned.
    return Bits(vcltq_u8(vsubq_u8(Load(p), vdupq_n_u8('0')), vdupq_n_u8(10)));
  }
  static uint32_t EqualMask(const char* p, const char* q) {
    return Bits(vceqq_u8(Load(p), Load(q)));
  }
  static uint32_t FoldedEqualMask(const char* p, const char* q,
                                  const char* bits) {
    return Bits(vceqq_u8(vorrq_u8(Load(p), Load(bits)), Load(q)));
  }
  static BlockClasses Classes(const char* p) {
    const uint8x16_t v = Load(p);
    // '[' and '{', ']' and '}' differ in bit 0x20 alone.
    const uint8x16_t folded = vorrq_u8(v, vdupq_n_u8(0x20));
    return {
        .quote = Bits(vceqq_u8(v, vdupq_n_u8('"'))),
        .backslash = Bits(vceqq_u8(v, vdupq_n_u8('\\'))),
        .op = Bits(vorrq_u8(vorrq_u8(vceqq_u8(folded, vdupq_n_u8('{')),
                                     vceqq_u8(folded, vdupq_n_u8('}'))),
                            vorrq_u8(vceqq_u8(v, vdupq_n_u8(':')),
                                     vceqq_u8(v, vdupq_n_u8(','))))),
        .space = Bits(vorrq_u8(vorrq_u8(vceqq_u8(v, vdupq_n_u8(' ')),
                                        vceqq_u8(v, vdupq_n_u8('\t'))),
                               vorrq_u8(vceqq_u8(v, vdupq_n_u8('\n')),
                                        vceqq_u8(v, vdupq_n_u8('\r'))))),
        .control = Bits(vcltq_u8(v, vdupq_n_u8(0x20))),
    };
  }

 private:
  static uint8x16_t Load(const char* p) {
    return vld1q_u8(reinterpret_cast<const uint8_t*>(p));
  }
  static uint8x16_t QuoteOrBackslash(uint8x16_t v) {
    return vorrq_u8(vceqq_u8(v, vdupq_n_u8('"')),
                    vceqq_u8(v, vdupq_n_u8('\\')));
  }
  // m has every byte 0x00 or 0xFF (a comparison's result). Byte i keeps
  // bit i % 8; each pairwise addition then sums neighbouring bytes, whose
  // bits differ, so nothing carries: after three, byte 0 holds the bits of
  // bytes 0 to 7 and byte 1 those of bytes 8 to 15.
  static uint32_t Bits(uint8x16_t m) {
    static constexpr uint8_t kBit[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                         1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t b = vandq_u8(m, vld1q_u8(kBit));
    b = vpaddq_u8(b, b);
    b = vpaddq_u8(b, b);
    b = vpaddq_u8(b, b);
    return vgetq_lane_u16(vreinterpretq_u16_u8(b), 0);
  }
};

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_SRC_VRS_SIMD_NEON_H_

// Sse2Simd: the primitives of simd.h on SSE2, one 16-byte register per
// block. Included by simd.h only where the compiler targets SSE2.
//
// Sse2Blocks holds them, over a way of making the 16 copies of a byte that
// they compare with: SetSplats for SSE2 itself, LoadedSplats for the wider
// passes that inline the same functions (simd_avx2.h, simd_avx512.h).
#ifndef FEEDPROBE_SRC_VRS_SIMD_SSE2_H_
#define FEEDPROBE_SRC_VRS_SIMD_SSE2_H_

#include <emmintrin.h>

#include <cstdint>
#include <string_view>

#include "src/vrs/simd_portable.h"

namespace feedprobe::vrs {

// 16 copies of C as the compiler makes them (from memory, for SSE2).
struct SetSplats {
  template <char C>
  static __m128i Splat() {
    return _mm_set1_epi8(C);
  }
};

// 16 copies of C from memory whatever the compiler would make: compiled for
// AVX2 or AVX-512, GCC builds each splat anew from an immediate (mov, vmovd,
// vpbroadcastb) at every use, even in loops, instead of taking it as a
// memory operand; the empty asm hides the bytes from it.
struct LoadedSplats {
  template <char C>
  struct Bytes {
    alignas(16) static constexpr char kBytes[16] = {C, C, C, C, C, C, C, C,
                                                    C, C, C, C, C, C, C, C};
  };
  template <char C>
  static __m128i Splat() {
    const char* bytes = Bytes<C>::kBytes;
    asm("" : "+r"(bytes));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
  }
};

template <typename Splats>
struct Sse2Blocks {
  static uint32_t SpecialMask(const char* p) {
    const __m128i v = Load(p);
    // Unsigned: min(v, 0x1F) == v for the bytes up to 0x1F alone.
    return Bits(_mm_or_si128(
        QuoteOrBackslash(v),
        _mm_cmpeq_epi8(_mm_min_epu8(v, Splats::template Splat<0x1F>()), v)));
  }
  static uint32_t SpecialOrHighMask(const char* p) {
    const __m128i v = Load(p);
    // Signed: the bytes below 0x20 and those from 0x80 up are both "less".
    return Bits(
        _mm_or_si128(QuoteOrBackslash(v),
                     _mm_cmplt_epi8(v, Splats::template Splat<0x20>())));
  }
  static uint32_t DigitMask(const char* p) {
    const __m128i z = _mm_sub_epi8(Load(p), Splats::template Splat<'0'>());
    // A digit is at most 9 after the subtraction, unsigned.
    return Bits(
        _mm_cmpeq_epi8(_mm_min_epu8(z, Splats::template Splat<9>()), z));
  }
  static uint32_t EqualMask(const char* p, const char* q) {
    return Bits(_mm_cmpeq_epi8(Load(p), Load(q)));
  }
  static uint32_t FoldedEqualMask(const char* p, const char* q,
                                  const char* bits) {
    return Bits(_mm_cmpeq_epi8(_mm_or_si128(Load(p), Load(bits)), Load(q)));
  }
  static BlockClasses Classes(const char* p) {
    const __m128i v = Load(p);
    // '[' and '{', ']' and '}' differ in bit 0x20 alone.
    const __m128i folded = _mm_or_si128(v, Splats::template Splat<0x20>());
    return {
        .quote = Bits(Is<'"'>(v)),
        .backslash = Bits(Is<'\\'>(v)),
        .op = Bits(_mm_or_si128(_mm_or_si128(Is<'{'>(folded), Is<'}'>(folded)),
                                _mm_or_si128(Is<':'>(v), Is<','>(v)))),
        .space = Bits(_mm_or_si128(_mm_or_si128(Is<' '>(v), Is<'\t'>(v)),
                                   _mm_or_si128(Is<'\n'>(v), Is<'\r'>(v)))),
        .control = Bits(
            _mm_cmpeq_epi8(_mm_min_epu8(v, Splats::template Splat<0x1F>()), v)),
    };
  }

 private:
  template <char C>
  static __m128i Is(__m128i v) {
    return _mm_cmpeq_epi8(v, Splats::template Splat<C>());
  }
  static __m128i Load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static __m128i QuoteOrBackslash(__m128i v) {
    return _mm_or_si128(_mm_cmpeq_epi8(v, Splats::template Splat<'"'>()),
                        _mm_cmpeq_epi8(v, Splats::template Splat<'\\'>()));
  }
  static uint32_t Bits(__m128i m) {
    return static_cast<uint32_t>(_mm_movemask_epi8(m));
  }
};

struct Sse2Simd : Sse2Blocks<SetSplats> {
  static constexpr std::string_view kName = "sse2";
};

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_SRC_VRS_SIMD_SSE2_H_

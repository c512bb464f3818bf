// Sse2Simd: the primitives of simd.h on SSE2, one 16-byte register per
// block. Included by simd.h only where the compiler targets SSE2.
#ifndef FEEDPROBE_SRC_VRS_SIMD_SSE2_H_
#define FEEDPROBE_SRC_VRS_SIMD_SSE2_H_

#include <emmintrin.h>

#include <cstdint>
#include <string_view>

namespace feedprobe::vrs {

struct Sse2Simd {
  static constexpr std::string_view kName = "sse2";

  static uint32_t SpecialMask(const char* p) {
    const __m128i v = Load(p);
    // Unsigned: min(v, 0x1F) == v for the bytes up to 0x1F alone.
    return Bits(
        _mm_or_si128(QuoteOrBackslash(v),
                     _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v)));
  }
  static uint32_t SpecialOrHighMask(const char* p) {
    const __m128i v = Load(p);
    // Signed: the bytes below 0x20 and those from 0x80 up are both "less".
    return Bits(_mm_or_si128(QuoteOrBackslash(v),
                             _mm_cmplt_epi8(v, _mm_set1_epi8(0x20))));
  }
  static uint32_t DigitMask(const char* p) {
    const __m128i z = _mm_sub_epi8(Load(p), _mm_set1_epi8('0'));
    // A digit is at most 9 after the subtraction, unsigned.
    return Bits(_mm_cmpeq_epi8(_mm_min_epu8(z, _mm_set1_epi8(9)), z));
  }
  static uint32_t EqualMask(const char* p, const char* q) {
    return Bits(_mm_cmpeq_epi8(Load(p), Load(q)));
  }

 private:
  static __m128i Load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static __m128i QuoteOrBackslash(__m128i v) {
    return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                        _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  }
  static uint32_t Bits(__m128i m) {
    return static_cast<uint32_t>(_mm_movemask_epi8(m));
  }
};

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_SRC_VRS_SIMD_SSE2_H_

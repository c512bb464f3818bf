// The decoder's SIMD primitives: masks over a block of 16 bytes, one
// implementation per instruction set. The build's baseline is chosen when
// the library is compiled; wider sets (AVX2 and AVX-512 on x86-64) are compiled
// beside it and chosen at run time (target.h, decode_targets.h).
//
// Interface. Every implementation is a struct of static functions with the
// same members; `Simd` names the one this build decodes with:
//
//   static constexpr std::string_view kName;  // "portable", "sse2", "neon",
//   "avx2" static bool Runs();  // only the sets chosen at run time: the CPU
//   has it static uint32_t SpecialMask(const char* p);
//       '"', '\\' and the control characters (0x00 to 0x1F): the bytes
//       that end a plain run inside a string that is only validated.
//   static uint32_t SpecialOrHighMask(const char* p);
//       those and the bytes from 0x80 up: the bytes that end a plain run
//       inside a string or key that is decoded (non-ASCII needs a look).
//   static uint32_t DigitMask(const char* p);
//       '0' to '9'.
//   static uint32_t EqualMask(const char* p, const char* q);
//       the bytes where p[i] == q[i].
//   static uint32_t FoldedEqualMask(const char* p, const char* q,
//                                   const char* bits);
//       the bytes where (p[i] | bits[i]) == q[i]: with bits 0x20 on the
//       letters of q, which are lower case, a match of q up to the case of
//       those letters.
//   static BlockClasses Classes(const char* p);
//       the classes of bytes that the structural index (structural.h)
//       stands on: quotes, backslashes, the six operators, white space
//       and the control characters.
//
// Each reads exactly the kSimdBlock bytes at p (and at q and bits), at any
// alignment, and returns a mask whose bit i stands for byte i; the bits
// from kSimdBlock up are zero. Callers make sure the bytes are there.
//
// Choice: FP_SIMD_PORTABLE (the build option FP_SIMD=portable) forces
// PortableSimd, so that a build on any machine can test the portable path;
// otherwise the best set the compiler targets. Every implementation that
// the target can run is compiled too, and CompiledSimds lists them, so that
// the tests check each against the same tables.
//
// Adding a set: a header simd_<set>.h with its struct, included and listed
// below under the compiler's macro for it.
#ifndef FEEDPROBE_SRC_VRS_SIMD_H_
#define FEEDPROBE_SRC_VRS_SIMD_H_

#include "src/vrs/simd_portable.h"

#if defined(__SSE2__)
#include "src/vrs/simd_sse2.h"
#endif

// The decoder dispatches to AVX2 and AVX-512 at run time where it is
// compiled for x86-64 without them (target.h).
#if defined(__x86_64__) && !defined(__AVX2__)
#define FP_SIMD_HAVE_AVX2 1
#include "src/vrs/simd_avx2.h"
#include "src/vrs/simd_avx512.h"
#endif

// NEON's masks are gathered from lanes in little-endian order.
#if defined(__aarch64__) && defined(__ARM_NEON) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define FP_SIMD_HAVE_NEON 1
#include "src/vrs/simd_neon.h"
#endif

namespace feedprobe::vrs {

template <typename... Impl>
struct SimdList {};

#if defined(FP_SIMD_HAVE_AVX2)
using CompiledSimds = SimdList<PortableSimd, Sse2Simd, Avx2Simd, Avx512Simd>;
#elif defined(__SSE2__)
using CompiledSimds = SimdList<PortableSimd, Sse2Simd>;
#elif defined(FP_SIMD_HAVE_NEON)
using CompiledSimds = SimdList<PortableSimd, NeonSimd>;
#else
using CompiledSimds = SimdList<PortableSimd>;
#endif

#if defined(FP_SIMD_PORTABLE)
using Simd = PortableSimd;
#elif defined(__SSE2__)
using Simd = Sse2Simd;
#elif defined(FP_SIMD_HAVE_NEON)
using Simd = NeonSimd;
#else
using Simd = PortableSimd;
#endif

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_SRC_VRS_SIMD_H_

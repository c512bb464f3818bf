// Avx512Simd: the primitives of simd.h for CPUs with AVX-512 (F, BW, VL and
// DQ) beside AVX2 and BMI1/2: the SSE2 ones, which the decoder's avx512 pass
// (target.h) inlines into code compiled for those sets, where the compiler
// gives the 16-byte compares their EVEX forms with mask registers, and the
// rest of the code 32 vector registers. Included by simd.h where the
// compiler targets x86-64.
#ifndef FEEDPROBE_SRC_VRS_SIMD_AVX512_H_
#define FEEDPROBE_SRC_VRS_SIMD_AVX512_H_

#include <immintrin.h>

#include <string_view>

#include "src/vrs/simd_avx2.h"
#include "src/vrs/simd_sse2.h"

namespace feedprobe::vrs {

struct Avx512Simd : Sse2Blocks<LoadedSplats> {
  static constexpr std::string_view kName = "avx512";

  // Whether this CPU runs code compiled for the avx512 pass's sets
  // (decode.cc): those of Avx2Simd and "avx512f,avx512bw,avx512vl,avx512dq".
  // The CPU's answer counts only where the system saves the registers, as
  // __builtin_cpu_supports checks.
  static bool Runs() {
    return Avx2Simd::Runs() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq");
  }
};

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_SRC_VRS_SIMD_AVX512_H_

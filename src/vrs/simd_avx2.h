// Avx2Simd: the primitives of simd.h for CPUs with AVX2 and BMI1/2: the
// SSE2 ones, which the decoder's avx2 pass (target.h) inlines into code
// compiled for those sets, so that they come out in the VEX encoding, next
// to the scalar instructions such CPUs have (tzcnt, shlx, bzhi, ...).
// Included by simd.h where the compiler targets x86-64.
#ifndef FEEDPROBE_SRC_VRS_SIMD_AVX2_H_
#define FEEDPROBE_SRC_VRS_SIMD_AVX2_H_

#include <string_view>

#include "src/vrs/simd_sse2.h"

namespace feedprobe::vrs {

struct Avx2Simd : Sse2Blocks<LoadedSplats> {
  static constexpr std::string_view kName = "avx2";

  // Whether this CPU runs code compiled for the avx2 pass's sets
  // (decode.cc): "avx2,bmi,bmi2,popcnt".
  static bool Runs() {
    // Idempotent, and needed if this runs before the constructors have.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  }
};

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_SRC_VRS_SIMD_AVX2_H_

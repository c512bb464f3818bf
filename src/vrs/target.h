// The instruction set that the decoder's parts are being compiled for.
//
// decode.cc compiles the decoder (decoder.h and the parts it includes:
// scan.h, numbers.h, strings.h, skip.h, key_match.h, guess.h) once per
// instruction set it can dispatch to, each pass inside a region that
// enables the set (`#pragma GCC target`, clang's `#pragma clang attribute`)
// and in a namespace of its own, feedprobe::vrs::<set>, where `Simd` names
// that set's primitives. At run time it decodes with the best set the CPU
// has. Each part therefore opens
//
//   namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
//
// and decode.cc defines, before each pass:
//
//   FP_DECODER_TARGET     the set's namespace name, e.g. avx2
//   FP_DECODER_NAMESPACE  the same, with `inline` for the baseline, so that
//                         the baseline's names are the parts' names in
//                         feedprobe::vrs (as the parts' tests use them)
//   FP_DECODER_AVX2       defined in the avx2 pass alone, and
//   FP_DECODER_AVX512     in the avx512 pass alone: for code written with
//                         the set's own intrinsics (wider than simd.h's
//                         blocks), which only that pass may compile
//
// and, between passes (target_reset.h), undefines the include guards of
// the parts so that the next pass compiles them again. A part whose guard
// target_reset.h misses would be skipped in the later passes, which would
// then call the baseline's code through the inline namespace: quietly
// slow, and wrong for check-dispatch only after the build. So each part
// marks itself and checks the mark, and such a miss fails the build:
//
//   #ifndef FEEDPROBE_SRC_VRS_<PART>_H_         (listed in target_reset.h)
//   #define FEEDPROBE_SRC_VRS_<PART>_H_
//   #include "src/vrs/target.h"
//   namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
//   ...
//   FP_DECODER_PART(<Part>);                    (the mark, in this pass)
//   }  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE
//   #endif  // FEEDPROBE_SRC_VRS_<PART>_H_
//   FP_DECODER_PART_CHECK(<Part>);              (after the guard: every
//   include) Anything that is no
// part of the decoder proper (fields.h, simd*.h, guesses.h, the standard
// library) is compiled once, for the baseline, whose pass comes first: code
// with external linkage compiled inside a region could be what the linker
// keeps for callers on any CPU. scripts/check-dispatch checks the built library
// for that, so a part must not include anything only in a later pass.
//
// A file that includes a part outside decode.cc's passes gets the baseline.
#ifndef FEEDPROBE_SRC_VRS_TARGET_H_
#define FEEDPROBE_SRC_VRS_TARGET_H_

#if !defined(FP_DECODER_TARGET)
#define FP_DECODER_TARGET baseline
#define FP_DECODER_NAMESPACE inline baseline
#endif

// The mark of a part compiled in the current pass (inside its namespace).
#define FP_DECODER_PART(part) \
  struct part##PartIsInThisPass {}

// Fails to compile where the current pass did not compile the part: its
// include guard stayed defined from an earlier pass (add it to
// target_reset.h). Qualified lookup does not reach the baseline's mark
// through the enclosing namespace.
#define FP_DECODER_PART_CHECK(part)                                          \
  static_assert(                                                             \
      sizeof(::feedprobe::vrs::FP_DECODER_TARGET::part##PartIsInThisPass) == \
          1,                                                                 \
      #part                                                                  \
      " is not compiled in this pass: target_reset.h must undefine "         \
      "its include guard")

#endif  // FEEDPROBE_SRC_VRS_TARGET_H_

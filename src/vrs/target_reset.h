// Included by decode.cc between two passes (target.h): undefines the
// include guards of the decoder's parts, so that the next pass compiles
// them again in its own namespace. Every part is listed here; a part left
// out fails the build at its FP_DECODER_PART_CHECK (target.h). No include
// guard of its own, on purpose.
#undef FEEDPROBE_SRC_VRS_DECODER_H_
#undef FEEDPROBE_SRC_VRS_DECODER_AIRCRAFT_H_
#undef FEEDPROBE_SRC_VRS_DECODER_BATCH_H_
#undef FEEDPROBE_SRC_VRS_DECODER_VALUES_H_
#undef FEEDPROBE_SRC_VRS_GUESS_H_
#undef FEEDPROBE_SRC_VRS_KEY_MATCH_H_
#undef FEEDPROBE_SRC_VRS_NUMBERS_H_
#undef FEEDPROBE_SRC_VRS_NUMBERS_DIGITS_H_
#undef FEEDPROBE_SRC_VRS_NUMBERS_PLAIN_H_
#undef FEEDPROBE_SRC_VRS_NUMBERS_ROUNDING_H_
#undef FEEDPROBE_SRC_VRS_SCAN_H_
#undef FEEDPROBE_SRC_VRS_SKIP_H_
#undef FEEDPROBE_SRC_VRS_STRINGS_H_
#undef FEEDPROBE_SRC_VRS_STRUCTURAL_H_
#undef FP_DECODER_AVX2
#undef FP_DECODER_AVX512
#undef FP_DECODER_TARGET
#undef FP_DECODER_NAMESPACE

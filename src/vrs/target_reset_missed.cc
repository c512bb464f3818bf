// Never built: two ctest cases compile it alone (src/CMakeLists.txt). As
// decode.cc does, it compiles a part of the decoder in the baseline pass
// and again in a second pass, but without undefining the part's include
// guard (a part that target_reset.h misses): that must fail to compile, at
// the part's FP_DECODER_PART_CHECK. With FP_TEST_RESET_GUARD the guard is
// undefined, and the same file compiles.
#include "src/vrs/scan.h"

#ifdef FP_TEST_RESET_GUARD
#undef FEEDPROBE_SRC_VRS_SCAN_H_
#endif
#undef FP_DECODER_TARGET
#undef FP_DECODER_NAMESPACE
#define FP_DECODER_TARGET second
#define FP_DECODER_NAMESPACE second
// As decode.cc names each pass's Simd before the pass.
namespace feedprobe::vrs::second {}
#include "src/vrs/scan.h"

int main() { return 0; }

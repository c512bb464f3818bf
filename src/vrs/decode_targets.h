// The instruction sets the decoder is compiled for, and decoding with a
// chosen one: for the tests, the fuzzers and the benchmarks, which check
// and measure every set the machine runs. DecodeMessage itself uses
// ChosenDecodeTarget().
#ifndef FEEDPROBE_SRC_VRS_DECODE_TARGETS_H_
#define FEEDPROBE_SRC_VRS_DECODE_TARGETS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "feedprobe/error.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/message.h"
#include "src/vrs/guesses.h"

namespace feedprobe::vrs {

// One compiled decoder.
struct DecodeTarget {
  std::string_view name;  // "avx512", "avx2", "sse2", "neon" or "portable"
  bool (*runs)();         // whether this CPU can run it
  feedprobe::Error (*decode)(std::string_view text, VRSMessage* msg,
                             const DecodeOptions& options, Guesses* guesses);
  // The structural index of text as this decoder's batched path makes it
  // (structural.h): the positions to out, which holds text.size() + 16, and
  // how many; whether a string is left open, a control character strays.
  size_t (*index)(std::string_view text, uint32_t* out, bool* open_string,
                  bool* stray_control);
};

// Every compiled decoder, the widest first; the last always runs.
std::span<const DecodeTarget> DecodeTargets();

// The first of DecodeTargets() that runs here, chosen on the first call
// by ChooseDecodeTarget(getenv("FEEDPROBE_DECODE_TARGET")).
const DecodeTarget& ChosenDecodeTarget();

// The one named asked if it runs here, else the first that runs; asked
// null or empty: the first that runs. A name of no compiled decoder ends
// the process (abort), with a message that names those there are.
const DecodeTarget& ChooseDecodeTarget(const char* asked);

// DecodeMessage(text, msg, options, hints) with target, which must run
// here, and the members of aircraft that guessing leaves on path; hints may
// be null (DecodeMessage(text, msg, options)).
[[nodiscard]] feedprobe::Error DecodeMessageWith(
    const DecodeTarget& target, std::string_view text, VRSMessage* msg,
    const DecodeOptions& options, DecodeHints* hints,
    MemberPath path = kDefaultMemberPath);

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_SRC_VRS_DECODE_TARGETS_H_

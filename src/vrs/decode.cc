// Decoding, with run-time dispatch: the decoder (decoder.h) compiled once
// for the build's baseline instruction set and, on x86-64, once more for
// AVX2 and once for AVX-512, each pass in its own namespace (target.h
// explains how); the first call chooses the widest set the CPU has, once
// for the process.
#include "feedprobe/vrs/decode.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "feedprobe/error.h"
#include "feedprobe/vrs/message.h"
#include "src/vrs/decode_targets.h"
#include "src/vrs/fields.h"
#include "src/vrs/guesses.h"
#include "src/vrs/simd.h"

// The baseline pass comes first: whatever the parts include from outside
// the decoder proper (the standard library, the public headers, fields.h,
// simd.h) is then compiled for the baseline, before any region opens, and
// the include guards keep the AVX2 pass from compiling it again.
#define FP_DECODER_TARGET baseline
#define FP_DECODER_NAMESPACE inline baseline
#include "src/vrs/decoder.h"
#undef FP_DECODER_TARGET
#undef FP_DECODER_NAMESPACE

#if defined(FP_SIMD_HAVE_AVX2) && !defined(FP_SIMD_PORTABLE)
#define FP_DECODE_WIDE 1

// A region whose functions are compiled for the instruction sets `sets`
// (a string literal, as the target attribute takes it).
#define FP_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define FP_TARGET_REGION_BEGIN(sets)                            \
  FP_PRAGMA(clang attribute push(__attribute__((target(sets))), \
                                 apply_to = function))
#define FP_TARGET_REGION_END FP_PRAGMA(clang attribute pop)
#else
#define FP_TARGET_REGION_BEGIN(sets) \
  FP_PRAGMA(GCC push_options) FP_PRAGMA(GCC target(sets))
#define FP_TARGET_REGION_END FP_PRAGMA(GCC pop_options)
#endif

// The sets of Avx2Simd::Runs().
#include "src/vrs/target_reset.h"
namespace feedprobe::vrs::avx2 {
using Simd = Avx2Simd;
}  // namespace feedprobe::vrs::avx2
#define FP_DECODER_TARGET avx2
#define FP_DECODER_NAMESPACE avx2
#define FP_DECODER_AVX2 1
FP_TARGET_REGION_BEGIN("avx2,bmi,bmi2,popcnt")
#include "src/vrs/decoder.h"
FP_TARGET_REGION_END

// The sets of Avx512Simd::Runs().
#include "src/vrs/target_reset.h"
namespace feedprobe::vrs::avx512 {
using Simd = Avx512Simd;
}  // namespace feedprobe::vrs::avx512
#define FP_DECODER_TARGET avx512
#define FP_DECODER_NAMESPACE avx512
#define FP_DECODER_AVX512 1
FP_TARGET_REGION_BEGIN(
    "avx512f,avx512bw,avx512vl,avx512dq,avx2,bmi,bmi2,popcnt")
#include "src/vrs/decoder.h"
FP_TARGET_REGION_END
#undef FP_DECODER_TARGET
#undef FP_DECODER_NAMESPACE
#undef FP_DECODER_AVX512
#endif

namespace feedprobe::vrs {

struct DecodeHints::Table {
  Guesses guesses;
};

// The friend that reaches a DecodeHints' table.
struct DecodeHintsAccess {
  static Guesses* Of(DecodeHints* hints) { return &hints->table_->guesses; }
};

namespace {

bool AlwaysRuns() { return true; }

// The best first.
constexpr DecodeTarget kTargets[] = {
#if defined(FP_DECODE_WIDE)
    {Avx512Simd::kName, &Avx512Simd::Runs, &avx512::DecodeText,
     &avx512::IndexText},
    {Avx2Simd::kName, &Avx2Simd::Runs, &avx2::DecodeText, &avx2::IndexText},
#endif
    {Simd::kName, &AlwaysRuns, &baseline::DecodeText, &baseline::IndexText},
};

// Ends the process: FEEDPROBE_DECODE_TARGET names no decoder of this
// build. Decoding on with another would hide the mistake from whoever set
// it to test or measure that one.
[[noreturn]] void UnknownTarget(std::string_view asked) {
  std::string text = "feedprobe: FEEDPROBE_DECODE_TARGET=";
  text.append(asked);
  text.append(" names no decoder of this build; it has");
  for (const DecodeTarget& t : kTargets) {
    text.append(" ");
    text.append(t.name);
  }
  text.append("\n");
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::abort();
}

// What a decode with hints passes: the hints' guesses, or none (and a
// table that knows nothing) when every member must be read in full.
feedprobe::Error DecodeWithHints(const DecodeTarget& target,
                                 std::string_view text, VRSMessage* msg,
                                 const DecodeOptions& options,
                                 DecodeHints* hints,
                                 MemberPath path = kDefaultMemberPath) {
  if (hints == nullptr || options.on_unknown_member) [[unlikely]] {
    // Hints would take members whole, without their keys.
    Guesses none;
    none.path = path;
    return target.decode(text, msg, options, &none);
  }
  Guesses* guesses = DecodeHintsAccess::Of(hints);
  guesses->path = path;
  return target.decode(text, msg, options, guesses);
}

}  // namespace

std::span<const DecodeTarget> DecodeTargets() { return kTargets; }

const DecodeTarget& ChooseDecodeTarget(const char* asked) {
  if (asked != nullptr && *asked != '\0') {
    const DecodeTarget* named = nullptr;
    for (const DecodeTarget& t : kTargets) {
      if (t.name == asked) named = &t;
    }
    if (named == nullptr) UnknownTarget(asked);
    if (named->runs()) return *named;
  }
  for (const DecodeTarget& t : kTargets) {
    if (t.runs()) return t;
  }
  return kTargets[std::size(kTargets) - 1];
}

const DecodeTarget& ChosenDecodeTarget() {
  // Chosen once, thread-safely, and never changed; FEEDPROBE_DECODE_TARGET
  // is for tests and measurements of each decoder (one the CPU does not
  // run gives the widest that it does).
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before any decoding.
  static const char* const asked = std::getenv("FEEDPROBE_DECODE_TARGET");
  static const DecodeTarget& chosen = ChooseDecodeTarget(asked);
  return chosen;
}

feedprobe::Error DecodeMessageWith(const DecodeTarget& target,
                                   std::string_view text, VRSMessage* msg,
                                   const DecodeOptions& options,
                                   DecodeHints* hints, MemberPath path) {
  return DecodeWithHints(target, text, msg, options, hints, path);
}

feedprobe::Error DecodeMessage(std::string_view text, VRSMessage* msg) {
  return DecodeMessage(text, msg, DecodeOptions());
}

feedprobe::Error DecodeMessage(std::string_view text, VRSMessage* msg,
                               const DecodeOptions& options) {
  // No hints keep the batched path's room from line to line.
  Guesses guesses;
  guesses.path = MemberPath::kMemberLoop;
  return ChosenDecodeTarget().decode(text, msg, options, &guesses);
}

DecodeHints::DecodeHints() : table_(std::make_unique<Table>()) {}
DecodeHints::~DecodeHints() = default;

feedprobe::Error DecodeMessage(std::string_view text, VRSMessage* msg,
                               const DecodeOptions& options,
                               DecodeHints* hints) {
  return DecodeWithHints(ChosenDecodeTarget(), text, msg, options, hints);
}

size_t DecodedSize(const VRSMessage& msg) {
  size_t n = sizeof(VRSMessage);
  for (const VRSAircraft& a : msg.AcList) n += EntrySize(a);
  return n;
}

}  // namespace feedprobe::vrs

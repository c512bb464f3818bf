// DecodeMessage fills a VRSMessage straight from the text of one JSON
// document (one trimmed feed line), without building a document tree.
//
// The decoder is strict and schema-directed:
//  - the text must hold exactly one JSON value with only JSON white space
//    (space, tab, CR, LF) around it; the whole document is validated,
//    members no field takes included; arrays and objects nest at most
//    kMaxNesting deep, the outermost counting as one;
//  - the top-level value is an object (or null, leaving the message empty);
//  - keys are matched after their escapes are decoded, exactly first, then
//    under Unicode simple case folding; unknown members are validated and
//    passed over (or, on request, handed to a callback: see
//    DecodeOptions::on_unknown_member);
//  - members apply in document order; null leaves a field unchanged, and
//    null for "acList" empties the list; a second "acList" decodes over the
//    entries of the first, position by position, and the list takes the
//    second array's length;
//  - text fields take only strings (invalid UTF-8 bytes and unpaired
//    surrogate escapes become U+FFFD), float fields any number (correctly
//    rounded; overflow fails, underflow gives 0), integer fields only whole
//    numbers without fraction or exponent within int64, flags only
//    true/false, "acList" only an array of objects or nulls.
// Any violation fails the whole document.
//
// Memory: a document can make the decoder allocate far more than its own
// size (an entry of "acList" costs sizeof(VRSAircraft) for a few bytes of
// text), so decoding is bounded by a budget on DecodedSize, by default
// kDefaultMaxDecodedBytes (feedprobe/vrs/limits.h). The budget holds at
// every point of decoding, not only for the finished message: a document
// that grows the message past it fails there, without decoding the rest,
// even if a later member would shrink it again. The aircraft list grows
// only as far as the budget leaves room for, so the decoder never holds
// more than about the budget beyond the memory that *msg brought with it.
//
// Reuse: decoding into a message that held an earlier line reuses its
// memory (the list's capacity, and the entries with their texts' capacity),
// so that a caller that decodes line after line into the same messages
// allocates nothing once they have grown to the lines' sizes.
//
// Thread safety: DecodeMessage and DecodedSize keep no state between calls
// (but in the DecodeHints a caller may pass) and may run on any number of
// threads at once, each on its own message and hints (and with a callback
// that is safe to call from each of them).
// The text is only read, and only within its bounds (it need not be
// NUL-terminated); nothing refers to it after the call returns.
//
// Instruction sets: the library holds the decoder compiled for its build's
// baseline (SSE2 on x86-64, NEON on aarch64) and, on x86-64, for AVX2 with
// BMI1/BMI2 and for AVX-512 (F, BW, VL, DQ) too. The first call chooses the
// widest that the CPU runs, once for the process; every choice decodes
// every text alike. The environment variable FEEDPROBE_DECODE_TARGET, read
// then, may name another that runs ("sse2", "avx2", "avx512", "neon" or
// "portable"; one compiled but not run by the CPU gives the widest that
// is, and empty is unset); a name of no decoder of the build ends the
// process (abort) with a message naming those it has.
#ifndef FEEDPROBE_VRS_DECODE_H_
#define FEEDPROBE_VRS_DECODE_H_

#include "feedprobe/export.h"

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>

#include "feedprobe/error.h"
#include "feedprobe/vrs/limits.h"
#include "feedprobe/vrs/message.h"

namespace feedprobe::vrs {

/// The deepest that arrays and objects may nest, the outermost counting as
/// one.
inline constexpr int kMaxNesting = 10000;

/// A member that no field takes, as DecodeOptions::on_unknown_member
/// receives it. The views point into the decoded text (or, for a key that
/// holds escapes, into the decoder's own storage) and are valid only during
/// the call.
struct UnknownMember {
  /// The value of `aircraft` for a member of the message itself.
  static constexpr size_t kMessage = static_cast<size_t>(-1);

  /// The index in AcList of the aircraft whose member this is, or kMessage.
  /// A second "acList" decodes over the first, so its indexes repeat.
  size_t aircraft = kMessage;
  /// The key with its escapes decoded (invalid UTF-8 becomes U+FFFD, as in
  /// text fields). Keys that match a field under case folding are fields,
  /// not unknown members; "acList" in an aircraft and the aircraft keys in
  /// the message are unknown members.
  std::string_view key;
  /// The value's JSON text as it stands in the document, from its first
  /// byte to its last (no white space around it). It has been validated as
  /// JSON (nesting included) before the call.
  std::string_view value;
};

/// How DecodeMessage decodes: its budget and what it does with members no
/// field takes. Copyable; the defaults decode as the feed client does.
struct DecodeOptions {
  /// The largest DecodedSize that the message may reach while it is
  /// decoded: kDefaultMaxDecodedBytes (64 MiB) by default. Below
  /// sizeof(VRSMessage) no document decodes: each fails on the budget.
  size_t max_decoded_bytes = kDefaultMaxDecodedBytes;

  /// When set, called once for each member that no field takes, in document
  /// order, on the decoding thread, after its value has been validated.
  /// Members of aircraft come with their aircraft's index; members of the
  /// message with UnknownMember::kMessage. The callback cannot change what
  /// the document decodes to or whether it fails: every rule still holds,
  /// and a document that fails after some calls fails as it would have
  /// without them, so a caller that keeps what it received discards it
  /// when DecodeMessage returns an error. It must not throw, and must not
  /// touch the message being decoded. When empty (the default) decoding
  /// costs nothing more. Hints (DecodeHints) are neither used nor taught
  /// while it is set.
  std::function<void(const UnknownMember&)> on_unknown_member{};
};

/// Decodes text into *msg under the default options. Any previous contents
/// of *msg are discarded (their memory is reused, see above). On failure the
/// returned error says why and where (a byte offset into text), and *msg
/// holds an unspecified partial result that the caller must discard.
FEEDPROBE_EXPORT feedprobe::Error DecodeMessage(std::string_view text,
                                                VRSMessage* msg);

/// The same under the given options. A document whose message would exceed
/// options.max_decoded_bytes fails with an error that says the decoding
/// budget was exceeded.
FEEDPROBE_EXPORT feedprobe::Error DecodeMessage(std::string_view text,
                                                VRSMessage* msg,
                                                const DecodeOptions& options);

class DecodeHints;

/// The same, taught by and teaching *hints, which must not be null.
FEEDPROBE_EXPORT feedprobe::Error DecodeMessage(std::string_view text,
                                                VRSMessage* msg,
                                                const DecodeOptions& options,
                                                DecodeHints* hints);

/// What decoding learns from the lines it has seen to decode lines like
/// them faster: the order in which the message and its aircraft list their
/// keys. Hints never change what a line decodes to, or whether it fails; a
/// line unlike the ones before only decodes at the ordinary speed. A
/// DecodeHints belongs to one thread at a time (a parser keeps its own); it
/// holds no reference to any text or message.
class DecodeHints {
 public:
  /// Hints that know no line yet.
  FEEDPROBE_EXPORT DecodeHints();
  FEEDPROBE_EXPORT ~DecodeHints();
  DecodeHints(const DecodeHints&) = delete;
  DecodeHints& operator=(const DecodeHints&) = delete;

 private:
  friend feedprobe::Error DecodeMessage(std::string_view text, VRSMessage* msg,
                                        const DecodeOptions& options,
                                        DecodeHints* hints);
  friend struct DecodeHintsAccess;  // the library's own decoders
  struct Table;
  std::unique_ptr<Table> table_;
};

/// The measure that the budget applies to, so that callers can budget queues
/// of messages alike: sizeof(VRSMessage), plus sizeof(VRSAircraft) for each
/// entry of AcList, plus the length in bytes of every text field. It depends
/// only on the values, not on the capacities of the containers.
FEEDPROBE_EXPORT size_t DecodedSize(const VRSMessage& msg);

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_VRS_DECODE_H_

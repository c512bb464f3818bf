// Member guessing: the key of member i of an object, guessed from the
// member at the same place in the previous object of its kind (in this line
// or an earlier one). The aircraft of a feed line list their keys in one
// order, and the lines of a feed theirs.
//
// A guess is the raw text from what comes before the member (the object's
// '{' or the end of the previous value, so the comma and any white space
// too) to the member's value; when the text is the same, so are the key and
// the place of the value, and matching one SIMD block at once takes the
// place of reading the separator, scanning the key and hashing it. The
// position of the value then follows from the guess, not from the bytes
// just loaded, which keeps the match off the chain from one member to the
// next.
//
// A member whose whole text, up to and with the byte after its scalar
// value, is the same as before sets the same field to the same value, and
// it is as valid as it was: the bytes that follow a scalar decide nothing
// about it but where it ends. Such a member is taken whole from the guess.
// A member whose value changes is then only guessed by its head.
//
// Guesses never change what a line decodes to: a guess that does not match
// is passed by, and the member is read in full. Where they keep missing,
// GuessCredit turns them off for the rest of the line.
#ifndef FEEDPROBE_SRC_VRS_GUESS_H_
#define FEEDPROBE_SRC_VRS_GUESS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "src/vrs/fields.h"
#include "src/vrs/guesses.h"
#include "src/vrs/simd.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
// Internal linkage: see scan.h.
namespace {

// With p where member i of an object begins in a text ending at end (at
// the '{' or after the value of member i - 1): the guess of table that the
// bytes at p match, if any.
template <size_t N>
[[gnu::always_inline]] inline Match MatchGuess(KeyGuesses<N>* table,
                                               const char* p, const char* end,
                                               size_t i) {
  if (i < table->valid && end - p >= kSimdBlock) {
    KeyGuess& g = table->at[i];
    const uint32_t same = Simd::EqualMask(p, g.bytes);
    if ((same & g.mask) == g.mask) [[likely]] {
      if (g.whole_mask != 0) {
        if ((same & g.whole_mask) == g.whole_mask) return {&g, true};
        g.whole_mask = 0;  // the value changed: heads only from now on
      }
      return {&g, false};
    }
  }
  return {nullptr, false};
}

// Makes the text [from, value) the guess for member i, if it fits, and the
// text [from, after] the whole member, if the value (which ends at after)
// is a scalar that sets what `sets` and `bits` say. A value that is no
// scalar, or sets a text field, has sets empty. end is the end of the text.
template <size_t N>
void RecordGuess(KeyGuesses<N>* table, const char* from, const char* value,
                 const char* after, const char* end, size_t i, Field field,
                 std::optional<Effect> sets, uint64_t bits) {
  if (i <= table->valid && i < N && value - from <= kSimdBlock &&
      end - from >= kSimdBlock) {
    KeyGuess& g = table->at[i];
    std::memcpy(g.bytes, from, sizeof g.bytes);
    g.len = static_cast<uint8_t>(value - from);
    g.mask = (1u << g.len) - 1;
    g.field = field;
    // The byte after the value must be in the text and among the block's.
    const bool whole =
        sets.has_value() && after - from < kSimdBlock && after != end;
    g.whole_len = static_cast<uint8_t>(whole ? after - from : 0);
    g.whole_mask = whole ? (2u << g.whole_len) - 1 : 0;
    g.sets = sets.value_or(Effect::kNothing);
    g.value = bits;
    if (i == table->valid) ++table->valid;
  }
}

}  // namespace
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_GUESS_H_

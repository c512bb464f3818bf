// Member guessing: the key of member i of an object, guessed from the
// member at the same place in the previous object of its kind (in this line
// or an earlier one). The aircraft of a feed line list their keys in one
// order, and the lines of a feed theirs.
//
// A guess is the raw text from what comes before the member (the object's
// '{' or the end of the previous value, so the comma and any white space
// too) to the member's value; when the text is the same (the key's letters
// in any case, as keys match), so are the key and the place of the value,
// and matching one SIMD block at once takes the place of reading the
// separator, scanning the key and hashing it. The position of the value
// then follows from the guess, not from the bytes just loaded, which keeps
// the match off the chain from one member to the next.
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
#include <bit>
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

// Word helpers for RecordGuess, on words as LoadWord makes them (byte i in
// bits 8i to 8i + 7).
namespace guess_word {

inline constexpr uint64_t kOnes = 0x0101010101010101;

// 0x20 in each byte of w that is an ASCII letter, 0 elsewhere.
constexpr uint64_t LetterBits(uint64_t w) {
  const uint64_t lower = (w | 0x20 * kOnes) & 0x7F * kOnes;
  // With the top bit clear, adding 0x80 - c sets it in the bytes from c up,
  // and carries into no other byte.
  const uint64_t from_a = lower + (0x80 - 'a') * kOnes;
  const uint64_t past_z = lower + (0x80 - 'z' - 1) * kOnes;
  return (from_a & ~past_z & ~w & 0x80 * kOnes) >> 2;
}

// Whether a byte of w is c.
constexpr bool Holds(uint64_t w, char c) {
  const uint64_t x = w ^ static_cast<unsigned char>(c) * kOnes;
  return ((x - kOnes) & ~x & 0x80 * kOnes) != 0;
}

// The low n bytes of a word.
constexpr uint64_t LowBytes(unsigned n) {
  return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
}

inline void StoreWord(char* s, uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) {
    w = __builtin_bswap64(w);
  }
  std::memcpy(s, &w, sizeof w);
}

}  // namespace guess_word

// With p where member i of an object begins in a text ending at end (at
// the '{' or after the value of member i - 1): the guess of table that the
// bytes at p match, if any.
template <size_t N>
[[gnu::always_inline]] inline Match MatchGuess(KeyGuesses<N>* table,
                                               const char* p, const char* end,
                                               size_t i) {
  if (i < table->valid && end - p >= kSimdBlock) {
    KeyGuess& g = table->at[i];
    const uint32_t same = Simd::FoldedEqualMask(p, g.bytes, g.fold);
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
    // A key selects what it selects in any case of its ASCII letters
    // (key_match.h), and a letter is the only byte that turns into a lower
    // case letter with 0x20 set: folded, the guess matches the member's
    // head with its key in any case and nothing else. The head's letters
    // are the key's unless it holds an escape; then it matches exactly.
    {
      using namespace guess_word;
      const uint64_t lo = LoadWord(g.bytes);
      const uint64_t hi = LoadWord(g.bytes + 8);
      uint64_t fold_lo = 0;
      uint64_t fold_hi = 0;
      if (!Holds(lo & LowBytes(g.len), '\\') &&
          !Holds(hi & LowBytes(g.len > 8 ? g.len - 8 : 0), '\\')) {
        fold_lo = LetterBits(lo) & LowBytes(g.len);
        fold_hi = LetterBits(hi) & LowBytes(g.len > 8 ? g.len - 8 : 0);
      }
      StoreWord(g.fold, fold_lo);
      StoreWord(g.fold + 8, fold_hi);
      StoreWord(g.bytes, lo | fold_lo);
      StoreWord(g.bytes + 8, hi | fold_hi);
    }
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

FP_DECODER_PART(Guess);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_GUESS_H_
FP_DECODER_PART_CHECK(Guess);

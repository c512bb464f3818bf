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
#include "src/vrs/simd.h"

namespace feedprobe::vrs {
// Internal linkage: see scan.h.
namespace {

// What a whole member sets: nothing (a member no field takes, or null), or
// a flag, integer or float field to the value in KeyGuess::value.
enum class Effect : uint8_t { kNothing, kFlag, kInt, kFloat };

// A guessed member: its head (what precedes the key, the key, the colon)
// and, while the member keeps one scalar value, the whole member and what
// it sets. Left uninitialised until it is written: a table costs nothing
// to set up for one line.
struct KeyGuess {
  char bytes[kSimdBlock];
  unsigned mask;        // the low len bits
  unsigned whole_mask;  // the low whole_len + 1 bits, or 0: no whole member
  uint8_t len;          // bytes of the head
  uint8_t whole_len;    // bytes of the head and the value
  Field field;
  Effect sets;
  uint64_t value;  // the bits of the bool, int64_t or double
};

// The guesses for the members of one kind of object, by position; only the
// first `valid` have been written.
template <size_t N>
struct KeyGuesses {
  KeyGuess at[N];
  size_t valid = 0;
};

// What a decoder learns from a line: the member heads of the message and
// of its aircraft.
struct Guesses {
  KeyGuesses<16> message;
  KeyGuesses<64> aircraft;
};

// Whether guessing pays for the objects of one kind in the line being
// decoded. Each member whose guess misses costs a credit, and each object
// earns a few back (up to a ceiling), so that an object unlike the others
// now and then costs nothing lasting. With the credit gone, the line goes on
// without guesses (no matching, no recording) and the table is emptied; the
// next line learns it anew from its first object. A feed whose objects list
// their keys in no fixed order (servers that send only what changed) thus
// pays for guessing on the first few objects of each line only.
class GuessCredit {
 public:
  bool Left() const { return !spent_; }
  // A new object begins.
  void Earn() { credit_ = std::min(credit_ + kPerObject, kMax); }
  // No guessing in this line at all.
  void Spend() { spent_ = true; }
  // A guess missed; false once that spends the credit.
  bool Miss() {
    spent_ = spent_ || --credit_ <= 0;
    return !spent_;
  }

 private:
  static constexpr int kPerObject = 4;
  static constexpr int kMax = 64;
  int credit_ = 32;
  bool spent_ = false;
};

struct Match {
  KeyGuess* guess;  // nullptr: no guess, or it does not match
  bool whole;       // the member is taken whole
};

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
}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_SRC_VRS_GUESS_H_

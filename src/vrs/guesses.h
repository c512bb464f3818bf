// The tables of member guessing (guess.h): what the decoder learns from
// a line, and keeps in DecodeHints for the next. Compiled once, for every
// instruction set the decoder is compiled for (target.h), so that hints
// taught by one serve any.
#ifndef FEEDPROBE_SRC_VRS_GUESSES_H_
#define FEEDPROBE_SRC_VRS_GUESSES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "src/vrs/fields.h"
#include "src/vrs/simd.h"

namespace feedprobe::vrs {

// What a whole member sets: nothing (a member no field takes, or null), or
// a flag, integer or float field to the value in KeyGuess::value.
enum class Effect : uint8_t { kNothing, kFlag, kInt, kFloat };

// A guessed member: its head (what precedes the key, the key, the colon)
// and, while the member keeps one scalar value, the whole member and what
// it sets. Left uninitialised until it is written: a table costs nothing
// to set up for one line.
struct KeyGuess {
  char bytes[kSimdBlock];
  // 0x20 on the letters of a key of letters alone, which bytes holds in
  // lower case: such a key matches in any case, as keys do.
  char fold[kSimdBlock];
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
  // The line before gave guessing up (GuessCredit).
  bool given_up = false;
};

// Which path decodes the members of aircraft that guessing leaves: the
// batched path (decoder_batch.h) once the guess credit of the line is
// spent, where the guesses missed often (GuessCredit::MissedOften), and
// the member loop elsewhere; the member loop alone; or the batched path
// alone (no guessing).
// The last two are for the tests, fuzzers and benchmarks of each path.
enum class MemberPath : uint8_t { kByCredit, kMemberLoop, kBatched };

// The path of a decoder not told otherwise: by credit, which is as fast as
// the member loop where guessing holds and where it gives up on a few
// misses an object, and faster where it misses on most members
// (bench/README.md, "The batched path"). A decoder without hints stays on
// the member loop (decode.cc): it would make the batched path's room anew
// for every line.
inline constexpr MemberPath kDefaultMemberPath = MemberPath::kByCredit;

// Room for the buffers of the batched path (decoder_batch.h): made on the
// path's first use and kept with the guesses, so that a decoder that keeps
// its hints makes them once, and a line that never takes the path pays
// nothing for them. Left uninitialised; each pass makes its own state in
// it.
struct BatchRoom {
  static constexpr size_t kBytes = size_t{24} * 1024;
  alignas(64) unsigned char bytes[kBytes];
};

// What a decoder learns from a line: the member heads of the message and
// of its aircraft.
struct Guesses {
  KeyGuesses<16> message;
  KeyGuesses<64> aircraft;
  MemberPath path = kDefaultMemberPath;
  std::unique_ptr<BatchRoom> batch_room;
};

// Whether guessing pays for the objects of one kind in the line being
// decoded. Each member whose guess misses costs a credit, and each object
// earns a few back (up to a ceiling), so that an object unlike the others
// now and then costs nothing lasting. With the credit gone, the line goes on
// without guesses (no matching, no recording) and the table is emptied; the
// next line learns it anew from its first object. A feed whose objects list
// their keys in no fixed order (servers that send only what changed) thus
// pays for guessing on the first few objects of each line only; after a
// line that gave up, the next starts with less credit, so that such a feed
// pays on fewer still, while a line like its objects never runs short (a
// guess that hits costs nothing, and learning from the first object is
// free, since an empty table has nothing to miss).
class GuessCredit {
 public:
  GuessCredit() = default;
  // after_giving_up: the line before spent its credit.
  explicit GuessCredit(bool after_giving_up)
      : credit_(after_giving_up ? kAfterGivingUp : kStart) {}

  bool Left() const { return !spent_; }
  // A new object begins.
  void Earn() {
    credit_ = std::min(credit_ + kPerObject, kMax);
    objects_ += spent_ ? 0 : 1;
  }
  // No guessing in this line at all.
  void Spend() { spent_ = true; }
  // A guess missed; false once that spends the credit.
  bool Miss() {
    ++misses_;
    spent_ = spent_ || --credit_ <= 0;
    return !spent_;
  }
  // Once the credit is spent: whether the guesses missed on most members
  // of the objects that had them, kOften or more an object (also where no
  // object had any). Keys then come in no order that a member loop's
  // branches learn either; where they missed less (an order with a few
  // members left out now and then), the member loop's branches do.
  bool MissedOften() const { return misses_ >= kOften * objects_; }

 private:
  static constexpr int kPerObject = 4;
  static constexpr int kMax = 64;
  static constexpr int kStart = 32;
  static constexpr int kAfterGivingUp = 8;
  static constexpr int kOften = 7;
  int credit_ = kStart;
  int objects_ = 0;  // begun while the credit lasted
  int misses_ = 0;
  bool spent_ = false;
};

struct Match {
  KeyGuess* guess;  // nullptr: no guess, or it does not match
  bool whole;       // the member is taken whole
};

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_SRC_VRS_GUESSES_H_

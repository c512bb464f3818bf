// The structural index of a document: the positions of the bytes that
// begin its tokens, found 64 bytes at a time from the masks of simd.h, so
// that a walk over the document steps from token to token without looking
// at the bytes between them.
//
// A structural is, outside strings, each operator ('{', '}', '[', ']', ':'
// and ','), the opening quote of each string, and the first byte of each
// run of other bytes (a number, a literal, or bytes that are neither: the
// walk finds those wrong as it parses them). Closing quotes, white space
// and the insides of strings are not structurals. A quote is escaped, and
// part of its string, after an odd run of backslashes.
//
// The index checks nothing: the parsers that the walk calls at each
// position do. What it records besides the positions is what they cannot
// see from a position alone: whether a string is left open at the end,
// and whether a control character stands inside a string, or outside one
// where it is no white space.
//
// The text is indexed a chunk at a time (kIndexChunk bytes), so that the
// positions of a line of any length fit a buffer of fixed size, which the
// caller owns; each position is an offset from the first byte indexed, so
// the text indexed must be shorter than 4 GiB.
#ifndef FEEDPROBE_SRC_VRS_STRUCTURAL_H_
#define FEEDPROBE_SRC_VRS_STRUCTURAL_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "src/vrs/simd.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
// Internal linkage: see scan.h.
namespace {

// The bytes of one word of the index: one bit a byte.
inline constexpr ptrdiff_t kIndexWord = 64;
// The bytes indexed by one StructuralIndexer::Next, a whole number of words.
inline constexpr ptrdiff_t kIndexChunk = 64 * kIndexWord;
// The positions a buffer of Next holds: one a byte at most, and the slack
// of the unrolled writes past the last.
inline constexpr size_t kIndexPositions = kIndexChunk + 8;

// The masks of one word, bit i for byte i.
struct WordClasses {
  uint64_t quote;
  uint64_t backslash;
  uint64_t op;
  uint64_t space;
  uint64_t control;
};

template <typename S>
inline WordClasses ClassesOfWord(const char* p) {
  WordClasses w{};
  for (int b = 0; b < kIndexWord / kSimdBlock; ++b) {
    const BlockClasses c = S::Classes(p + b * kSimdBlock);
    const int shift = b * static_cast<int>(kSimdBlock);
    w.quote |= uint64_t{c.quote} << shift;
    w.backslash |= uint64_t{c.backslash} << shift;
    w.op |= uint64_t{c.op} << shift;
    w.space |= uint64_t{c.space} << shift;
    w.control |= uint64_t{c.control} << shift;
  }
  return w;
}

// The bits that stand in a string, from the first (the opening quote) up
// to the one before the closing quote: the running parity of the quotes.
inline uint64_t PrefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Walks the text [begin, end) a chunk at a time; S is the set of simd.h
// whose masks it takes. The text outlives the indexer.
template <typename S>
class StructuralIndexer {
 public:
  StructuralIndexer(const char* begin, const char* end)
      : begin_(begin), next_(begin), end_(end) {}

  StructuralIndexer(const StructuralIndexer&) = delete;
  StructuralIndexer& operator=(const StructuralIndexer&) = delete;

  // Starts again on [begin, end), outside any string.
  void Start(const char* begin, const char* end) {
    begin_ = next_ = begin;
    end_ = end;
    in_string_ = escape_carry_ = other_carry_ = stray_control_ = 0;
  }

  // Whether text is left to index.
  bool More() const { return next_ != end_; }

  // Indexes the next chunk, from More(): writes the offsets of its
  // structurals from the first byte indexed to out, which holds
  // kIndexPositions, in order; returns how many.
  size_t Next(uint32_t* out) {
    const auto base = static_cast<uint32_t>(next_ - begin_);
    const ptrdiff_t n = std::min(end_ - next_, kIndexChunk);
    uint32_t* o = out;
    ptrdiff_t i = 0;
    for (; i + kIndexWord <= n; i += kIndexWord) {
      o = Flatten(Word(next_ + i), base + static_cast<uint32_t>(i), o);
    }
    if (i < n) {
      // The last bytes, padded with white space, which changes nothing.
      char tail[kIndexWord];
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, next_ + i, static_cast<size_t>(n - i));
      o = Flatten(Word(tail), base + static_cast<uint32_t>(i), o);
    }
    next_ += n;
    return static_cast<size_t>(o - out);
  }

  // After the last Next: whether a string is left open.
  bool OpenString() const { return in_string_ != 0; }
  // After the last Next: whether a control character stands in a string,
  // or outside strings but white space.
  bool StrayControl() const { return stray_control_ != 0; }

 private:
  // The structurals of the 64 bytes at p, and the state carried on.
  uint64_t Word(const char* p) {
    const WordClasses c = ClassesOfWord<S>(p);
    const uint64_t escaped = Escaped(c.backslash);
    const uint64_t quotes = c.quote & ~escaped;
    const uint64_t in_string = PrefixXor(quotes) ^ in_string_;
    // All ones if the word ends in a string, for the next.
    in_string_ = static_cast<uint64_t>(static_cast<int64_t>(in_string) >> 63);
    stray_control_ |= c.control & (in_string | ~c.space);
    const uint64_t outside = ~in_string;
    // Opening quotes are in the string, closing ones not; an escaped quote
    // outside strings is a byte like any other.
    const uint64_t other = outside & ~(c.op | c.space | quotes);
    const uint64_t starts = other & ~((other << 1) | other_carry_);
    other_carry_ = other >> 63;
    return (c.op & outside) | (quotes & in_string) | starts;
  }

  // The bytes escaped by a backslash: each byte after an odd run of them.
  // Backslashes are rare in feeds: one step for each that escapes.
  uint64_t Escaped(uint64_t backslash) {
    uint64_t escaped = escape_carry_;
    backslash &= ~escape_carry_;  // an escaped backslash escapes nothing
    escape_carry_ = 0;
    while (backslash != 0) {
      const int i = std::countr_zero(backslash);
      if (i == 63) {
        escape_carry_ = 1;
        break;
      }
      escaped |= uint64_t{2} << i;
      backslash &= ~(uint64_t{3} << i);
    }
    return escaped;
  }

  // Appends the offsets of the bits of bits, from base, to o. Eight written
  // at a time, whatever the count, so that the loop's branch depends on the
  // count alone: the slack past the end takes the extra writes.
  static uint32_t* Flatten(uint64_t bits, uint32_t base, uint32_t* o) {
    const int count = std::popcount(bits);
    uint32_t* const done = o + count;
    while (o < done) {
      for (int k = 0; k < 8; ++k) {
        o[k] = base + static_cast<uint32_t>(std::countr_zero(bits));
        bits &= bits - 1;
      }
      o += 8;
    }
    return done;
  }

  const char* begin_;
  const char* next_;
  const char* end_;
  uint64_t in_string_ = 0;      // all ones when the last word ended in one
  uint64_t escape_carry_ = 0;   // 1 when it ended in an odd backslash run
  uint64_t other_carry_ = 0;    // 1 when it ended in a run of other bytes
  uint64_t stray_control_ = 0;  // not 0 once a control character strayed
};

}  // namespace
FP_DECODER_PART(Structural);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_STRUCTURAL_H_
FP_DECODER_PART_CHECK(Structural);

// Passing over JSON values that no field takes: any value, validated in
// full (strings, numbers, literals, the structure), nested up to
// kMaxNesting deep without recursion.
#ifndef FEEDPROBE_SRC_VRS_SKIP_H_
#define FEEDPROBE_SRC_VRS_SKIP_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "feedprobe/vrs/decode.h"
#include "src/vrs/numbers.h"
#include "src/vrs/scan.h"
#include "src/vrs/strings.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
// Internal linkage: see scan.h.
namespace {

// How a value begins: a string, a number, an array or object, or anything
// else (a literal, or no value at all).
enum class ValueClass : uint8_t { kString, kNumber, kContainer, kOther };
inline constexpr size_t kValueClasses = 4;

inline constexpr std::array<ValueClass, 256> kValueClassOf = [] {
  std::array<ValueClass, 256> t{};
  t.fill(ValueClass::kOther);
  t['"'] = ValueClass::kString;
  t['-'] = ValueClass::kNumber;
  for (int c = '0'; c <= '9'; ++c) t[c] = ValueClass::kNumber;
  t['['] = t['{'] = ValueClass::kContainer;
  return t;
}();

// The class of the value at p, which may be end.
inline ValueClass ClassOf(const char* p, const char* end) {
  return p != end ? kValueClassOf[static_cast<unsigned char>(*p)]
                  : ValueClass::kOther;
}

// --- Flat arrays of numbers, a window of bytes at a time.
//
// A trail of positions is an array of numbers written without white space
// or exponents: the bytes of each window of kNumberWindow bytes are sorted
// into digits, points, signs and commas by a few masks, and the grammar of
// every number in it, with its comma, is checked on the masks at once.

inline constexpr ptrdiff_t kNumberWindow = 64;

// kSimdBlock copies of c, to find c in a block with EqualMask.
template <char C>
inline constexpr std::array<char, kSimdBlock> kBlockOf = [] {
  std::array<char, kSimdBlock> t{};
  t.fill(C);
  return t;
}();

// The bytes of a window of numbers, bit i for byte i.
struct NumberBytes {
  uint64_t digits = 0;
  uint64_t zeros = 0;
  uint64_t points = 0;
  uint64_t signs = 0;  // '-'
  uint64_t commas = 0;
};

inline NumberBytes NumberBytesAt(const char* s) {
  NumberBytes b;
#pragma GCC unroll 4
  for (ptrdiff_t i = 0; i < kNumberWindow; i += kSimdBlock) {
    const char* q = s + i;
    b.digits |= uint64_t{Simd::DigitMask(q)} << i;
    b.zeros |= uint64_t{Simd::EqualMask(q, kBlockOf<'0'>.data())} << i;
    b.points |= uint64_t{Simd::EqualMask(q, kBlockOf<'.'>.data())} << i;
    b.signs |= uint64_t{Simd::EqualMask(q, kBlockOf<'-'>.data())} << i;
    b.commas |= uint64_t{Simd::EqualMask(q, kBlockOf<','>.data())} << i;
  }
  return b;
}

// With s at the first byte of an element of a flat array, '-' or a digit, at
// least kNumberWindow bytes before the end of the text: past the elements in
// the window that begins at s, if they are numbers. That is past the array's
// ']' if the array ends in the window, else past its last comma in the
// window that has a byte after it (at the next number). nullptr if the
// window holds anything but numbers and commas before either (white space,
// an exponent, other values) or breaks the grammar: the exact path then
// takes over at s, and finds what is wrong, if anything is.
inline const char* PlainNumbers(const char* s) {
  const NumberBytes b = NumberBytesAt(s);
  const uint64_t other = ~(b.digits | b.points | b.signs | b.commas);
  int last;  // the byte that ends what is checked: ']' or ','
  if (other != 0) {
    last = std::countr_zero(other);
    if (s[last] != ']') return nullptr;
  } else {
    const uint64_t commas = b.commas & (~uint64_t{0} >> 1);
    if (commas == 0) return nullptr;
    last = 63 - std::countl_zero(commas);
  }
  // Bit i of each: what byte i - 1 or i + 1 is.
  const uint64_t after_comma = (b.commas << 1) | 1;  // or at an element
  const uint64_t after_digit = b.digits << 1;
  const uint64_t before_digit = b.digits >> 1;
  const uint64_t int_start = after_comma | (b.signs << 1);
  // The bytes right after the digits that follow each point: the carry of
  // the point's bit runs through them.
  const uint64_t after_fraction = (b.digits + (b.points << 1)) & ~b.digits;
  const uint64_t bad =
      (b.signs & ~(after_comma & before_digit)) |
      (b.points & ~(after_digit & before_digit)) |
      (b.points & after_fraction) |  // a second point
      (b.zeros & int_start & before_digit) |
      (b.commas & ~(after_digit & ((b.digits | b.signs) >> 1))) |
      ((uint64_t{1} << last) & ~after_digit);  // ']' after a digit
  // Only the bytes up to last count.
  if ((bad & (~uint64_t{0} >> (63 - last))) != 0) return nullptr;
  return s + last + 1;
}

// Where PlainNumberWindows stopped, and whether that is past the array.
struct NumberWindows {
  const char* at;
  bool closed;
};

// With s at the first byte of an element of a flat array, '-' or a digit,
// in a text that ends at end: PlainNumbers window after window, as long as
// there is room for one. Past the array's ']' (closed) if they take all of
// it, else the number at which they stopped (s, or one after a comma), for
// the element loop to go on from. Out of line, once per array: it is the
// size of a small parser.
[[gnu::noinline]] inline NumberWindows PlainNumberWindows(const char* s,
                                                          const char* end) {
  while (end - s >= kNumberWindow) {
    const char* after = PlainNumbers(s);
    if (after == nullptr) break;
    if (after[-1] == ']') return {after, true};
    s = after;
  }
  return {s, false};
}

// Skips values of one text, ending at end, recording a failure in *fault.
// It keeps the kinds of the containers it is inside of between calls only
// as scratch space: each call starts afresh at the depth it is given.
class ValueSkipper {
 public:
  ValueSkipper(const char* end, Fault* fault) : end_(end), fault_(fault) {}

  ValueSkipper(const ValueSkipper&) = delete;
  ValueSkipper& operator=(const ValueSkipper&) = delete;

  // With p at a value inside containers nested depth deep (the outermost
  // counting as one): passes over the value.
  const char* Value(const char* p, int depth) {
    // Only tail calls, so that the member loop that inlines this keeps no
    // registers for it.
    const char c = At(p, end_);
    if (c == '[') return Array(p, depth);
    if (c == '{') return Container(p, depth);
    return Scalar(p);
  }

  // With p at '-' or a digit: passes over the number.
  const char* Number(const char* p) {
    if (const char* after = SkipNumber(p, end_)) return after;
    return FailNumber(fault_, p, end_, false);
  }

  // Number for the callers that see few numbers: Scalar (the numbers of
  // members go to Number directly) and the element loop of flat arrays
  // (which PlainNumberWindows mostly takes). Out of line, so that the
  // decoder does not spend its inlining on them: its translation unit is
  // at the compiler's limit, and the parsers of fields would pay.
  [[gnu::noinline]] const char* NumberOutOfLine(const char* p) {
    return Number(p);
  }

  // With p at a string, number or literal: passes over it.
  const char* Scalar(const char* p) {
    switch (At(p, end_)) {
      case '"':
        return SkipString(p + 1, end_, fault_);
      case 't':
        return Literal(p, end_, "true", fault_);
      case 'f':
        return Literal(p, end_, "false", fault_);
      case 'n':
        return Literal(p, end_, "null", fault_);
      default: {
        const char c = At(p, end_);
        if (c != '-' && !IsDigit(c)) {
          return FailSyntax(fault_, p, "expected a value");
        }
        return NumberOutOfLine(p);
      }
    }
  }

 private:
  void SetKind(int depth, bool is_object) {
    const auto word = static_cast<size_t>(depth) / 64;
    // Words are cleared on first use, so no bit is read before it is set.
    while (kinds_words_ <= word) kinds_[kinds_words_++] = 0;
    const uint64_t bit = uint64_t{1} << (depth % 64);
    kinds_[word] = is_object ? kinds_[word] | bit : kinds_[word] & ~bit;
  }
  bool IsObject(int depth) const {
    return (kinds_[static_cast<size_t>(depth) / 64] >> (depth % 64)) & 1;
  }

  // A key, its colon and the white space around, inside a skipped object.
  const char* MemberHead(const char* p) {
    if (At(p, end_) != '"')
      return FailSyntax(fault_, p, "expected a string key");
    p = SkipString(p + 1, end_, fault_);
    return p == nullptr ? nullptr : ExpectColon(p, end_, fault_);
  }

  // With p at '[' inside a container at depth: passes over the array.
  [[gnu::noinline]] const char* Array(const char* p, int depth) {
    if (const char* after = FlatArray(p, depth)) return after;
    return Container(p, depth);
  }

  // With p at '[' or '{' inside a container at depth: passes over the
  // container, keeping the kinds of the open ones in kinds_.
  const char* Container(const char* p, const int depth) {
    int d = depth;
    for (;;) {
      // At the start of a value.
      const char c = At(p, end_);
      if (c == '{' || c == '[') {
        if (d == kMaxNesting) return Fail(fault_, p, FaultKind::kNesting, "");
        const bool is_object = c == '{';
        SetKind(++d, is_object);
        p = SkipSpace(p + 1, end_);
        if (At(p, end_) != (is_object ? '}' : ']')) {
          if (is_object && (p = MemberHead(p)) == nullptr) return nullptr;
          continue;
        }
        ++p;  // an empty container is a whole value
        --d;
      } else if ((p = Scalar(p)) == nullptr) {
        return nullptr;
      }
      // After a value: close containers until one goes on with a comma.
      for (;;) {
        if (d == depth) return p;
        p = SkipSpace(p, end_);
        const bool is_object = IsObject(d);
        const char next = At(p, end_);
        if (next == ',') {
          p = SkipSpace(p + 1, end_);
          if (is_object && (p = MemberHead(p)) == nullptr) return nullptr;
          break;
        }
        if (next != (is_object ? '}' : ']')) {
          return FailSyntax(fault_, p,
                            is_object ? "expected ',' or '}' in an object"
                                      : "expected ',' or ']' in an array");
        }
        ++p;
        --d;
      }
    }
  }

  // With p at '[' inside a container at depth: passes over an array of
  // scalars, the common case (a trail of positions), without the
  // bookkeeping of nested containers. nullptr when the array holds a
  // container or is malformed: Container then passes over it from the
  // start, and reports any error as its own.
  const char* FlatArray(const char* p, int depth) {
    if (depth == kMaxNesting) return nullptr;
    p = SkipSpace(p + 1, end_);
    if (At(p, end_) == ']') return p + 1;
    // Numbers a window at a time from the first number on, until a window
    // holds something else.
    bool windows = true;
    for (;;) {
      // Numbers first, the common elements: Scalar would come to the same
      // Number after three other tests.
      const char c = At(p, end_);
      if (c == '-' || IsDigit(c)) {
        if (windows) {
          windows = false;
          const NumberWindows w = PlainNumberWindows(p, end_);
          if (w.closed) return w.at;
          p = w.at;  // at a number still
        }
        p = NumberOutOfLine(p);
      } else if (c == '[' || c == '{') {
        return nullptr;
      } else {
        p = Scalar(p);
      }
      if (p == nullptr) return nullptr;
      if (p == end_ || (*p != ',' && *p != ']')) p = SkipSpace(p, end_);
      const char next = At(p, end_);
      if (next == ']') return p + 1;
      if (next != ',') return nullptr;
      ++p;
      if (p == end_ || static_cast<unsigned char>(*p) <= ' ') {
        p = SkipSpace(p, end_);
      }
    }
  }

  const char* const end_;
  Fault* const fault_;
  // The kinds of the containers being skipped, one bit per depth (set for
  // an object); only the first kinds_words_ words have been written.
  uint64_t kinds_[kMaxNesting / 64 + 1];
  size_t kinds_words_ = 0;
};

}  // namespace

FP_DECODER_PART(Skip);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_SKIP_H_
FP_DECODER_PART_CHECK(Skip);

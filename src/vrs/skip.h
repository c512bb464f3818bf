// Passing over JSON values that no field takes: any value, validated in
// full (strings, numbers, literals, the structure), nested up to
// kMaxNesting deep without recursion.
#ifndef FEEDPROBE_SRC_VRS_SKIP_H_
#define FEEDPROBE_SRC_VRS_SKIP_H_

#include <array>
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
        return Number(p);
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
    for (;;) {
      // Numbers first, the common elements: Scalar would come to the same
      // Number after three other tests.
      const char c = At(p, end_);
      if (c == '-' || IsDigit(c)) {
        p = Number(p);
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
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_SKIP_H_

// The decoder's lexical ground, shared by its parts (numbers.h, strings.h,
// skip.h, key_match.h and the core in decode.cc): byte classes, white space,
// literals, and the record of the first failure.
//
// Every step takes the position p of what it reads and the end of the text,
// and returns the position after what it read, or null on a failure. A step
// that can fail in more than one way says how in a Fault that its caller
// owns; it writes the Fault only on failure, from a cold path. Nothing reads
// at or beyond end.
//
// These headers are the parts of one translation unit, decode.cc (and of
// the tests that take them apart), so their code has internal linkage (an
// unnamed namespace), as it would in one file: the compiler inlines the
// hot paths as it sees fit, judging each function by its few callers here.
#ifndef FEEDPROBE_SRC_VRS_SCAN_H_
#define FEEDPROBE_SRC_VRS_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "feedprobe/vrs/decode.h"
#include "src/vrs/fields.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
namespace {

inline bool IsDigit(char c) {
  return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0' < 10u;
}

inline bool IsJsonSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline bool IsValueStart(char c) {
  return c == '{' || c == '[' || c == '"' || c == 't' || c == 'f' || c == 'n' ||
         c == '-' || IsDigit(c);
}

// The byte at p, or NUL at the end (which no valid text holds there).
inline char At(const char* p, const char* end) { return p != end ? *p : '\0'; }

// Past JSON white space; a byte above ' ' ends it at once.
[[gnu::always_inline]] inline const char* SkipSpace(const char* p,
                                                    const char* end) {
  while (p != end && static_cast<unsigned char>(*p) <= ' ' && IsJsonSpace(*p)) {
    ++p;
  }
  return p;
}

// How a document fails: kSyntax and kNesting make it invalid JSON, the
// others JSON that the record does not take.
enum class FaultKind : uint8_t { kSyntax, kType, kRange, kNesting, kBudget };

// The first failure of a document: its kind, where, a text that says what
// (empty for kNesting and kBudget, whose texts carry limits), and the field
// whose value it was, if any.
struct Fault {
  FaultKind kind = FaultKind::kSyntax;
  const char* what = "";
  const char* at = nullptr;
  Field field = Field::kUnknown;
};

// The text of a document's failure at byte offset, whose decoding budget
// was budget: "invalid JSON at byte N: ..." for invalid JSON, "cannot decode
// JSON at byte N: ..." for JSON that the record does not take, naming the
// field when there is one.
[[gnu::cold, gnu::noinline]] inline std::string FaultText(const Fault& fault,
                                                          size_t offset,
                                                          size_t budget) {
  const bool invalid =
      fault.kind == FaultKind::kSyntax || fault.kind == FaultKind::kNesting;
  std::string m =
      invalid ? "invalid JSON at byte " : "cannot decode JSON at byte ";
  m += std::to_string(offset);
  m += ": ";
  if (fault.field != Field::kUnknown) {
    m += KeyOf(fault.field);
    m += ' ';
  }
  switch (fault.kind) {
    case FaultKind::kNesting:
      m += "arrays and objects nest more than ";
      m += std::to_string(kMaxNesting);
      m += " deep";
      break;
    case FaultKind::kBudget:
      m += "the decoded message exceeds the decoding budget of ";
      m += std::to_string(budget);
      m += " bytes";
      break;
    default:
      m += fault.what;
      break;
  }
  return m;
}

// Records a failure in *fault; null, for the caller to return.
[[gnu::cold, gnu::noinline]] inline const char* Fail(
    Fault* fault, const char* at, FaultKind kind, const char* what,
    Field field = Field::kUnknown) {
  *fault = {kind, what, at, field};
  return nullptr;
}

[[gnu::cold, gnu::noinline]] inline const char* FailSyntax(Fault* fault,
                                                           const char* at,
                                                           const char* what) {
  return Fail(fault, at, FaultKind::kSyntax, what);
}

// With p at the first letter of a literal: past "true", "false" or "null"
// (lit), compared four bytes at once.
template <size_t N>
[[gnu::always_inline]] inline const char* Literal(const char* p,
                                                  const char* end,
                                                  const char (&lit)[N],
                                                  Fault* fault) {
  static_assert(N == 5 || N == 6);
  constexpr size_t n = N - 1;
  if (static_cast<size_t>(end - p) < n) {
    return FailSyntax(fault, p, "invalid literal");
  }
  uint32_t have, want;
  std::memcpy(&have, p + n - 4, 4);
  std::memcpy(&want, lit + n - 4, 4);
  if (have != want || (n == 5 && *p != 'f')) {
    return FailSyntax(fault, p, "invalid literal");
  }
  return p + n;
}

// With p after a key: past the colon and the white space after it.
[[gnu::always_inline]] inline const char* ExpectColon(const char* p,
                                                      const char* end,
                                                      Fault* fault) {
  if (p == end || *p != ':') [[unlikely]] {
    p = SkipSpace(p, end);
    if (p == end || *p != ':') {
      return FailSyntax(fault, p, "expected ':' after a key");
    }
  }
  return SkipSpace(p + 1, end);
}

}  // namespace

FP_DECODER_PART(Scan);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_SCAN_H_
FP_DECODER_PART_CHECK(Scan);

// The values of the fields for the decoder (decoder.h): one parser per kind
// of field (text, float, whole number, flag), the budget that their texts
// are charged to, and the record of the first failure. A base of the
// decoder, so that every path of the member loop calls the same parsers.
#ifndef FEEDPROBE_SRC_VRS_DECODER_VALUES_H_
#define FEEDPROBE_SRC_VRS_DECODER_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "feedprobe/error.h"
#include "feedprobe/vrs/decode.h"
#include "src/vrs/fields.h"
#include "src/vrs/numbers.h"
#include "src/vrs/scan.h"
#include "src/vrs/skip.h"
#include "src/vrs/strings.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
// Internal linkage: see scan.h.
namespace {

// The parse functions take the position of what they parse and return the
// position after it, or nullptr once a failure is recorded in fault_;
// keeping the position in a local (not a member) lets it live in a
// register on the hot paths. The text outlives the object.
class FieldValues {
 public:
  FieldValues(const FieldValues&) = delete;
  FieldValues& operator=(const FieldValues&) = delete;

 protected:
  // text: the document; limit: the budget of its decoded size.
  FieldValues(std::string_view text, size_t limit)
      : begin_(text.data()),
        end_(text.data() + text.size()),
        limit_(limit),
        skip_(end_, &fault_) {}
  ~FieldValues() = default;

  // --- Failures: recorded in fault_, turned into an Error once at the end.

  const char* FailSyntax(const char* at, const char* what) {
    return FP_DECODER_TARGET::FailSyntax(&fault_, at, what);
  }
  // A value of the wrong kind for field; when what is there is no JSON
  // value at all, that is the more useful report.
  [[gnu::cold, gnu::noinline]] const char* FailType(const char* at, Field field,
                                                    const char* what) {
    if (!IsValueStart(At(at, end_))) return FailSyntax(at, "expected a value");
    return Fail(&fault_, at, FaultKind::kType, what, field);
  }
  const char* FailBudget(const char* at) {
    return Fail(&fault_, at, FaultKind::kBudget, "");
  }

  [[gnu::cold]] feedprobe::Error MakeError() const {
    const auto offset = static_cast<size_t>(fault_.at - begin_);
    return feedprobe::Error::AtOffset(FaultText(fault_, offset, limit_),
                                      offset);
  }

  // --- Budget: used_ is DecodedSize of the message as decoded so far.

  bool Charge(size_t new_bytes, size_t old_bytes) {
    used_ = used_ - old_bytes + new_bytes;
    return used_ <= limit_;
  }

  // --- Values of the fields. Each is one call from the member loop with
  // the fast paths inlined into it: inlined into the loop instead, they
  // would cost it registers for every member.

  const char* Null(const char* p) { return Literal(p, end_, "null", &fault_); }

  // With p just after an opening quote: decodes the string into *out,
  // replacing what it held.
  const char* ParseStringInto(const char* p, std::string* out) {
    // Fast path: plain ASCII up to the closing quote.
    const char* q = ScanString<true>(p, end_);
    if (q != end_ && *q == '"') return AssignRaw(p, q, out);
    return ParseStringRest(p, q, out);
  }

  // The text [p, q), which needs no decoding, into *out; q is at the
  // closing quote.
  const char* AssignRaw(const char* p, const char* q, std::string* out) {
    const auto n = static_cast<size_t>(q - p);
    if (!Charge(n, out->size())) return FailBudget(p);
    // Not assign(): its general path, which allows for text that overlaps
    // the string, costs more than the copy of a short text.
    out->clear();
    out->append(p, n);
    return q + 1;
  }

  // The rest of ParseStringInto, with q at the first special byte after p.
  [[gnu::noinline]] const char* ParseStringRest(const char* p, const char* q,
                                                std::string* out) {
    // Still raw while the bytes are valid UTF-8 and hold no escapes.
    q = SkipVerbatim(q, end_);
    if (q != end_ && *q == '"') return AssignRaw(p, q, out);
    const size_t old_bytes = out->size();
    out->assign(p, static_cast<size_t>(q - p));
    TextSink sink{out};
    const char* after = DecodeStringBody(q, end_, &sink, &fault_);
    if (after == nullptr) return nullptr;
    if (!Charge(out->size(), old_bytes)) return FailBudget(p);
    return after;
  }

  [[gnu::noinline]] const char* ParseText(const char* p, std::string* out,
                                          Field field) {
    const char c = At(p, end_);
    if (c == '"') return ParseStringInto(p + 1, out);
    if (c == 'n') return Null(p);
    return FailType(p, field, "takes only a string or null");
  }

  // The plain numbers first, so that the common case is a leaf without a
  // frame; the rest (null, the general path, the failures) out of line.
  [[gnu::noinline]] const char* ParseFloat(const char* p, double* out,
                                           Field field) {
    if (end_ - p >= numbers::kDoubleRoom) {
      if (const char* after = numbers::PlainDouble(p, out)) return after;
    }
    return ParseFloatRest(p, out, field);
  }

  [[gnu::noinline]] const char* ParseFloatRest(const char* p, double* out,
                                               Field field) {
    const char c = At(p, end_);
    if (c == '-' || IsDigit(c)) {
      if (const char* after = ParseDouble(p, end_, out)) return after;
      return FailNumber(&fault_, p, end_, false, field);
    }
    if (c == 'n') return Null(p);
    return FailType(p, field, "takes only a number or null");
  }

  [[gnu::noinline]] const char* ParseInt(const char* p, int64_t* out,
                                         Field field) {
    if (end_ - p >= numbers::kPlainRoom) {
      if (const char* after = numbers::PlainInt64(p, out)) return after;
    }
    return ParseIntRest(p, out, field);
  }

  [[gnu::noinline]] const char* ParseIntRest(const char* p, int64_t* out,
                                             Field field) {
    const char c = At(p, end_);
    if (c == '-' || IsDigit(c)) {
      if (const char* after = ParseInt64(p, end_, out)) return after;
      return FailNumber(&fault_, p, end_, true, field);
    }
    if (c == 'n') return Null(p);
    return FailType(p, field, "takes only a whole number or null");
  }

  const char* ParseFlag(const char* p, bool* out, Field field) {
    switch (At(p, end_)) {
      case 't':
        *out = true;
        return Literal(p, end_, "true", &fault_);
      case 'f':
        *out = false;
        return Literal(p, end_, "false", &fault_);
      case 'n':
        return Null(p);
      default:
        return FailType(p, field, "takes only true, false or null");
    }
  }

  const char* const begin_;
  const char* const end_;
  const size_t limit_;
  // DecodedSize of the message as decoded so far.
  size_t used_ = 0;
  Fault fault_;
  ValueSkipper skip_;
};

}  // namespace
FP_DECODER_PART(DecoderValues);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_DECODER_VALUES_H_
FP_DECODER_PART_CHECK(DecoderValues);

// Error is the failure value that every fallible operation returns in place
// of throwing.
//
// An Error is either empty (success) or carries a human-readable message.
// It may wrap an inner error (its cause): the outer message then reads
// "context: cause message", and Unwrap() hands the cause back so that callers
// can still recognise it. Errors are recognised by identity, never by text:
// two errors are the same error when they share one representation, which
// copying preserves. End of stream is one such identity, EndOfStream().
//
// Errors are immutable and cheap to copy (one shared pointer); they may be
// passed between threads freely.
#ifndef FEEDPROBE_ERROR_H_
#define FEEDPROBE_ERROR_H_

#include "feedprobe/export.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace feedprobe {

class [[nodiscard]] FEEDPROBE_EXPORT Error {
 public:
  // The empty error: success.
  Error() = default;

  // A new error with its own identity and the given message.
  static Error New(std::string message);

  // A new error whose message is "<context>: <cause message>" and which
  // wraps cause. Wrapping an empty cause yields an error with the message
  // "<context>" alone and nothing to unwrap.
  static Error Wrap(std::string_view context, Error cause);

  // A new error for a failed system call: "<context>: <reason>", where the
  // reason is the operating system's text for errnum in lower case
  // ("connection refused").
  static Error FromErrno(std::string_view context, int errnum);

  // The one end-of-stream indication. Readers return exactly this value when
  // their source has no more bytes; compare with IsEndOfStream().
  static const Error& EndOfStream();

  // Whether this is the empty error. Failures are tested as
  // `if (!err.ok())`; there is deliberately no conversion to bool, which
  // would read as success where it means failure.
  bool ok() const { return rep_ == nullptr; }
  explicit operator bool() const = delete;

  // Empty for the empty error.
  std::string_view message() const;

  // The wrapped cause, or the empty error.
  Error Unwrap() const;

  // Whether this error is target itself (by identity). Wrapped causes are
  // not looked at: use Is() for that.
  bool SameAs(const Error& target) const { return rep_ == target.rep_; }

  // Whether target is this error or any error in its chain of causes.
  bool Is(const Error& target) const;

  // True only for EndOfStream() itself, never for an error wrapping it.
  bool IsEndOfStream() const { return SameAs(EndOfStream()); }

 private:
  struct Rep;
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// The (value, error) pair that fallible operations returning a value give
// back. On failure `value` is value-initialised and `err` is set.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

}  // namespace feedprobe

#endif  // FEEDPROBE_ERROR_H_

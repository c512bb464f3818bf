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
// An error may also carry two values for programs to test: a system error
// code (std::error_code: set by FromErrno, or given to New) and a byte
// offset (where a decode failed, AtOffset). Wrapping keeps both, so a caller
// tests `err.code() == std::errc::connection_reset` or reads
// `err.offset()` on the outermost error without unwrapping it.
//
// Errors are immutable and cheap to copy (one shared pointer); they may be
// passed between threads freely.
#ifndef FEEDPROBE_ERROR_H_
#define FEEDPROBE_ERROR_H_

#include "feedprobe/export.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace feedprobe {

/// The failure value of every fallible operation: empty on success, else a
/// message, an optional wrapped cause, an optional system error code and an
/// optional byte offset. Immutable; copying shares one representation.
class [[nodiscard]] Error {
 public:
  /// The empty error: success.
  Error() = default;

  /// A new error with its own identity and the given message.
  FEEDPROBE_EXPORT static Error New(std::string message);

  /// A new error with its own identity, the given message and a system
  /// error code (empty for none) that code() returns.
  FEEDPROBE_EXPORT static Error New(std::string message, std::error_code code);

  /// A new error with its own identity, the given message (which names the
  /// offset as text too) and the byte offset that offset() returns: where in
  /// its input the failing operation stopped.
  FEEDPROBE_EXPORT static Error AtOffset(std::string message, size_t offset);

  /// A new error whose message is "CONTEXT: CAUSE_MESSAGE" and which
  /// wraps cause, keeping its code() and offset(). Wrapping an empty cause
  /// yields an error with the message "CONTEXT" alone, nothing to unwrap,
  /// no code and no offset.
  FEEDPROBE_EXPORT static Error Wrap(std::string_view context, Error cause);

  /// A new error for a failed system call: "CONTEXT: REASON", where the
  /// reason is the operating system's text for errnum in lower case
  /// ("connection refused"), and code() is errnum in
  /// std::generic_category().
  FEEDPROBE_EXPORT static Error FromErrno(std::string_view context, int errnum);

  /// The one end-of-stream indication. Readers return exactly this value
  /// when their source has no more bytes; compare with IsEndOfStream().
  FEEDPROBE_EXPORT static const Error& EndOfStream();

  /// Whether this is the empty error. Failures are tested as
  /// `if (!err.ok())`; there is deliberately no conversion to bool, which
  /// would read as success where it means failure.
  bool ok() const { return rep_ == nullptr; }
  explicit operator bool() const = delete;

  /// The message; empty for the empty error.
  FEEDPROBE_EXPORT std::string_view message() const;

  /// The system error code of this error or of the error it wraps (the
  /// innermost that has one); empty (value 0) when none has. Compare it
  /// with std::errc values: `err.code() == std::errc::timed_out`.
  FEEDPROBE_EXPORT std::error_code code() const;

  /// The byte offset of this error or of the error it wraps; none unless
  /// the error came from AtOffset (as the decoder's do).
  FEEDPROBE_EXPORT std::optional<size_t> offset() const;

  /// The wrapped cause, or the empty error.
  FEEDPROBE_EXPORT Error Unwrap() const;

  /// Whether this error is target itself (by identity). Wrapped causes are
  /// not looked at: use Is() for that.
  bool SameAs(const Error& target) const { return rep_ == target.rep_; }

  /// Whether target is this error or any error in its chain of causes.
  FEEDPROBE_EXPORT bool Is(const Error& target) const;

  /// True only for EndOfStream() itself, never for an error wrapping it.
  bool IsEndOfStream() const { return SameAs(EndOfStream()); }

 private:
  struct Rep;
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

/// The (value, error) pair that fallible operations returning a value give
/// back. On failure `value` is value-initialised and `err` is set.
template <typename T>
struct [[nodiscard]] Result {
  /// The value; meaningful only when err.ok().
  T value{};
  /// The empty error on success.
  Error err;
};

}  // namespace feedprobe

#endif  // FEEDPROBE_ERROR_H_

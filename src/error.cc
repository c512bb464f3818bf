/*
 * Builds immutable error values whose text, code, offset and cause sit in a shared Rep, so that a
 * copied error refers to the same node. Wrap puts a new node in front of a cause and copies the
 * cause's code and offset up to it, while Unwrap and Is follow the cause links. An error without a
 * Rep means success and ends a chain.
 */
#include "feedprobe/error.h"

#include <cctype>
#include <cstring>
#include <utility>

namespace feedprobe {

struct Error::Rep {
  std::string message;
  Error cause;
  // The cause's, copied on wrapping, so that reading them walks no chain.
  std::error_code code;
  std::optional<size_t> offset;
};

Error Error::New(std::string message) {
  return Error(std::make_shared<const Rep>(
      Rep{std::move(message), Error(), std::error_code(), std::nullopt}));
}

Error Error::New(std::string message, std::error_code code) {
  return Error(std::make_shared<const Rep>(
      Rep{std::move(message), Error(), code, std::nullopt}));
}

Error Error::AtOffset(std::string message, size_t offset) {
  return Error(std::make_shared<const Rep>(
      Rep{std::move(message), Error(), std::error_code(), offset}));
}

Error Error::Wrap(std::string_view context, Error cause) {
  std::string message(context);
  std::error_code code;
  std::optional<size_t> offset;
  // An empty cause adds no colon and leaves code and offset unset, yet the result is still a
  // failure, as it has a Rep of its own.
  if (!cause.ok()) {
    message += ": ";
    message += cause.message();
    code = cause.rep_->code;
    offset = cause.rep_->offset;
  }
  return Error(std::make_shared<const Rep>(
      Rep{std::move(message), std::move(cause), code, offset}));
}

Error Error::FromErrno(std::string_view context, int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  std::string reason(text);
  if (!reason.empty()) {
    // The inner cast matters: tolower() is undefined for a negative char.
    reason[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return Wrap(context, New(std::move(reason),
                           std::error_code(errnum, std::generic_category())));
}

const Error& Error::EndOfStream() {
  // Never freed, so that the reference stays good during static destruction. Each caller gets the
  // same Rep, which the identity tests rely on.
  static const Error* const kEndOfStream = new Error(New("end of stream"));
  return *kEndOfStream;
}

std::string_view Error::message() const {
  return rep_ ? std::string_view(rep_->message) : std::string_view();
}

std::error_code Error::code() const {
  return rep_ ? rep_->code : std::error_code();
}

std::optional<size_t> Error::offset() const {
  return rep_ ? rep_->offset : std::nullopt;
}

Error Error::Unwrap() const { return rep_ ? rep_->cause : Error(); }

bool Error::Is(const Error& target) const {
  for (const Error* e = this; !e->ok(); e = &e->rep_->cause) {
    if (e->SameAs(target)) return true;
  }
  return false;
}

}  // namespace feedprobe

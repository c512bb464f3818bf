#include "feedprobe/error.h"

#include <cctype>
#include <cstring>
#include <utility>

namespace feedprobe {

struct Error::Rep {
  std::string message;
  Error cause;
};

Error Error::New(std::string message) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), Error()}));
}

Error Error::Wrap(std::string_view context, Error cause) {
  std::string message(context);
  if (!cause.ok()) {
    message += ": ";
    message += cause.message();
  }
  return Error(
      std::make_shared<const Rep>(Rep{std::move(message), std::move(cause)}));
}

Error Error::FromErrno(std::string_view context, int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  std::string reason(text);
  if (!reason.empty()) {
    reason[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return Wrap(context, New(std::move(reason)));
}

const Error& Error::EndOfStream() {
  static const Error* const kEndOfStream = new Error(New("end of stream"));
  return *kEndOfStream;
}

std::string_view Error::message() const {
  return rep_ ? std::string_view(rep_->message) : std::string_view();
}

Error Error::Unwrap() const { return rep_ ? rep_->cause : Error(); }

bool Error::Is(const Error& target) const {
  for (const Error* e = this; !e->ok(); e = &e->rep_->cause) {
    if (e->SameAs(target)) return true;
  }
  return false;
}

}  // namespace feedprobe

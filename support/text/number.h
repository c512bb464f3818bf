// AppendNumber: the decimal form of a number appended to a string, without
// a locale and without a stream: integers in plain digits, doubles in the
// shortest digits that read back as the same value (std::to_chars). One
// helper for the commands and their support layers; the library writes its
// own JSON numbers (src/vrs/encode.cc).
#ifndef FEEDPROBE_SUPPORT_TEXT_NUMBER_H_
#define FEEDPROBE_SUPPORT_TEXT_NUMBER_H_

#include <charconv>
#include <concepts>
#include <string>

namespace feedprobe::text {

// 32 bytes hold any 64-bit integer and any double's shortest form.
template <typename T>
requires std::integral<T> || std::floating_point<T>
inline void AppendNumber(std::string* out, T v) {
  char buf[32];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

}  // namespace feedprobe::text

#endif  // FEEDPROBE_SUPPORT_TEXT_NUMBER_H_

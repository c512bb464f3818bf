// Invariant checks for the fuzz targets.
//
// A failed check prints what was expected and the values involved to
// standard error, then aborts, which libFuzzer reports as a crash and saves
// the input for. Values are escaped here rather than with the project's own
// quoting, so that a fault in the quoting cannot garble the report.
#ifndef FEEDPROBE_FUZZ_CHECK_H_
#define FEEDPROBE_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace feedprobe::fuzz {

// s between double quotes, every byte outside printable ASCII as \xhh.
inline std::string Escape(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  out += '"';
  return out;
}

// Prints "invariant broken: <what>" and the detail, then aborts.
[[noreturn]] inline void Fail(std::string_view what, std::string_view detail) {
  (void)std::fprintf(stderr, "invariant broken: %.*s\n%.*s%s",
                     static_cast<int>(what.size()), what.data(),
                     static_cast<int>(detail.size()), detail.data(),
                     detail.empty() || detail.back() == '\n' ? "" : "\n");
  std::abort();
}

// Fails unless ok. The detail is a callable returning the text that shows
// the values involved; it runs only on failure, so that checks cost nothing
// on the fuzzing hot path.
template <typename Detail>
void Check(bool ok, std::string_view what, const Detail& detail) {
  if (!ok) [[unlikely]] {
    Fail(what, detail());
  }
}

inline void Check(bool ok, std::string_view what) {
  if (!ok) [[unlikely]] {
    Fail(what, {});
  }
}

}  // namespace feedprobe::fuzz

#endif  // FEEDPROBE_FUZZ_CHECK_H_

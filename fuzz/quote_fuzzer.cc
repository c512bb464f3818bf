// Fuzzes the %q quoting with arbitrary bytes.
//
// Checks that Quote's output is double-quoted, valid UTF-8 made only of
// printable code points (so no raw control character, no DEL and no invalid
// byte ever reaches a terminal), that Unquote reads it back to the very same
// bytes, and that AppendQuoted keeps what the string held. The input is also
// given to Unquote as a quoted text: whatever it accepts must quote and
// unquote back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "feedprobe/text/utf8.h"
#include "fuzz/check.h"
#include "support/text/printable.h"
#include "support/text/quote.h"

namespace {

using feedprobe::fuzz::Check;
using feedprobe::fuzz::Escape;

void CheckRoundTrip(std::string_view x) {
  const std::string q = feedprobe::text::Quote(x);
  const auto ctx = [&] {
    return "input: " + Escape(x) + "\nquoted: " + Escape(q);
  };
  Check(q.size() >= 2 && q.front() == '"' && q.back() == '"',
        "Quote's output is between double quotes", ctx);
  for (std::string_view rest = q; !rest.empty();) {
    const feedprobe::utf8::Rune r = feedprobe::utf8::Decode(rest);
    const auto at = [&] {
      return ctx() + "\nat offset " + std::to_string(q.size() - rest.size());
    };
    Check(r.valid, "Quote's output is valid UTF-8", at);
    Check(r.cp >= 0x20 && r.cp != 0x7F && !(r.cp >= 0x80 && r.cp <= 0x9F),
          "Quote's output holds no control character", at);
    Check(feedprobe::text::IsPrint(r.cp), "Quote's output is printable", at);
    rest.remove_prefix(static_cast<size_t>(r.len));
  }

  const feedprobe::Result<std::string> back = feedprobe::text::Unquote(q);
  Check(back.err.ok() && back.value == x, "Unquote(Quote(x)) == x", [&] {
    return ctx() + "\nunquoted: " + Escape(back.value) +
           "\nerror: " + Escape(back.err.message());
  });

  std::string appended = "prefix";
  feedprobe::text::AppendQuoted(&appended, x);
  Check(appended.size() == 6 + q.size() && appended.starts_with("prefix") &&
            appended.ends_with(q),
        "AppendQuoted appends the quoted form",
        [&] { return ctx() + "\nappended: " + Escape(appended); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckRoundTrip(in);
  const feedprobe::Result<std::string> u = feedprobe::text::Unquote(in);
  if (u.err.ok()) {
    CheckRoundTrip(u.value);
  } else {
    Check(u.value.empty(), "a failed Unquote gives no text", [&] {
      return "input: " + Escape(in) + "\nvalue: " + Escape(u.value);
    });
  }
  return 0;
}

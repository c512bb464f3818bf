#include "support/text/quote.h"

#include <cstdint>
#include <utility>

#include "feedprobe/text/utf8.h"
#include "support/text/printable.h"

namespace feedprobe::text {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Printable ASCII that needs no escape: the common case, copied in runs.
constexpr bool IsPlainAscii(unsigned char b) {
  return b >= 0x20 && b < 0x7F && b != '"' && b != '\\';
}

// The letter of the one-letter escape for b, or 0 when b has none.
constexpr char ShortEscape(unsigned char b) {
  // A letter added here needs its counterpart in ShortEscapeValue, or the text no longer reads
  // back. 0 can mean "none" because no escape letter is NUL; the NUL byte itself takes that path
  // and comes out as \x00.
  switch (b) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

// The byte that the one-letter escape \c stands for; -1 when none.
constexpr int ShortEscapeValue(char c) {
  // x, u and U must stay out of this switch, since Unquote asks here before it considers a hex
  // escape.
  switch (c) {
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return -1;
  }
}

// Appends `\<letter>` and the low `digits` hex digits of value.
void AppendHexEscape(std::string* out, char letter, uint32_t value,
                     int digits) {
  out->push_back('\\');
  out->push_back(letter);
  // Highest digit first: 0xe9 with 4 digits goes through the shifts 12, 8, 4 and 0 and gives 00e9.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out->push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly `digits` hex digits from the front of s; -1 when there are
// fewer or one is not a hex digit.
int64_t ReadHex(std::string_view s, int digits) {
  if (s.size() < static_cast<size_t>(digits)) return -1;
  // 64 bits keep eight digits, at most 0xffffffff, positive and so distinct from the -1 of a
  // failure.
  int64_t value = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexValue(s[i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

Result<std::string> Fail(std::string_view why) {
  std::string message = "invalid quoted text: ";
  message += why;
  // The value stays empty, so text decoded before the error does not reach the caller.
  return {{}, Error::New(std::move(message))};
}

}  // namespace

void AppendQuoted(std::string* out, std::string_view text) {
  // This may reallocate, so text must not be a view into *out. The 2 is for the quotes; escapes
  // can still make the result longer.
  out->reserve(out->size() + text.size() + 2);
  out->push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() &&
           IsPlainAscii(static_cast<unsigned char>(text[run]))) {
      ++run;
    }
    out->append(text, i, run - i);
    i = run;
    if (i == text.size()) break;

    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (const char letter = ShortEscape(b)) {
        out->push_back('\\');
        out->push_back(letter);
      } else {
        AppendHexEscape(out, 'x', b, 2);
      }
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::Decode(text.substr(i));
    if (!r.valid) {
      AppendHexEscape(out, 'x', b, 2);
    } else if (IsPrint(r.cp)) {
      out->append(text, i, r.len);
    } else if (r.cp < 0x10000) {
      AppendHexEscape(out, 'u', r.cp, 4);
    } else {
      AppendHexEscape(out, 'U', r.cp, 8);
    }
    i += r.len;
  }
  out->push_back('"');
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendQuoted(&out, text);
  return out;
}

Result<std::string> Unquote(std::string_view quoted) {
  // The size test is needed for a lone quote character, which is front and back at once.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    return Fail("not enclosed in double quotes");
  }
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  std::string out;
  // Decoding never needs more room than this: a one-letter escape turns two characters into one
  // byte, and \U turns ten into at most four.
  out.reserve(s.size());
  while (!s.empty()) {
    size_t run = 0;
    while (run < s.size() && IsPlainAscii(static_cast<unsigned char>(s[run]))) {
      ++run;
    }
    out.append(s.substr(0, run));
    s.remove_prefix(run);
    if (s.empty()) break;

    const auto b = static_cast<unsigned char>(s[0]);
    // The run can stop at a quote, a control character, 0x7F, a byte from 0x80 up or a backslash.
    // The tests from here on dispose of all but the last, so the code after them may take s[0] to
    // be a backslash.
    if (b == '"') return Fail("unescaped double quote");
    if (b < 0x20 || b == 0x7F) return Fail("unescaped control character");
    if (b >= 0x80) {
      const utf8::Rune r = utf8::Decode(s);
      if (!r.valid) return Fail("invalid UTF-8");
      out.append(s.substr(0, r.len));
      s.remove_prefix(r.len);
      continue;
    }
    // A backslash.
    if (s.size() < 2) return Fail("incomplete escape");
    const char kind = s[1];
    s.remove_prefix(2);
    if (const int value = ShortEscapeValue(kind); value >= 0) {
      out.push_back(static_cast<char>(value));
      continue;
    }
    const int digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0) return Fail("unknown escape");
    const int64_t value = ReadHex(s, digits);
    if (value < 0) return Fail("escape needs more hex digits");
    s.remove_prefix(digits);
    if (kind == 'x') {
      out.push_back(static_cast<char>(value));
    } else if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return Fail("escape is not a Unicode scalar value");
    } else {
      utf8::Append(&out, static_cast<char32_t>(value));
    }
  }
  return {std::move(out), Error()};
}

}  // namespace feedprobe::text

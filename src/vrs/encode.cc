#include "feedprobe/vrs/encode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "feedprobe/text/utf8.h"
#include "src/vrs/fields.h"

namespace feedprobe::vrs {

namespace {

void AppendNumber(std::string* out, int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, end);
}

// Writes v as JavaScript's Number.prototype.toString does, and so
// JSON.stringify: the shortest digits that read back as v, laid out in plain
// notation when the decimal point falls at most 21 digits after the first
// digit or at most 6 places before it (1e-6 is "0.000001", 1e20 is
// "100000000000000000000"), in exponent notation otherwise ("1e-7",
// "1.5e+21"). Negative zero keeps its sign, "-0", so that it reads back as
// itself.
void AppendNumber(std::string* out, double v) {
  if (!std::isfinite(v)) {
    out->append("null");
    return;
  }
  if (v == 0) {
    out->append(std::signbit(v) ? "-0" : "0");
    return;
  }
  // The shortest digits and their exponent, "-d.ddde-XX", laid out anew in
  // text, which takes at most 25 bytes ("-0.00000" and 17 digits).
  char sci[32];
  const char* const end =
      std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific)
          .ptr;
  char text[32];
  char* t = text;
  const char* p = sci;
  if (*p == '-') *t++ = *p++;
  const char* const first = p;  // the first digit; the others follow a '.'
  const char* e = first + 1;
  while (*e != 'e') ++e;
  const char* const rest = first + 1 + (e != first + 1);  // after the '.'
  const auto k = static_cast<int>(1 + (e - rest));        // number of digits
  const bool negative_exp = e[1] == '-';
  int exp = 0;
  for (const char* d = e + 2; d != end; ++d) exp = exp * 10 + (*d - '0');
  // The point falls after the first n digits (before them when n <= 0).
  const int n = negative_exp ? 1 - exp : exp + 1;
  if (0 < n && n <= 21) {
    *t++ = *first;
    const int whole = std::min(n, k) - 1;  // digits of rest before the point
    t = std::copy(rest, rest + whole, t);
    if (n >= k) {
      t = std::fill_n(t, n - k, '0');
    } else {
      *t++ = '.';
      t = std::copy(rest + whole, e, t);
    }
  } else if (-6 < n && n <= 0) {
    *t++ = '0';
    *t++ = '.';
    t = std::fill_n(t, -n, '0');
    *t++ = *first;
    t = std::copy(rest, e, t);
  } else {
    t = std::copy(first, e, t);  // "d" or "d.ddd"
    *t++ = 'e';
    *t++ = n > 0 ? '+' : '-';
    t = std::to_chars(t, text + sizeof text, n > 0 ? n - 1 : 1 - n).ptr;
  }
  out->append(text, t);
}

void AppendFlag(std::string* out, bool v) { out->append(v ? "true" : "false"); }

}  // namespace

void AppendJSONString(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t run = 0;  // start of the bytes still to copy as they are
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b != '"' && b != '\\' && b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      const feedprobe::utf8::Rune r = feedprobe::utf8::Decode(s.substr(i));
      if (r.valid) {
        i += static_cast<size_t>(r.len);
        continue;
      }
    }
    out->append(s.substr(run, i - run));
    switch (b) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        if (b < 0x20) {
          out->append("\\u00");
          out->push_back(kHex[b >> 4]);
          out->push_back(kHex[b & 0xF]);
        } else {
          feedprobe::utf8::Append(out, feedprobe::utf8::kReplacement);
        }
    }
    run = ++i;
  }
  out->append(s.substr(run));
  out->push_back('"');
}

namespace {

// The JSON text of msg, every field or (kSetOnly) those set: two functions,
// so that writing every field tests nothing per field.
template <bool kSetOnly>
void AppendMessage(std::string* out, const VRSMessage& msg) {
  out->append("{\"acList\":[");
  bool first = true;
  for (const VRSAircraft& a : msg.AcList) {
    if (!first) out->push_back(',');
    first = false;
    bool first_key = true;
    if constexpr (kSetOnly) out->push_back('{');
    ForEachField([&](auto i) {
      constexpr AircraftField f = kAircraftFields[i];
      if constexpr (kSetOnly) {
        if (!a.IsSet(static_cast<VRSAircraft::Field>(i()))) return;
        out->append(first_key ? "\"" : ",\"");
        first_key = false;
      } else {
        out->append(i == 0 ? "{\"" : ",\"");
      }
      out->append(f.key);
      out->append("\":");
      if constexpr (f.kind == FieldKind::kText) {
        AppendJSONString(out, a.*f.text);
      } else if constexpr (f.kind == FieldKind::kFloat) {
        AppendNumber(out, a.*f.real);
      } else if constexpr (f.kind == FieldKind::kInt) {
        AppendNumber(out, a.*f.integer);
      } else {
        AppendFlag(out, a.*f.flag);
      }
    });
    out->push_back('}');
  }
  out->append("]}");
}

}  // namespace

void AppendJSON(std::string* out, const VRSMessage& msg) {
  AppendMessage<false>(out, msg);
}

void AppendJSON(std::string* out, const VRSMessage& msg,
                const EncodeOptions& options) {
  if (options.set_only) {
    AppendMessage<true>(out, msg);
  } else {
    AppendMessage<false>(out, msg);
  }
}

}  // namespace feedprobe::vrs

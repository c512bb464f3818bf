/*
 * Appends a VRS message to a string as JSON text. Both AppendJSON overloads end in AppendMessage,
 * which walks the aircraft in order and the field table inside each, and picks the writer for a
 * value from the field's kind at compile time. Text goes through AppendJSONString, which escapes
 * it and replaces bytes that are not valid UTF-8. What the string already holds is kept.
 */
#include "feedprobe/vrs/encode.h"

#include <algorithm>
#include <cstdint>

#include "feedprobe/text/utf8.h"
#include "src/text/number.h"
#include "src/vrs/fields.h"

namespace feedprobe::vrs {

namespace {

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
    // Copies the plain bytes since the last special one in a single append. For q"b the first copy
    // takes q, the quote is escaped, and run and i both become 2, so the copy after the loop takes
    // only b.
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
          // Just one byte is passed over, so a cut-off sequence such as e4 b8 gives two
          // replacement characters.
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
    // The brace is written apart from the first key, because an aircraft with nothing set must
    // still come out as {}.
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
        text_internal::AppendJSONNumber(out, a.*f.real);
      } else if constexpr (f.kind == FieldKind::kInt) {
        text_internal::AppendInt(out, a.*f.integer);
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

#include "feedprobe/vrs/encode.h"

#include <charconv>
#include <cmath>

#include "src/text/utf8.h"

namespace feedprobe::vrs {

namespace {

void AppendNumber(std::string* out, double v) {
  if (!std::isfinite(v)) {
    out->append("null");
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, end);
}

void AppendNumber(std::string* out, int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, end);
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

void AppendJSON(std::string* out, const VRSMessage& msg) {
  out->append("{\"acList\":[");
  bool first = true;
  for (const VRSAircraft& a : msg.AcList) {
    if (!first) out->push_back(',');
    first = false;
    out->append("{\"Icao\":");
    AppendJSONString(out, a.Icao);
    out->append(",\"Lat\":");
    AppendNumber(out, a.Lat);
    out->append(",\"Long\":");
    AppendNumber(out, a.Long);
    out->append(",\"Alt\":");
    AppendNumber(out, a.Alt);
    out->append(",\"GAlt\":");
    AppendNumber(out, a.GAlt);
    out->append(",\"Spd\":");
    AppendNumber(out, a.Spd);
    out->append(",\"Trak\":");
    AppendNumber(out, a.Trak);
    out->append(",\"Vsi\":");
    AppendNumber(out, a.Vsi);
    out->append(",\"Sqk\":");
    AppendJSONString(out, a.Sqk);
    out->append(",\"Call\":");
    AppendJSONString(out, a.Call);
    out->append(",\"Gnd\":");
    AppendFlag(out, a.Gnd);
    out->append(",\"TAlt\":");
    AppendNumber(out, a.TAlt);
    out->append(",\"Mlat\":");
    AppendFlag(out, a.Mlat);
    out->append(",\"Tisb\":");
    AppendFlag(out, a.Tisb);
    out->append(",\"Sat\":");
    AppendFlag(out, a.Sat);
    out->append(",\"Reg\":");
    AppendJSONString(out, a.Reg);
    out->append(",\"Type\":");
    AppendJSONString(out, a.Type);
    out->append(",\"Mdl\":");
    AppendJSONString(out, a.Mdl);
    out->append(",\"Op\":");
    AppendJSONString(out, a.Op);
    out->append(",\"From\":");
    AppendJSONString(out, a.From);
    out->append(",\"To\":");
    AppendJSONString(out, a.To);
    out->append(",\"PosTime\":");
    AppendNumber(out, a.PosTime);
    out->push_back('}');
  }
  out->append("]}");
}

}  // namespace feedprobe::vrs

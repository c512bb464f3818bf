// Fuzzes feedprobe::vrs::DecodeMessage with any bytes as one feed line.
//
// Besides memory safety (the sanitizers) it checks:
//  - a failure names a byte offset within the text;
//  - whatever decodes survives a round trip: written with AppendJSON and
//    decoded again it gives an equal message (so the encoder and decoder
//    agree on every escape, number and flag), and decoding the line again
//    into that used message gives the same result (earlier contents never
//    leak into a decode);
//  - the budget: with a limit just below the message's DecodedSize the same
//    line fails, and says why;
//  - every decoder the CPU runs (one per instruction set, chosen at run
//    time) gives the same message, or the same failure, as the one chosen;
//  - every decoder's structural index of the line is the baseline's (the
//    wide ones take a word in wider loads and classify by table lookups);
//  - each path of the member loop (the member loop alone, the batched path
//    alone, the batched path by the guess credit) gives the same message,
//    or the same failure at the same offset, fresh and with hints;
//  - validation agrees with an independent JSON parser (nlohmann/json):
//    what decodes is JSON, and JSON is never reported as invalid JSON
//    (only as JSON that does not fit the record) unless it nests too deep.
//    The decoder's documented leniencies are left out of the comparison:
//    invalid UTF-8 and unpaired surrogate escapes inside strings, which it
//    reads as U+FFFD, and the byte order mark that the other parser skips.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "feedprobe/text/utf8.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/encode.h"
#include "feedprobe/vrs/message.h"
#include "fuzz/check.h"
#include "src/vrs/decode_targets.h"
#include "src/vrs/fields.h"

namespace {

using feedprobe::fuzz::Check;
using feedprobe::fuzz::Escape;

std::string Json(const feedprobe::vrs::VRSMessage& msg) {
  std::string out;
  feedprobe::vrs::AppendJSON(&out, msg);
  return out;
}

// Only the fields set: the values and the presence that decoding gave.
std::string SetJson(const feedprobe::vrs::VRSMessage& msg) {
  std::string out;
  feedprobe::vrs::AppendJSON(&out, msg, {.set_only = true});
  return out;
}

using feedprobe::vrs::SameWithPresence;

// The failure must say "... at byte N: ..." with N within the text.
void CheckOffset(const feedprobe::Error& err, size_t size) {
  const std::string_view m = err.message();
  const auto detail = [&] {
    return "error: " + Escape(m) + "\ntext size: " + std::to_string(size);
  };
  constexpr std::string_view kAt = " at byte ";
  const size_t at = m.find(kAt);
  Check(at != std::string_view::npos, "a decoding error names its offset",
        detail);
  size_t offset = 0;
  const char* digits = m.data() + at + kAt.size();
  const auto [end, ec] = std::from_chars(digits, m.data() + m.size(), offset);
  Check(ec == std::errc() && end != digits && offset <= size,
        "the offset of a decoding error lies within the text", detail);
}

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const feedprobe::utf8::Rune r = feedprobe::utf8::Decode(s);
    if (!r.valid) return false;
    s.remove_prefix(static_cast<size_t>(r.len));
  }
  return true;
}

// Whether s holds "\u" and a hexadecimal D8 to DF, the start of an escape
// of a surrogate (or text that merely looks like one).
bool HasSurrogateEscape(std::string_view s) {
  for (size_t i = s.find("\\u"); i != std::string_view::npos;
       i = s.find("\\u", i + 1)) {
    if (i + 3 < s.size() && (s[i + 2] | 0x20) == 'd' &&
        std::string_view("89abcdefABCDEF").find(s[i + 3]) !=
            std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Whether s is a number by the JSON grammar.
bool IsJsonNumber(std::string_view s) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
  if (i < s.size() && (s[i] | 0x20) == 'e') {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// text with each well-formed number outside strings replaced by 0: the
// other parser rejects numbers beyond the range of a double, which JSON
// allows. Malformed numbers stay, so validity is unchanged.
std::string ZeroNumbers(std::string_view text) {
  constexpr std::string_view kNumberChars = "0123456789+-.eE";
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) out += text[++i];
      if (c == '"') in_string = false;
      ++i;
    } else if (kNumberChars.find(c) != std::string_view::npos) {
      size_t end = text.find_first_not_of(kNumberChars, i);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view run = text.substr(i, end - i);
      out += IsJsonNumber(run) ? std::string_view("0") : run;
      i = end;
    } else {
      in_string = c == '"';
      out += c;
      ++i;
    }
  }
  return out;
}

// Whether text is one JSON value with only JSON white space around it, by
// the other parser.
bool IsJson(std::string_view text) {
  // It takes a NUL byte for the end of input, and it skips a byte order
  // mark; neither is JSON.
  if (text.find('\0') != std::string_view::npos) return false;
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  const std::string zeroed = ZeroNumbers(text);
  return nlohmann::json::accept(zeroed.begin(), zeroed.end());
}

void CheckValidation(std::string_view text, const feedprobe::Error& err) {
  if (err.ok()) {
    if (!IsValidUtf8(text) || HasSurrogateEscape(text)) return;
    Check(IsJson(text), "what decodes is JSON",
          [&] { return "input: " + Escape(text); });
    return;
  }
  const std::string_view m = err.message();
  if (!m.starts_with("invalid JSON") ||
      m.find("nest more than") != std::string_view::npos) {
    return;
  }
  Check(!IsJson(text), "valid JSON is not reported as invalid JSON",
        [&] { return "input: " + Escape(text) + "\nerror: " + Escape(m); });
}

// The callback for members no field takes changes nothing of the result,
// and every value it receives is JSON of its own.
void CheckUnknownMembers(std::string_view text, const feedprobe::Error& err,
                         const feedprobe::vrs::VRSMessage& msg) {
  feedprobe::vrs::DecodeOptions options;
  options.on_unknown_member = [&](const feedprobe::vrs::UnknownMember& m) {
    // As for whole documents: the other parser takes neither invalid UTF-8
    // nor escapes of lone surrogates, which the decoder repairs.
    if (!IsValidUtf8(m.value) || HasSurrogateEscape(m.value)) return;
    Check(IsJson(m.value), "an unknown member's value is JSON", [&] {
      return "input: " + Escape(text) + "\nvalue: " + Escape(m.value);
    });
  };
  feedprobe::vrs::VRSMessage seen;
  const feedprobe::Error seen_err =
      feedprobe::vrs::DecodeMessage(text, &seen, options);
  Check(seen_err.message() == err.message() &&
            (!err.ok() || SameWithPresence(seen, msg)),
        "the unknown-member callback changes nothing of the result", [&] {
          return "input: " + Escape(text) +
                 "\nerror: " + Escape(err.message()) +
                 "\nwith it: " + Escape(seen_err.message());
        });
}

}  // namespace

// Every other decoder that runs here decodes text as the chosen one did.
void CheckTargetsAgree(std::string_view text, const feedprobe::Error& err,
                       const feedprobe::vrs::VRSMessage& msg) {
  const feedprobe::vrs::DecodeTarget& chosen =
      feedprobe::vrs::ChosenDecodeTarget();
  for (const feedprobe::vrs::DecodeTarget& t :
       feedprobe::vrs::DecodeTargets()) {
    if (&t == &chosen || !t.runs()) continue;
    feedprobe::vrs::VRSMessage other;
    const feedprobe::Error other_err = feedprobe::vrs::DecodeMessageWith(
        t, text, &other, feedprobe::vrs::DecodeOptions(), nullptr);
    Check(err.message() == other_err.message() &&
              (!err.ok() || SameWithPresence(other, msg)),
          "every instruction set's decoder agrees", [&] {
            return "input: " + Escape(text) + "\n" + std::string(chosen.name) +
                   ": " +
                   (err.ok() ? Escape(SetJson(msg)) : Escape(err.message())) +
                   "\n" + std::string(t.name) + ": " +
                   (other_err.ok() ? Escape(SetJson(other))
                                   : Escape(other_err.message()));
          });
  }
}

// Every decoder that the CPU runs indexes text as the baseline does.
void CheckIndexesAgree(std::string_view text) {
  const auto targets = feedprobe::vrs::DecodeTargets();
  const feedprobe::vrs::DecodeTarget& baseline = targets.back();
  const auto index = [text](const feedprobe::vrs::DecodeTarget& target) {
    std::vector<uint32_t> out(text.size() + 16);
    bool open_string = false;
    bool stray_control = false;
    out.resize(target.index(text, out.data(), &open_string, &stray_control));
    out.push_back(open_string);
    out.push_back(stray_control);
    return out;
  };
  const std::vector<uint32_t> want = index(baseline);
  for (const feedprobe::vrs::DecodeTarget& target : targets) {
    if (!target.runs()) continue;
    Check(index(target) == want, "every decoder indexes alike", [&] {
      return "input: " + Escape(text) + "\ntarget " + std::string(target.name);
    });
  }
}

// Each path of the chosen decoder's member loop decodes text as
// DecodeMessage did, also with hints that the line taught once before.
void CheckPathsAgree(std::string_view text, const feedprobe::Error& err,
                     const feedprobe::vrs::VRSMessage& msg) {
  using feedprobe::vrs::MemberPath;
  const feedprobe::vrs::DecodeTarget& chosen =
      feedprobe::vrs::ChosenDecodeTarget();
  for (const MemberPath path :
       {MemberPath::kMemberLoop, MemberPath::kBatched, MemberPath::kByCredit}) {
    feedprobe::vrs::DecodeHints hints;
    for (int round = 0; round < 2; ++round) {
      feedprobe::vrs::VRSMessage other;
      const feedprobe::Error other_err = feedprobe::vrs::DecodeMessageWith(
          chosen, text, &other, feedprobe::vrs::DecodeOptions(), &hints, path);
      Check(err.message() == other_err.message() &&
                err.offset() == other_err.offset() &&
                (!err.ok() || SameWithPresence(other, msg)),
            "every path of the member loop agrees", [&] {
              return "input: " + Escape(text) + "\npath " +
                     std::to_string(static_cast<int>(path)) + ", round " +
                     std::to_string(round) + ": " +
                     (other_err.ok() ? Escape(SetJson(other))
                                     : Escape(other_err.message())) +
                     "\nDecodeMessage: " +
                     (err.ok() ? Escape(SetJson(msg)) : Escape(err.message()));
            });
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // libFuzzer's buffer is exactly size bytes, so reading past the text is
  // caught by AddressSanitizer.
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  feedprobe::vrs::VRSMessage msg;
  const feedprobe::Error err = feedprobe::vrs::DecodeMessage(text, &msg);
  CheckTargetsAgree(text, err, msg);
  CheckPathsAgree(text, err, msg);
  CheckIndexesAgree(text);
  CheckValidation(text, err);
  CheckUnknownMembers(text, err, msg);
  if (!err.ok()) {
    CheckOffset(err, size);
    return 0;
  }

  const std::string json = Json(msg);
  feedprobe::vrs::VRSMessage again;
  const feedprobe::Error again_err =
      feedprobe::vrs::DecodeMessage(json, &again);
  Check(again_err.ok(), "what AppendJSON writes decodes", [&] {
    return "input: " + Escape(text) + "\njson: " + Escape(json) +
           "\nerror: " + Escape(again_err.message());
  });
  Check(again == msg, "a decoded message survives AppendJSON and decoding",
        [&] {
          return "input: " + Escape(text) + "\nfirst:  " + Escape(json) +
                 "\nsecond: " + Escape(Json(again));
        });

  // Written with only the fields set, it decodes to the same values with
  // the same fields set.
  const std::string set_json = SetJson(msg);
  feedprobe::vrs::VRSMessage set_again;
  const feedprobe::Error set_err =
      feedprobe::vrs::DecodeMessage(set_json, &set_again);
  Check(set_err.ok() && SameWithPresence(set_again, msg),
        "a decoded message survives AppendJSON of the fields set", [&] {
          return "input: " + Escape(text) + "\nfirst:  " + Escape(set_json) +
                 "\nsecond: " + Escape(SetJson(set_again)) +
                 "\nerror: " + Escape(set_err.message());
        });

  // `again` now holds a message with every field set; decoding over it
  // must discard it, presence and all.
  const feedprobe::Error reuse_err =
      feedprobe::vrs::DecodeMessage(text, &again);
  Check(reuse_err.ok() && SameWithPresence(again, msg),
        "decoding into a used message gives the same message", [&] {
          return "input: " + Escape(text) + "\nfirst:  " + Escape(json) +
                 "\nreused: " + Escape(SetJson(again)) +
                 "\nerror: " + Escape(reuse_err.message());
        });

  const size_t decoded_size = feedprobe::vrs::DecodedSize(msg);
  feedprobe::vrs::VRSMessage bounded;
  const feedprobe::Error budget_err = feedprobe::vrs::DecodeMessage(
      text, &bounded, {.max_decoded_bytes = decoded_size - 1});
  Check(!budget_err.ok() && budget_err.message().find("decoding budget") !=
                                std::string_view::npos,
        "a line whose message exceeds the budget fails on the budget", [&] {
          return "input: " + Escape(text) +
                 "\nDecodedSize: " + std::to_string(decoded_size) +
                 "\nerror: " + Escape(budget_err.message());
        });
  return 0;
}

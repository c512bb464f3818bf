#include "src/vrs/aclist.h"

#include <cstddef>
#include <cstdint>

namespace feedprobe::vrs {
namespace {

bool IsJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsJsonSpace(s[i])) ++i;
  return i;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The string that starts at s[i] (its opening quote): the position after
// its closing quote.
size_t SkipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// The value that starts at s[i]: the position after it.
size_t SkipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] != '[' && s[i] != '{') {
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' &&
           !IsJsonSpace(s[i])) {
      ++i;
    }
    return i;
  }
  size_t depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = SkipString(s, i);
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    if ((c == ']' || c == '}') && --depth == 0) return i + 1;
    ++i;
  }
  return i;
}

// Whether the key that starts at s[i] (its opening quote) is "acList" under
// simple case folding; *end is set after its closing quote.
bool KeyIsAcList(std::string_view s, size_t i, size_t* end) {
  *end = SkipString(s, i);
  constexpr std::string_view kFolded = "aclist";
  size_t matched = 0;
  size_t k = i + 1;
  const size_t close = *end - 1;
  while (k < close) {
    uint32_t cp;
    const auto b = static_cast<unsigned char>(s[k]);
    if (b == '\\') {
      if (s[k + 1] != 'u') return false;  // no other escape is a letter
      cp = 0;
      for (size_t d = 2; d < 6; ++d) {
        cp = cp * 16 + static_cast<uint32_t>(HexValue(s[k + d]));
      }
      k += 6;
    } else if (b == 0xC5 && k + 1 < close &&
               static_cast<unsigned char>(s[k + 1]) == 0xBF) {
      cp = 0x17F;
      k += 2;
    } else if (b >= 0x80) {
      return false;  // no other non-ASCII character folds to these letters
    } else {
      cp = b;
      ++k;
    }
    if (cp == 0x17F) cp = 's';
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    if (matched == kFolded.size() ||
        cp != static_cast<unsigned char>(kFolded[matched])) {
      return false;
    }
    ++matched;
  }
  return matched == kFolded.size();
}

}  // namespace

bool CarriesAcList(std::string_view doc) {
  size_t i = SkipSpace(doc, 0);
  if (i >= doc.size() || doc[i] != '{') return false;  // null
  bool carries = false;
  i = SkipSpace(doc, i + 1);
  while (i < doc.size() && doc[i] == '"') {
    size_t after_key;
    const bool is_aclist = KeyIsAcList(doc, i, &after_key);
    i = SkipSpace(doc, after_key);
    i = SkipSpace(doc, i + 1);  // the colon
    if (is_aclist && i < doc.size()) carries = doc[i] == '[';
    i = SkipSpace(doc, SkipValue(doc, i));
    if (i < doc.size() && doc[i] == ',') i = SkipSpace(doc, i + 1);
  }
  return carries;
}

}  // namespace feedprobe::vrs

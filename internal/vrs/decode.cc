#include "internal/vrs/decode.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/text/utf8.h"

namespace vrs {
namespace {

// The fields that a key can select, in the order of the record, then the
// message's own key. Aircraft keys at the top level and "acList" inside an
// aircraft select nothing: each parser looks only at its own fields.
enum Field : uint8_t {
  kIcao,
  kLat,
  kLong,
  kAlt,
  kGAlt,
  kSpd,
  kTrak,
  kVsi,
  kSqk,
  kCall,
  kGnd,
  kTAlt,
  kMlat,
  kTisb,
  kSat,
  kReg,
  kType,
  kMdl,
  kOp,
  kFrom,
  kTo,
  kPosTime,
  kAcList,
  kUnknown,
};

constexpr std::string_view kKeys[] = {
    "Icao", "Lat",  "Long", "Alt",  "GAlt", "Spd",     "Trak",  "Vsi",
    "Sqk",  "Call", "Gnd",  "TAlt", "Mlat", "Tisb",    "Sat",   "Reg",
    "Type", "Mdl",  "Op",   "From", "To",   "PosTime", "acList"};
static_assert(std::size(kKeys) == kUnknown);

// Key matching folds both sides and compares once. That covers the exact
// match too: no two keys fold to the same text, so a key that matches one
// exactly matches no other under folding. Every key is at most 7 ASCII
// letters, and the only characters whose simple case folding is an ASCII
// letter are the ASCII letters themselves, U+212A KELVIN SIGN (k) and U+017F
// LATIN SMALL LETTER LONG S (s). A folded key is therefore its bytes with bit
// 0x20 set, packed into one 64-bit word (byte i in bits 8i to 8i+7). Setting
// 0x20 on a byte that is no letter never yields a letter, so no other text
// folds onto a key.
constexpr size_t kMaxKeyLen = 7;
constexpr uint64_t kFoldBits = 0x2020202020202020;

constexpr bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr uint64_t FoldedWord(std::string_view key) {
  uint64_t w = 0;
  for (size_t i = 0; i < key.size(); ++i) {
    w |= uint64_t{static_cast<unsigned char>(key[i]) | 0x20u} << (8 * i);
  }
  return w;
}

// A perfect hash of the folded keys into 32 slots.
constexpr uint64_t kHashMul = 0xace57fd44748f73f;
constexpr int kHashBits = 5;
constexpr unsigned Slot(uint64_t w) {
  return static_cast<unsigned>((w * kHashMul) >> (64 - kHashBits));
}

struct KeySlot {
  uint64_t word = 0;
  size_t len = 0;
  Field field = kUnknown;
};

struct KeyTable {
  KeySlot slots[1 << kHashBits];
  bool valid = true;
};

constexpr KeyTable BuildKeyTable() {
  KeyTable t;
  for (size_t f = 0; f < std::size(kKeys); ++f) {
    const std::string_view key = kKeys[f];
    if (key.size() > kMaxKeyLen) t.valid = false;
    for (char c : key) {
      if (!IsAsciiLetter(c)) t.valid = false;
    }
    KeySlot& slot = t.slots[Slot(FoldedWord(key))];
    if (slot.field != kUnknown) t.valid = false;
    slot = {FoldedWord(key), key.size(), static_cast<Field>(f)};
  }
  return t;
}

constexpr KeyTable kKeyTable = BuildKeyTable();
static_assert(kKeyTable.valid, "keys must be short letters, hashed apart");

// The field of a folded key of len code points.
inline Field LookupFolded(uint64_t folded, size_t len) {
  const KeySlot& slot = kKeyTable.slots[Slot(folded)];
  return slot.word == folded && slot.len == len ? slot.field : kUnknown;
}

// The 8 bytes at s as a word, byte i in bits 8i to 8i+7.
inline uint64_t LoadWord(const char* s) {
  uint64_t w;
  std::memcpy(&w, s, sizeof w);
  if constexpr (std::endian::native == std::endian::big) {
    w = __builtin_bswap64(w);
  }
  return w;
}

inline bool IsDigit(char c) {
  return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0' < 10u;
}

inline bool IsJsonSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline bool IsValueStart(char c) {
  return c == '{' || c == '[' || c == '"' || c == 't' || c == 'f' || c == 'n' ||
         c == '-' || IsDigit(c);
}

// The value of four hexadecimal digits at s, or -1.
inline int Hex4(const char* s) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return -1;
    }
    v = (v << 4) | d;
  }
  return v;
}

size_t TextBytes(const VRSAircraft& a) {
  return a.Icao.size() + a.Sqk.size() + a.Call.size() + a.Reg.size() +
         a.Type.size() + a.Mdl.size() + a.Op.size() + a.From.size() +
         a.To.size();
}

size_t EntrySize(const VRSAircraft& a) {
  return sizeof(VRSAircraft) + TextBytes(a);
}

// Where decoded string bytes go: a text field.
struct TextSink {
  std::string* out;
  void Ascii(const char* s, size_t n) { out->append(s, n); }
  void Utf8(char32_t, const char* s, size_t n) { out->append(s, n); }
  void CodePoint(char32_t cp) { fp::utf8::Append(out, cp); }
};

// Where decoded key bytes go: folded into a word as far as a key can match.
struct KeySink {
  uint64_t word = 0;
  size_t len = 0;  // in code points
  bool foldable = true;

  void Put(unsigned b) {
    if (len < 8) word |= uint64_t{b | 0x20u} << (8 * len);
    ++len;
  }
  void Ascii(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(static_cast<unsigned char>(s[i]));
  }
  void Utf8(char32_t cp, const char*, size_t) { CodePoint(cp); }
  void CodePoint(char32_t cp) {
    if (cp < 0x80) {
      Put(static_cast<unsigned>(cp));
    } else if (cp == 0x212A) {  // KELVIN SIGN
      Put('k');
    } else if (cp == 0x017F) {  // LATIN SMALL LETTER LONG S
      Put('s');
    } else {
      foldable = false;
      ++len;
    }
  }
  Field field() const {
    return foldable && len <= kMaxKeyLen ? LookupFolded(word, len) : kUnknown;
  }
};

// Nesting depths of the containers that the schema-directed parsers handle
// themselves; everything deeper is skipped with an explicit stack.
constexpr int kMessageDepth = 1;
constexpr int kAircraftDepth = 3;
static_assert(kMaxNesting >= kAircraftDepth);

// At most this many entries are reserved on a guess from the size of the
// first entry; beyond that the list grows geometrically.
constexpr size_t kMaxReserveGuess = 1024;

class Decoder {
 public:
  Decoder(std::string_view text, size_t limit)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        limit_(limit) {}

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  fp::Error Decode(VRSMessage* msg) {
    msg->AcList.clear();
    used_ = DecodedSize(*msg);
    if (used_ > limit_) {
      FailBudget();
    } else if (ParseDocument(msg)) {
      return fp::Error();
    }
    return MakeError();
  }

 private:
  enum class Failure : uint8_t { kSyntax, kType, kRange, kNesting, kBudget };

  // --- Failures: recorded here, turned into an fp::Error once at the end.

  bool Fail(Failure kind, const char* what, Field field = kUnknown) {
    failure_ = kind;
    fail_what_ = what;
    fail_field_ = field;
    fail_at_ = p_;
    return false;
  }
  bool FailSyntax(const char* what) { return Fail(Failure::kSyntax, what); }
  // A value of the wrong kind for field; when what is there is no JSON
  // value at all, that is the more useful report.
  bool FailType(Field field, const char* what) {
    if (!IsValueStart(Peek())) return FailSyntax("expected a value");
    return Fail(Failure::kType, what, field);
  }
  bool FailBudget() { return Fail(Failure::kBudget, nullptr); }

  fp::Error MakeError() const {
    std::string m;
    const bool invalid =
        failure_ == Failure::kSyntax || failure_ == Failure::kNesting;
    m = invalid ? "invalid JSON at byte " : "cannot decode JSON at byte ";
    char digits[24];
    const auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits,
                      static_cast<unsigned long long>(fail_at_ - begin_));
    m.append(digits, end);
    m += ": ";
    if (fail_field_ != kUnknown) {
      m += kKeys[fail_field_];
      m += ' ';
    }
    switch (failure_) {
      case Failure::kNesting:
        m += "arrays and objects nest more than ";
        m += std::to_string(kMaxNesting);
        m += " deep";
        break;
      case Failure::kBudget:
        m += "the decoded message exceeds the decoding budget of ";
        m += std::to_string(limit_);
        m += " bytes";
        break;
      default:
        m += fail_what_;
        break;
    }
    return fp::Error::New(std::move(m));
  }

  // --- Budget: used_ is DecodedSize of the message as decoded so far.

  bool Charge(size_t new_bytes, size_t old_bytes) {
    used_ = used_ - old_bytes + new_bytes;
    return used_ <= limit_ || FailBudget();
  }

  bool AddEntry(std::vector<VRSAircraft>* list) {
    if (!Charge(sizeof(VRSAircraft), 0)) return false;
    list->emplace_back();
    return true;
  }

  void Truncate(std::vector<VRSAircraft>* list, size_t n) {
    if (n >= list->size()) return;
    for (size_t i = n; i < list->size(); ++i) used_ -= EntrySize((*list)[i]);
    list->erase(list->begin() + static_cast<std::ptrdiff_t>(n), list->end());
  }

  // Guesses the list's length from the bytes of its first entry, so that a
  // typical line allocates its list once, never reserving far beyond what
  // the budget allows.
  void ReserveByGuess(std::vector<VRSAircraft>* list, size_t first_bytes) {
    const size_t per_entry = first_bytes + 1;  // with its comma
    size_t n = static_cast<size_t>(end_ - p_) / per_entry + 1;
    n = std::min(n, kMaxReserveGuess);
    n = std::min(n, (limit_ - used_) / sizeof(VRSAircraft) + list->size());
    if (n > list->capacity()) list->reserve(n);
  }

  // --- Scanning.

  char Peek() const { return p_ != end_ ? *p_ : '\0'; }

  void SkipSpace() {
    while (p_ != end_ && IsJsonSpace(*p_)) ++p_;
  }

  // The first byte at or after q that is '"', '\\' or a control character,
  // or (with kStopAtHigh) at least 0x80; end_ if there is none.
  template <bool kStopAtHigh>
  const char* Scan(const char* q) const {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end_ - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      __m128i special =
          _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
      if constexpr (kStopAtHigh) {
        // Signed: bytes below 0x20 and from 0x80 up are both "less".
        special = _mm_or_si128(special, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
      } else {
        const __m128i max_control = _mm_set1_epi8(0x1F);
        special = _mm_or_si128(special,
                               _mm_cmpeq_epi8(_mm_min_epu8(v, max_control), v));
      }
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
      if (mask != 0) return q + std::countr_zero(mask);
      q += 16;
    }
#endif
    for (; q != end_; ++q) {
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"' || c == '\\' || c < 0x20 || (kStopAtHigh && c >= 0x80)) {
        break;
      }
    }
    return q;
  }

  template <size_t N>
  bool Literal(const char (&lit)[N]) {
    constexpr size_t n = N - 1;
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, lit, n) != 0) {
      return FailSyntax("invalid literal");
    }
    p_ += n;
    return true;
  }

  bool ExpectColon() {
    SkipSpace();
    if (Peek() != ':') return FailSyntax("expected ':' after a key");
    ++p_;
    SkipSpace();
    return true;
  }

  // --- Strings.

  // With p_ at a backslash: decodes one escape, a surrogate pair taking two.
  bool Escape(char32_t* cp) {
    if (end_ - p_ < 2) return FailSyntax("unterminated string");
    switch (p_[1]) {
      case '"':
        *cp = '"';
        break;
      case '\\':
        *cp = '\\';
        break;
      case '/':
        *cp = '/';
        break;
      case 'b':
        *cp = '\b';
        break;
      case 'f':
        *cp = '\f';
        break;
      case 'n':
        *cp = '\n';
        break;
      case 'r':
        *cp = '\r';
        break;
      case 't':
        *cp = '\t';
        break;
      case 'u': {
        const int unit = end_ - p_ >= 6 ? Hex4(p_ + 2) : -1;
        if (unit < 0) return FailSyntax("invalid \\u escape");
        p_ += 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            const int low = Hex4(p_ + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              *cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                    (static_cast<char32_t>(low) - 0xDC00);
              p_ += 6;
              return true;
            }
          }
          *cp = fp::utf8::kReplacement;  // unpaired; what follows stands
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          *cp = fp::utf8::kReplacement;
        } else {
          *cp = static_cast<char32_t>(unit);
        }
        return true;
      }
      default:
        return FailSyntax("invalid escape");
    }
    p_ += 2;
    return true;
  }

  // With p_ inside a string: decodes the rest of it into sink, up to and
  // including the closing quote.
  template <typename Sink>
  bool DecodeStringBody(Sink* sink) {
    for (;;) {
      const char* q = Scan<true>(p_);
      if (q != p_) sink->Ascii(p_, static_cast<size_t>(q - p_));
      p_ = q;
      if (p_ == end_) return FailSyntax("unterminated string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        char32_t cp;
        if (!Escape(&cp)) return false;
        sink->CodePoint(cp);
        continue;
      }
      if (c < 0x20) return FailSyntax("control character in a string");
      const fp::utf8::Rune r = fp::utf8::Decode(
          std::string_view(p_, static_cast<size_t>(end_ - p_)));
      if (r.valid) {
        sink->Utf8(r.cp, p_, static_cast<size_t>(r.len));
      } else {
        sink->CodePoint(fp::utf8::kReplacement);
      }
      p_ += r.len;
    }
  }

  // With p_ just after an opening quote: validates the string and passes
  // over it. Bytes from 0x80 up need no look: any of them is taken (an
  // invalid one would only be replaced).
  bool SkipString() {
    for (;;) {
      p_ = Scan<false>(p_);
      if (p_ == end_) return FailSyntax("unterminated string");
      const char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return FailSyntax("control character in a string");
      if (end_ - p_ < 2) return FailSyntax("unterminated string");
      switch (p_[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p_ += 2;
          break;
        case 'u':
          if (end_ - p_ < 6 || Hex4(p_ + 2) < 0) {
            return FailSyntax("invalid \\u escape");
          }
          p_ += 6;
          break;
        default:
          return FailSyntax("invalid escape");
      }
    }
  }

  // With p_ at the opening quote of a key: passes over the key and says
  // which field it selects.
  bool ParseKey(Field* field) {
    const char* s = p_ + 1;
#if defined(__SSE2__)
    // Fast path: a short key of plain ASCII, the common case.
    if (end_ - s >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                       _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
      if (mask != 0) {
        const auto n = static_cast<size_t>(std::countr_zero(mask));
        if (s[n] == '"') {
          p_ = s + n + 1;
          if (n > kMaxKeyLen) {
            *field = kUnknown;
          } else {
            const uint64_t bytes = (uint64_t{1} << (8 * n)) - 1;
            *field =
                LookupFolded((LoadWord(s) & bytes) | (kFoldBits & bytes), n);
          }
          return true;
        }
      }
    }
#else
    // Fast path without SIMD: the same, a byte at a time.
    {
      const size_t avail = static_cast<size_t>(end_ - s);
      uint64_t folded = 0;
      for (size_t n = 0; n < avail && n <= kMaxKeyLen; ++n) {
        const auto c = static_cast<unsigned char>(s[n]);
        if (c == '"') {
          p_ = s + n + 1;
          *field = LookupFolded(folded, n);
          return true;
        }
        if (c == '\\' || c < 0x20 || c >= 0x80) break;
        folded |= uint64_t{c | 0x20u} << (8 * n);
      }
    }
#endif
    // Escapes, other characters, long keys and keys near the end.
    p_ = s;
    KeySink sink;
    if (!DecodeStringBody(&sink)) return false;
    *field = sink.field();
    return true;
  }

  // With p_ just after an opening quote: decodes the string into *out,
  // replacing what it held.
  bool ParseStringInto(std::string* out) {
    const size_t old_bytes = out->size();
    const char* s = p_;
    const char* q = s;
    // Fast path: no escapes and valid UTF-8, so the text is the raw slice.
    for (;;) {
      q = Scan<true>(q);
      if (q == end_) break;
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') {
        const auto n = static_cast<size_t>(q - s);
        if (!Charge(n, old_bytes)) return false;
        out->assign(s, n);
        p_ = q + 1;
        return true;
      }
      if (c < 0x80) break;  // an escape or a control character
      const fp::utf8::Rune r =
          fp::utf8::Decode(std::string_view(q, static_cast<size_t>(end_ - q)));
      if (!r.valid) break;
      q += r.len;
    }
    out->assign(s, static_cast<size_t>(q - s));
    p_ = q;
    TextSink sink{out};
    if (!DecodeStringBody(&sink)) return false;
    return Charge(out->size(), old_bytes);
  }

  // --- Numbers.

  struct Number {
    const char* begin;
    const char* int_end;  // end of the integer part
    bool integral;        // no fraction and no exponent
  };

  // With p_ at '-' or a digit: checks the JSON number grammar (which
  // std::from_chars alone does not: it takes "+1", "inf", "01" and more).
  bool ScanNumber(Number* num) {
    const char* q = p_;
    num->begin = q;
    num->integral = true;
    if (*q == '-') ++q;
    if (q == end_ || !IsDigit(*q)) {
      p_ = q;
      return FailSyntax("expected a digit");
    }
    if (*q == '0') {
      ++q;
    } else {
      while (q != end_ && IsDigit(*q)) ++q;
    }
    num->int_end = q;
    if (q != end_ && *q == '.') {
      ++q;
      if (q == end_ || !IsDigit(*q)) {
        p_ = q;
        return FailSyntax("expected a digit after the decimal point");
      }
      while (q != end_ && IsDigit(*q)) ++q;
      num->integral = false;
    }
    if (q != end_ && (*q == 'e' || *q == 'E')) {
      ++q;
      if (q != end_ && (*q == '+' || *q == '-')) ++q;
      if (q == end_ || !IsDigit(*q)) {
        p_ = q;
        return FailSyntax("expected a digit in the exponent");
      }
      while (q != end_ && IsDigit(*q)) ++q;
      num->integral = false;
    }
    p_ = q;
    return true;
  }

  // Whether a scanned number (ending at p_) has a magnitude of at least 1.
  // A number that std::from_chars finds out of range overflowed if so and
  // underflowed if not, since no magnitude near 1 is out of range.
  bool AtLeastOne(const Number& num) const {
    const char* d = num.begin + (*num.begin == '-');
    int64_t magnitude;  // decimal exponent of the leading nonzero digit
    const char* q = num.int_end;
    if (*d != '0') {
      magnitude = (num.int_end - d) - 1;
    } else {
      if (q == p_ || *q != '.') return false;
      ++q;
      int64_t zeros = 0;
      while (q != p_ && *q == '0') ++q, ++zeros;
      if (q == p_ || !IsDigit(*q)) return false;  // the number is zero
      magnitude = -(zeros + 1);
    }
    while (q != p_ && *q != 'e' && *q != 'E') ++q;
    if (q != p_) {
      ++q;
      const bool negative = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      constexpr int64_t kSaturated = int64_t{1} << 50;
      int64_t exponent = 0;
      for (; q != p_; ++q) {
        exponent = std::min(exponent * 10 + (*q - '0'), kSaturated);
      }
      magnitude += negative ? -exponent : exponent;
    }
    return magnitude >= 0;
  }

  // --- Values of the fields.

  bool ParseText(std::string* out, Field field) {
    const char c = Peek();
    if (c == '"') {
      ++p_;
      return ParseStringInto(out);
    }
    if (c == 'n') return Literal("null");
    return FailType(field, "takes only a string or null");
  }

  bool ParseFloat(double* out, Field field) {
    const char c = Peek();
    if (c == '-' || IsDigit(c)) {
      Number num;
      if (!ScanNumber(&num)) return false;
      double v;
      const auto [ptr, ec] = std::from_chars(num.begin, p_, v);
      if (ec == std::errc() && ptr == p_) {
        *out = v;
        return true;
      }
      if (ec == std::errc::result_out_of_range && !AtLeastOne(num)) {
        *out = *num.begin == '-' ? -0.0 : 0.0;
        return true;
      }
      p_ = num.begin;
      return Fail(Failure::kRange,
                  "takes only numbers within the range of a "
                  "64-bit float",
                  field);
    }
    if (c == 'n') return Literal("null");
    return FailType(field, "takes only a number or null");
  }

  bool ParseInt(int64_t* out, Field field) {
    const char c = Peek();
    if (c == '-' || IsDigit(c)) {
      Number num;
      if (!ScanNumber(&num)) return false;
      if (!num.integral) {
        p_ = num.begin;
        return Fail(Failure::kType,
                    "takes only whole numbers, without fraction or exponent",
                    field);
      }
      const bool negative = *num.begin == '-';
      const char* d = num.begin + negative;
      constexpr uint64_t kMaxPositive = uint64_t{1} << 63;  // less 1
      uint64_t v = 0;
      bool fits = num.int_end - d <= 19;  // 19 digits cannot wrap a uint64
      if (fits) {
        for (; d != num.int_end; ++d)
          v = v * 10 + static_cast<unsigned>(*d - '0');
        fits = negative ? v <= kMaxPositive : v < kMaxPositive;
      }
      if (!fits) {
        p_ = num.begin;
        return Fail(Failure::kRange,
                    "takes only numbers within the signed 64-bit range", field);
      }
      *out = static_cast<int64_t>(negative ? 0 - v : v);
      return true;
    }
    if (c == 'n') return Literal("null");
    return FailType(field, "takes only a whole number or null");
  }

  bool ParseFlag(bool* out, Field field) {
    switch (Peek()) {
      case 't':
        if (!Literal("true")) return false;
        *out = true;
        return true;
      case 'f':
        if (!Literal("false")) return false;
        *out = false;
        return true;
      case 'n':
        return Literal("null");
      default:
        return FailType(field, "takes only true, false or null");
    }
  }

  // --- Skipping: any value, validated in full, nested without recursion.

  void SetKind(int depth, bool is_object) {
    const auto word = static_cast<size_t>(depth) / 64;
    // Words are cleared on first use, so no bit is read before it is set.
    while (kinds_words_ <= word) kinds_[kinds_words_++] = 0;
    const uint64_t bit = uint64_t{1} << (depth % 64);
    kinds_[word] = is_object ? kinds_[word] | bit : kinds_[word] & ~bit;
  }
  bool IsObject(int depth) const {
    return (kinds_[static_cast<size_t>(depth) / 64] >> (depth % 64)) & 1;
  }

  // A key, its colon and the white space around, inside a skipped object.
  bool SkipMemberHead() {
    if (Peek() != '"') return FailSyntax("expected a string key");
    ++p_;
    return SkipString() && ExpectColon();
  }

  // With p_ at a value inside a container at depth: passes over the value.
  bool SkipValue(const int depth) {
    int d = depth;
    for (;;) {
      // At the start of a value.
      switch (Peek()) {
        case '{':
        case '[': {
          const bool is_object = *p_ == '{';
          if (d == kMaxNesting) return Fail(Failure::kNesting, nullptr);
          SetKind(++d, is_object);
          ++p_;
          SkipSpace();
          if (Peek() == (is_object ? '}' : ']')) {
            ++p_;
            --d;
            break;  // an empty container is a whole value
          }
          if (is_object && !SkipMemberHead()) return false;
          continue;
        }
        case '"':
          ++p_;
          if (!SkipString()) return false;
          break;
        case 't':
          if (!Literal("true")) return false;
          break;
        case 'f':
          if (!Literal("false")) return false;
          break;
        case 'n':
          if (!Literal("null")) return false;
          break;
        default: {
          const char c = Peek();
          if (c != '-' && !IsDigit(c)) return FailSyntax("expected a value");
          Number num;
          if (!ScanNumber(&num)) return false;
          break;
        }
      }
      // After a value: close containers until one goes on with a comma.
      for (;;) {
        if (d == depth) return true;
        SkipSpace();
        const bool is_object = IsObject(d);
        const char c = Peek();
        if (c == ',') {
          ++p_;
          SkipSpace();
          if (is_object && !SkipMemberHead()) return false;
          break;
        }
        if (c != (is_object ? '}' : ']')) {
          return FailSyntax(is_object ? "expected ',' or '}' in an object"
                                      : "expected ',' or ']' in an array");
        }
        ++p_;
        --d;
      }
    }
  }

  // --- The schema: message, aircraft list, aircraft.

  // After a member's value: true with *more set when another member follows
  // (p_ then at its key).
  bool NextMember(bool* more) {
    SkipSpace();
    const char c = Peek();
    if (c == ',') {
      ++p_;
      SkipSpace();
      *more = true;
      return true;
    }
    if (c == '}') {
      ++p_;
      *more = false;
      return true;
    }
    return FailSyntax("expected ',' or '}' in an object");
  }

  // With p_ at '{': the members of one object, each handed with p_ at its
  // value to on_member(field), which decodes or skips it.
  template <typename OnMember>
  bool ParseObject(OnMember on_member) {
    ++p_;
    SkipSpace();
    if (Peek() == '}') {
      ++p_;
      return true;
    }
    for (bool more = true; more;) {
      if (Peek() != '"') return FailSyntax("expected a string key");
      Field field;
      if (!ParseKey(&field) || !ExpectColon() || !on_member(field) ||
          !NextMember(&more)) {
        return false;
      }
    }
    return true;
  }

  bool ParseAircraft(VRSAircraft* a) {
    return ParseObject([this, a](Field field) {
      switch (field) {
        case kIcao:
          return ParseText(&a->Icao, field);
        case kLat:
          return ParseFloat(&a->Lat, field);
        case kLong:
          return ParseFloat(&a->Long, field);
        case kAlt:
          return ParseInt(&a->Alt, field);
        case kGAlt:
          return ParseInt(&a->GAlt, field);
        case kSpd:
          return ParseFloat(&a->Spd, field);
        case kTrak:
          return ParseFloat(&a->Trak, field);
        case kVsi:
          return ParseInt(&a->Vsi, field);
        case kSqk:
          return ParseText(&a->Sqk, field);
        case kCall:
          return ParseText(&a->Call, field);
        case kGnd:
          return ParseFlag(&a->Gnd, field);
        case kTAlt:
          return ParseInt(&a->TAlt, field);
        case kMlat:
          return ParseFlag(&a->Mlat, field);
        case kTisb:
          return ParseFlag(&a->Tisb, field);
        case kSat:
          return ParseFlag(&a->Sat, field);
        case kReg:
          return ParseText(&a->Reg, field);
        case kType:
          return ParseText(&a->Type, field);
        case kMdl:
          return ParseText(&a->Mdl, field);
        case kOp:
          return ParseText(&a->Op, field);
        case kFrom:
          return ParseText(&a->From, field);
        case kTo:
          return ParseText(&a->To, field);
        case kPosTime:
          return ParseInt(&a->PosTime, field);
        case kAcList:
        case kUnknown:
          break;
      }
      return SkipValue(kAircraftDepth);
    });
  }

  // With p_ at '[': decodes the array over the entries already in *list.
  bool ParseAcList(std::vector<VRSAircraft>* list) {
    ++p_;
    SkipSpace();
    size_t i = 0;
    if (Peek() != ']') {
      for (;;) {
        const char c = Peek();
        if (c == '{') {
          if (i == list->size() && !AddEntry(list)) return false;
          const char* start = p_;
          if (!ParseAircraft(&(*list)[i])) return false;
          if (i == 0) ReserveByGuess(list, static_cast<size_t>(p_ - start));
        } else if (c == 'n') {
          if (!Literal("null")) return false;
          if (i == list->size() && !AddEntry(list)) return false;
        } else {
          return FailType(kAcList, "takes only objects or null as elements");
        }
        ++i;
        SkipSpace();
        if (Peek() == ']') break;
        if (Peek() != ',') return FailSyntax("expected ',' or ']' in an array");
        ++p_;
        SkipSpace();
      }
    }
    ++p_;
    Truncate(list, i);
    return true;
  }

  bool ParseMessage(VRSMessage* msg) {
    return ParseObject([this, msg](Field field) {
      if (field != kAcList) return SkipValue(kMessageDepth);
      switch (Peek()) {
        case '[':
          return ParseAcList(&msg->AcList);
        case 'n':
          if (!Literal("null")) return false;
          Truncate(&msg->AcList, 0);
          return true;
        default:
          return FailType(kAcList, "takes only an array or null");
      }
    });
  }

  bool ParseDocument(VRSMessage* msg) {
    SkipSpace();
    switch (Peek()) {
      case '{':
        if (!ParseMessage(msg)) return false;
        break;
      case 'n':
        if (!Literal("null")) return false;
        break;
      default:
        if (!IsValueStart(Peek())) return FailSyntax("expected a value");
        return Fail(Failure::kType, "the document must be an object or null");
    }
    SkipSpace();
    return p_ == end_ || FailSyntax("unexpected text after the value");
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  const size_t limit_;
  size_t used_ = 0;

  Failure failure_ = Failure::kSyntax;
  const char* fail_what_ = "";
  Field fail_field_ = kUnknown;
  const char* fail_at_ = nullptr;

  // The kinds of the containers being skipped, one bit per depth (set for
  // an object); only the first kinds_words_ words have been written.
  uint64_t kinds_[kMaxNesting / 64 + 1];
  size_t kinds_words_ = 0;
};

}  // namespace

fp::Error DecodeMessage(std::string_view text, VRSMessage* msg) {
  return DecodeMessage(text, msg, DecodeLimits());
}

fp::Error DecodeMessage(std::string_view text, VRSMessage* msg,
                        const DecodeLimits& limits) {
  Decoder decoder(text, limits.max_decoded_bytes);
  return decoder.Decode(msg);
}

size_t DecodedSize(const VRSMessage& msg) {
  size_t n = sizeof(VRSMessage);
  for (const VRSAircraft& a : msg.AcList) n += EntrySize(a);
  return n;
}

}  // namespace vrs

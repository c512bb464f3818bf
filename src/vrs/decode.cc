#include "feedprobe/vrs/decode.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "src/text/utf8.h"
#include "src/vrs/keys.h"
#include "src/vrs/simd.h"

namespace feedprobe::vrs {
namespace {

using namespace keys;  // NOLINT(google-build-using-namespace)

// Aircraft keys at the top level and "acList" inside an aircraft select
// nothing: each parser looks only at its own fields.

// Key matching folds both sides and compares once. That covers the exact
// match too: no two keys fold to the same text, so a key that matches one
// exactly matches no other under folding. Every key is at most 7 ASCII
// letters, and the only characters whose simple case folding is an ASCII
// letter are the ASCII letters themselves, U+212A KELVIN SIGN (k) and U+017F
// LATIN SMALL LETTER LONG S (s). A folded key is therefore its bytes with bit
// 0x20 set, packed into one 64-bit word (byte i in bits 8i to 8i+7). Setting
// 0x20 on a byte that is no letter never yields a letter, so no other text
// folds onto a key.
constexpr bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A perfect hash of the folded keys into 32 slots.
constexpr uint64_t kHashMul = 0xace57fd44748f73f;
constexpr int kHashBits = 5;
constexpr unsigned Slot(uint64_t w) {
  return static_cast<unsigned>((w * kHashMul) >> (64 - kHashBits));
}

// A folded key with its length in the top byte, which no key reaches.
constexpr uint64_t Tagged(uint64_t folded, size_t len) {
  return folded | uint64_t{len} << 56;
}

struct KeySlot {
  uint64_t tagged = 0;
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
    slot = {Tagged(FoldedWord(key), key.size()), static_cast<Field>(f)};
  }
  return t;
}

constexpr KeyTable kKeyTable = BuildKeyTable();
static_assert(kKeyTable.valid, "keys must be short letters, hashed apart");

// The field of a folded key of len (at most kMaxKeyLen) code points.
inline Field LookupFolded(uint64_t folded, size_t len) {
  const KeySlot& slot = kKeyTable.slots[Slot(folded)];
  return slot.tagged == Tagged(folded, len) ? slot.field : kUnknown;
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
  void CodePoint(char32_t cp) { feedprobe::utf8::Append(out, cp); }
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

// Powers of ten that a uint64 holds.
constexpr uint64_t kPowersOfTen[] = {1,
                                     10,
                                     100,
                                     1000,
                                     10000,
                                     100000,
                                     1000000,
                                     10000000,
                                     100000000,
                                     1000000000,
                                     10000000000,
                                     100000000000,
                                     1000000000000,
                                     10000000000000,
                                     100000000000000,
                                     1000000000000000};

// Whether double arithmetic rounds each operation to a double, so that one
// operation on exact operands gives the correctly rounded result.
constexpr bool kExactDoubleArithmetic = FLT_EVAL_METHOD == 0;

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// What a whole member sets: nothing (a member no field takes, or null), or
// a flag, integer or float field to the value in KeyGuess::value.
enum class Effect : uint8_t { kNothing, kFlag, kInt, kFloat };

// A guessed member (see Decoder::MatchGuess): its head (what precedes the
// key, the key, the colon) and, while the member keeps one scalar value,
// the whole member and what it sets. Left uninitialised until it is
// written: a table costs nothing to set up for one line.
struct KeyGuess {
  char bytes[kSimdBlock];
  unsigned mask;        // the low len bits
  unsigned whole_mask;  // the low whole_len + 1 bits, or 0: no whole member
  uint8_t len;          // bytes of the head
  uint8_t whole_len;    // bytes of the head and the value
  Field field;
  Effect sets;
  uint64_t value;  // the bits of the bool, int64_t or double
};

// The guesses for the members of one kind of object, by position; only the
// first `valid` have been written.
template <size_t N>
struct KeyGuesses {
  static constexpr size_t kSize = N;
  KeyGuess at[N];
  size_t valid = 0;
};

// What a decoder learns from a line: the member heads of the message and
// of its aircraft.
struct Guesses {
  KeyGuesses<16> message;
  KeyGuesses<64> aircraft;
};

// The decoder state for one document. The parse functions take the position
// of what they parse and return the position after it, or nullptr once a
// failure is recorded; keeping the position in a local (not a member) lets
// it live in a register on the hot paths.
class Decoder {
 public:
  // guesses: what earlier lines taught, updated with what this one does.
  Decoder(std::string_view text, size_t limit, Guesses* guesses)
      : begin_(text.data()),
        end_(text.data() + text.size()),
        limit_(limit),
        guesses_(guesses) {}

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  feedprobe::Error Decode(VRSMessage* msg) {
    // What *msg held stays as storage: its entries are reset as the list
    // takes them (their texts keep their capacity), and those left over are
    // dropped at the end.
    live_ = 0;
    used_ = sizeof(VRSMessage);
    if (used_ > limit_) {
      FailBudget(begin_);
      return MakeError();
    }
    if (ParseDocument(begin_, msg) == nullptr) return MakeError();
    std::vector<VRSAircraft>& list = msg->AcList;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(live_), list.end());
    return feedprobe::Error();
  }

 private:
  enum class Failure : uint8_t { kSyntax, kType, kRange, kNesting, kBudget };

  // --- Failures: recorded here, turned into an feedprobe::Error once at the
  // end.

  [[gnu::cold, gnu::noinline]] const char* Fail(const char* at, Failure kind,
                                                const char* what,
                                                Field field = kUnknown) {
    failure_ = kind;
    fail_what_ = what;
    fail_field_ = field;
    fail_at_ = at;
    return nullptr;
  }
  const char* FailSyntax(const char* at, const char* what) {
    return Fail(at, Failure::kSyntax, what);
  }
  // A value of the wrong kind for field; when what is there is no JSON
  // value at all, that is the more useful report.
  [[gnu::cold, gnu::noinline]] const char* FailType(const char* at, Field field,
                                                    const char* what) {
    if (!IsValueStart(At(at))) return FailSyntax(at, "expected a value");
    return Fail(at, Failure::kType, what, field);
  }
  const char* FailBudget(const char* at) {
    return Fail(at, Failure::kBudget, "");
  }

  feedprobe::Error MakeError() const {
    const bool invalid =
        failure_ == Failure::kSyntax || failure_ == Failure::kNesting;
    std::string m =
        invalid ? "invalid JSON at byte " : "cannot decode JSON at byte ";
    m += std::to_string(fail_at_ - begin_);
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
    return feedprobe::Error::New(std::move(m));
  }

  // --- Budget: used_ is DecodedSize of the message as decoded so far.

  bool Charge(size_t new_bytes, size_t old_bytes) {
    used_ = used_ - old_bytes + new_bytes;
    return used_ <= limit_;
  }

  // Cuts the list to its first n entries; the others become storage again.
  void Truncate(std::vector<VRSAircraft>* list, size_t n) {
    for (size_t i = n; i < live_; ++i) used_ -= EntrySize((*list)[i]);
    live_ = std::min(live_, n);
  }

  // Appends an entry with every field at its zero value: storage left in
  // the list if there is any, else a new one.
  bool TakeEntry(std::vector<VRSAircraft>* list) {
    if (!Charge(sizeof(VRSAircraft), 0)) return false;
    if (live_ < list->size()) {
      Reset(&(*list)[live_]);
    } else {
      list->emplace_back();
    }
    ++live_;
    return true;
  }

  static void Reset(VRSAircraft* a) {
    for (std::string* s : {&a->Icao, &a->Sqk, &a->Call, &a->Reg, &a->Type,
                           &a->Mdl, &a->Op, &a->From, &a->To}) {
      s->clear();
    }
    a->Lat = a->Long = a->Spd = a->Trak = 0;
    a->Alt = a->GAlt = a->Vsi = a->TAlt = a->PosTime = 0;
    a->Gnd = a->Mlat = a->Tisb = a->Sat = false;
  }

  // Guesses the list's length from the bytes of its first entry, so that a
  // typical line allocates its list once, never reserving far beyond what
  // the budget allows.
  void ReserveByGuess(std::vector<VRSAircraft>* list, const char* p,
                      size_t first_bytes) {
    const size_t per_entry = first_bytes + 1;  // with its comma
    size_t n = live_ + static_cast<size_t>(end_ - p) / per_entry;
    n += n / 8 + 1;  // entries vary in length
    n = std::min(n, kMaxReserveGuess);
    n = std::min(n, (limit_ - used_) / sizeof(VRSAircraft) + live_);
    if (n > list->capacity()) list->reserve(n);
  }

  // --- Scanning.

  char At(const char* p) const { return p != end_ ? *p : '\0'; }

  // Past JSON white space; a byte above ' ' ends it at once.
  [[gnu::always_inline]] const char* SkipSpace(const char* p) const {
    while (p != end_ && static_cast<unsigned char>(*p) <= ' ' &&
           IsJsonSpace(*p)) {
      ++p;
    }
    return p;
  }

  // The first byte at or after q that is '"', '\\' or a control character,
  // or (with kStopAtHigh) at least 0x80; end_ if there is none.
  template <bool kStopAtHigh>
  const char* Scan(const char* q) const {
    while (end_ - q >= kSimdBlock) {
      const uint32_t mask =
          kStopAtHigh ? Simd::SpecialOrHighMask(q) : Simd::SpecialMask(q);
      if (mask != 0) return q + std::countr_zero(mask);
      q += kSimdBlock;
    }
    for (; q != end_; ++q) {
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"' || c == '\\' || c < 0x20 || (kStopAtHigh && c >= 0x80)) {
        break;
      }
    }
    return q;
  }

  // The first byte at or after q that is no digit, or end_.
  const char* SkipDigits(const char* q) const {
    while (end_ - q >= kSimdBlock) {
      const uint32_t other = ~Simd::DigitMask(q) & 0xFFFF;
      if (other != 0) return q + std::countr_zero(other);
      q += kSimdBlock;
    }
    while (q != end_ && IsDigit(*q)) ++q;
    return q;
  }

  // With p at the first letter of a literal: past "true", "false" or
  // "null" (lit), compared four bytes at once.
  template <size_t N>
  const char* Literal(const char* p, const char (&lit)[N]) {
    static_assert(N == 5 || N == 6);
    constexpr size_t n = N - 1;
    if (static_cast<size_t>(end_ - p) < n) {
      return FailSyntax(p, "invalid literal");
    }
    uint32_t have, want;
    std::memcpy(&have, p + n - 4, 4);
    std::memcpy(&want, lit + n - 4, 4);
    if (have != want || (n == 5 && *p != 'f')) {
      return FailSyntax(p, "invalid literal");
    }
    return p + n;
  }

  // With p after a key: past the colon and the white space after it.
  [[gnu::always_inline]] const char* ExpectColon(const char* p) {
    if (p == end_ || *p != ':') [[unlikely]] {
      p = SkipSpace(p);
      if (p == end_ || *p != ':') {
        return FailSyntax(p, "expected ':' after a key");
      }
    }
    return SkipSpace(p + 1);
  }

  // --- Strings.

  // With p at a backslash: decodes one escape, a surrogate pair taking two.
  const char* Escape(const char* p, char32_t* cp) {
    if (end_ - p < 2) return FailSyntax(p, "unterminated string");
    switch (p[1]) {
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
        const int unit = end_ - p >= 6 ? Hex4(p + 2) : -1;
        if (unit < 0) return FailSyntax(p, "invalid \\u escape");
        p += 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (end_ - p >= 6 && p[0] == '\\' && p[1] == 'u') {
            const int low = Hex4(p + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              *cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                    (static_cast<char32_t>(low) - 0xDC00);
              return p + 6;
            }
          }
          *cp = feedprobe::utf8::kReplacement;  // unpaired; what follows stands
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          *cp = feedprobe::utf8::kReplacement;
        } else {
          *cp = static_cast<char32_t>(unit);
        }
        return p;
      }
      default:
        return FailSyntax(p, "invalid escape");
    }
    return p + 2;
  }

  // With p inside a string: decodes the rest of it into sink, up to and
  // including the closing quote.
  template <typename Sink>
  const char* DecodeStringBody(const char* p, Sink* sink) {
    for (;;) {
      const char* q = Scan<true>(p);
      if (q != p) sink->Ascii(p, static_cast<size_t>(q - p));
      p = q;
      if (p == end_) return FailSyntax(p, "unterminated string");
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') return p + 1;
      if (c == '\\') {
        char32_t cp = 0;  // set by Escape on success; GCC 12 -O3 cannot tell
        p = Escape(p, &cp);
        if (p == nullptr) return nullptr;
        sink->CodePoint(cp);
        continue;
      }
      if (c < 0x20) return FailSyntax(p, "control character in a string");
      const feedprobe::utf8::Rune r = feedprobe::utf8::Decode(
          std::string_view(p, static_cast<size_t>(end_ - p)));
      if (r.valid) {
        sink->Utf8(r.cp, p, static_cast<size_t>(r.len));
      } else {
        sink->CodePoint(feedprobe::utf8::kReplacement);
      }
      p += r.len;
    }
  }

  // With p just after an opening quote: validates the string and passes
  // over it. Bytes from 0x80 up need no look: any of them is taken (an
  // invalid one would only be replaced).
  [[gnu::always_inline]] const char* SkipString(const char* p) {
    p = Scan<false>(p);
    if (p != end_ && *p == '"') return p + 1;
    return SkipStringRest(p);
  }

  // With p at a special byte inside a string: the rest of SkipString.
  [[gnu::noinline]] const char* SkipStringRest(const char* p) {
    for (;; p = Scan<false>(p)) {
      if (p == end_) return FailSyntax(p, "unterminated string");
      const char c = *p;
      if (c == '"') return p + 1;
      if (c != '\\') return FailSyntax(p, "control character in a string");
      if (end_ - p < 2) return FailSyntax(p, "unterminated string");
      switch (p[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p += 2;
          break;
        case 'u':
          if (end_ - p < 6 || Hex4(p + 2) < 0) {
            return FailSyntax(p, "invalid \\u escape");
          }
          p += 6;
          break;
        default:
          return FailSyntax(p, "invalid escape");
      }
    }
  }

  struct Key {
    const char* value;  // after the colon and white space; nullptr on failure
    Field field;
  };

  // With p at the opening quote of a key: passes over the key and the colon
  // after it, and says which field the key selects.
  [[gnu::always_inline]] Key ParseKey(const char* p) {
    const char* s = p + 1;
    // Fast path: a short key of plain ASCII, the common case.
    if (end_ - s >= kSimdBlock) {
      const uint32_t mask = Simd::SpecialOrHighMask(s);
      // At most 16: the bit past the block stops the count.
      const auto n = static_cast<size_t>(std::countr_zero(mask | 0x10000u));
      if (n < 16 && s[n] == '"') {
        constexpr uint64_t kFoldBits = 0x2020202020202020;
        const uint64_t bytes = (uint64_t{1} << (8 * (n & 7))) - 1;
        const Field field =
            n <= kMaxKeyLen
                ? LookupFolded((LoadWord(s) & bytes) | (kFoldBits & bytes), n)
                : kUnknown;
        // At least two bytes follow the quote within the 16 loaded.
        const char* q = s + n + 1;
        if (n < 14 && *q == ':' && static_cast<unsigned char>(q[1]) > ' ') {
          return {q + 1, field};
        }
        return {ExpectColon(q), field};
      }
    }
    return ParseKeySlow(s);
  }

  // With s just after the opening quote of a key: escapes, other
  // characters, long keys and keys near the end.
  [[gnu::noinline]] Key ParseKeySlow(const char* s) {
    KeySink sink;
    const char* end = DecodeStringBody(s, &sink);
    return {end == nullptr ? nullptr : ExpectColon(end), sink.field()};
  }

  // With p just after an opening quote: decodes the string into *out,
  // replacing what it held.
  const char* ParseStringInto(const char* p, std::string* out) {
    // Fast path: plain ASCII up to the closing quote.
    const char* q = Scan<true>(p);
    if (q != end_ && *q == '"') return AssignRaw(p, q, out);
    return ParseStringRest(p, q, out);
  }

  // The text [p, q), which needs no decoding, into *out; q is at the
  // closing quote.
  const char* AssignRaw(const char* p, const char* q, std::string* out) {
    const auto n = static_cast<size_t>(q - p);
    if (!Charge(n, out->size())) return FailBudget(p);
    // Not assign(): its general path, which allows for text that overlaps
    // the string, costs more than the copy of a short text.
    out->clear();
    out->append(p, n);
    return q + 1;
  }

  // The rest of ParseStringInto, with q at the first special byte after p.
  [[gnu::noinline]] const char* ParseStringRest(const char* p, const char* q,
                                                std::string* out) {
    // Still raw while the bytes are valid UTF-8 and hold no escapes.
    while (q != end_) {
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') return AssignRaw(p, q, out);
      if (c < 0x80) break;  // an escape or a control character
      const feedprobe::utf8::Rune r = feedprobe::utf8::Decode(
          std::string_view(q, static_cast<size_t>(end_ - q)));
      if (!r.valid) break;
      q = Scan<true>(q + r.len);
    }
    const size_t old_bytes = out->size();
    out->assign(p, static_cast<size_t>(q - p));
    TextSink sink{out};
    const char* end = DecodeStringBody(q, &sink);
    if (end == nullptr) return nullptr;
    if (!Charge(out->size(), old_bytes)) return FailBudget(p);
    return end;
  }

  // --- Numbers.

  struct Number {
    const char* begin;
    const char* int_end;     // the integer part is [begin + sign, int_end)
    const char* frac_end;    // the fraction, if any, is (int_end, frac_end)
    const char* exp_digits;  // the exponent's digits, or nullptr
    const char* end;
  };

  // With p at '-' or a digit: checks the JSON number grammar (which
  // std::from_chars alone does not: it takes "+1", "inf", "01" and more).
  [[gnu::always_inline]] const char* ScanNumber(const char* p, Number* num) {
    num->begin = p;
    const char* q = p + (*p == '-');
    if (q == end_ || !IsDigit(*q)) return FailSyntax(q, "expected a digit");
    q = *q == '0' ? q + 1 : SkipDigits(q + 1);
    num->int_end = q;
    if (q != end_ && *q == '.') {
      ++q;
      if (q == end_ || !IsDigit(*q)) {
        return FailSyntax(q, "expected a digit after the decimal point");
      }
      q = SkipDigits(q + 1);
    }
    num->frac_end = q;
    num->exp_digits = nullptr;
    if (q != end_ && (*q == 'e' || *q == 'E')) [[unlikely]] {
      ++q;
      if (q != end_ && (*q == '+' || *q == '-')) ++q;
      if (q == end_ || !IsDigit(*q)) {
        return FailSyntax(q, "expected a digit in the exponent");
      }
      num->exp_digits = q;
      q = SkipDigits(q + 1);
    }
    num->end = q;
    return q;
  }

  // --- Plain numbers: the fast paths of ParseFloat and ParseInt.
  //
  // A plain number, -?(0|[1-9][0-9]*)(\.[0-9]+)? with no exponent and few
  // digits, is found with one 16-byte load and converted without a second
  // look at its bytes. Each returns the position after the number, or
  // nullptr to leave it to the general path (which also reports errors).
  // At least kPlainRoom bytes must be left from p.
  static constexpr ptrdiff_t kPlainRoom = 32;

  // The value of the n (1 to 8) digits at s; 8 bytes are read.
  static uint64_t SmallDigits(const char* s, unsigned n) {
    // The bytes past the digits are shifted out; a borrow of the
    // subtraction only runs upwards, into them.
    uint64_t w = (LoadWord(s) - 0x3030303030303030) << (8 * (8 - n));
    w = (w * 10) + (w >> 8);
    return (((w & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
            (((w >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
           32;
  }

  // The value of the n (1 to 16) digits at s; 16 bytes are read.
  static uint64_t SixteenOrFewer(const char* s, unsigned n) {
    if (n <= 8) return SmallDigits(s, n);
    return SmallDigits(s, n - 8) * 100000000 + SmallDigits(s + n - 8, 8);
  }

  const char* PlainFloat(const char* p, double* out) const {
    if constexpr (!kExactDoubleArithmetic) return nullptr;
    const unsigned sign = *p == '-';
    const char* d = p + sign;
    const uint32_t digits = Simd::DigitMask(d);
    const auto int_digits = static_cast<unsigned>(std::countr_zero(~digits));
    if (int_digits == 0 || int_digits > 8 || (*d == '0' && int_digits > 1)) {
      return nullptr;
    }
    const char* end = d + int_digits;
    double v;
    if (*end == '.') {
      const auto frac_digits = static_cast<unsigned>(
          std::countr_zero(~(digits >> (int_digits + 1))));
      // At most 15 digits in all, so that the mantissa is exact, and the
      // number ends within the 16 bytes looked at.
      if (frac_digits == 0 || int_digits + frac_digits > 14) return nullptr;
      end += 1 + frac_digits;
      const uint64_t m =
          SmallDigits(d, int_digits) * kPowersOfTen[frac_digits] +
          SixteenOrFewer(d + int_digits + 1, frac_digits);
      // Both operands exact: the one rounding is the correct one.
      v = static_cast<double>(m) / kExactPowersOfTen[frac_digits];
    } else {
      v = static_cast<double>(SmallDigits(d, int_digits));
    }
    if ((*end | 0x20) == 'e') return nullptr;
    *out = sign != 0 ? -v : v;
    return end;
  }

  const char* PlainInt(const char* p, int64_t* out) const {
    const unsigned sign = *p == '-';
    const char* d = p + sign;
    const auto n = static_cast<unsigned>(std::countr_zero(~Simd::DigitMask(d)));
    // At most 15 digits: within the 16 bytes looked at, and in range.
    if (n == 0 || n > 15 || (*d == '0' && n > 1)) return nullptr;
    const char* end = d + n;
    if (*end == '.' || (*end | 0x20) == 'e') return nullptr;
    const uint64_t v = SixteenOrFewer(d, n);
    *out = static_cast<int64_t>(sign != 0 ? 0 - v : v);
    return end;
  }

  static bool Integral(const Number& num) {
    return num.frac_end == num.int_end && num.exp_digits == nullptr;
  }

  // The value of the n digits at d, for n up to 19 (no uint64 wraps).
  uint64_t Digits(const char* d, size_t n) const {
    uint64_t v = 0;
    // Eight at a time: each step turns eight ASCII digits into their value
    // with three multiplications, the first digit in the lowest byte.
    auto eight = [](uint64_t w) {
      w -= 0x3030303030303030;
      w = (w * 10) + (w >> 8);
      return (((w & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
              (((w >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
             32;
    };
    while (n >= 8) {
      v = v * 100000000 + eight(LoadWord(d));
      d += 8;
      n -= 8;
    }
    if (n == 0) return v;
    if (end_ - d >= 8) {
      // The last n digits and what follows them; shifting the word up
      // drops the bytes past the digits (a borrow of the subtraction only
      // runs upwards, into them) and makes the missing digits leading
      // zeros.
      static constexpr uint64_t kPowersOfTen[] = {
          1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
      const uint64_t w = (LoadWord(d) - 0x3030303030303030) << (8 * (8 - n));
      return v * kPowersOfTen[n] + eight(w + 0x3030303030303030);
    }
    for (; n != 0; --n, ++d) v = v * 10 + static_cast<unsigned>(*d - '0');
    return v;
  }

  // The exponent of a scanned number, saturated far beyond any double.
  static int64_t Exponent(const Number& num) {
    if (num.exp_digits == nullptr) return 0;
    constexpr int64_t kSaturated = int64_t{1} << 50;
    int64_t e = 0;
    for (const char* q = num.exp_digits; q != num.end; ++q) {
      e = std::min(e * 10 + (*q - '0'), kSaturated);
    }
    return num.exp_digits[-1] == '-' ? -e : e;
  }

  // Whether a scanned number has a magnitude of at least 1. A number that
  // std::from_chars finds out of range overflowed if so and underflowed if
  // not, since no magnitude near 1 is out of range.
  static bool AtLeastOne(const Number& num) {
    const char* d = num.begin + (*num.begin == '-');
    int64_t magnitude;  // decimal exponent of the leading nonzero digit
    if (*d != '0') {
      magnitude = (num.int_end - d) - 1;
    } else {
      const char* q = num.int_end + 1;  // the fraction, if any
      while (q < num.frac_end && *q == '0') ++q;
      if (q >= num.frac_end) return false;  // the number is zero
      magnitude = -(q - num.int_end);
    }
    return magnitude + Exponent(num) >= 0;
  }

  // The double nearest to a scanned number, with correct rounding. Short
  // numbers with small exponents, the common case, take the exact fast
  // path: both operands are exact, so the one rounding of the product or
  // the quotient is the correct one. Everything else goes to
  // std::from_chars.
  bool ToDouble(const Number& num, double* out) const {
    const bool negative = *num.begin == '-';
    const char* d = num.begin + negative;
    const auto int_digits = static_cast<size_t>(num.int_end - d);
    const size_t frac_digits =
        num.frac_end == num.int_end
            ? 0
            : static_cast<size_t>(num.frac_end - num.int_end - 1);
    if (kExactDoubleArithmetic && int_digits + frac_digits <= 15 &&
        (num.exp_digits == nullptr || num.end - num.exp_digits <= 2)) {
      const uint64_t m =
          Digits(d, int_digits) *
              static_cast<uint64_t>(kExactPowersOfTen[frac_digits]) +
          Digits(num.int_end + 1, frac_digits);
      const int64_t e = Exponent(num) - static_cast<int64_t>(frac_digits);
      if (e >= -22 && e <= 22) {
        double v = static_cast<double>(m);  // exact: m < 10^15 < 2^53
        v = e < 0 ? v / kExactPowersOfTen[-e] : v * kExactPowersOfTen[e];
        *out = negative ? -v : v;
        return true;
      }
    }
    return ToDoubleSlow(num, out);
  }

  [[gnu::noinline]] static bool ToDoubleSlow(const Number& num, double* out) {
    double v;
    const auto [ptr, ec] = std::from_chars(num.begin, num.end, v);
    if (ec == std::errc() && ptr == num.end) {
      *out = v;
      return true;
    }
    if (ec == std::errc::result_out_of_range && !AtLeastOne(num)) {
      *out = *num.begin == '-' ? -0.0 : 0.0;
      return true;
    }
    return false;
  }

  // --- Values of the fields.

  const char* ParseText(const char* p, std::string* out, Field field) {
    const char c = At(p);
    if (c == '"') return ParseStringInto(p + 1, out);
    if (c == 'n') return Literal(p, "null");
    return FailType(p, field, "takes only a string or null");
  }

  const char* ParseFloat(const char* p, double* out, Field field) {
    const char c = At(p);
    if (c == '-' || IsDigit(c)) {
      if (end_ - p >= kPlainRoom) {
        if (const char* end = PlainFloat(p, out)) return end;
      }
      Number num{};
      if (ScanNumber(p, &num) == nullptr) return nullptr;
      if (!ToDouble(num, out)) {
        return Fail(p, Failure::kRange,
                    "takes only numbers within the range of a 64-bit float",
                    field);
      }
      return num.end;
    }
    if (c == 'n') return Literal(p, "null");
    return FailType(p, field, "takes only a number or null");
  }

  const char* ParseInt(const char* p, int64_t* out, Field field) {
    const char c = At(p);
    if (c == '-' || IsDigit(c)) {
      if (end_ - p >= kPlainRoom) {
        if (const char* end = PlainInt(p, out)) return end;
      }
      Number num{};
      if (ScanNumber(p, &num) == nullptr) return nullptr;
      if (!Integral(num)) {
        return Fail(p, Failure::kType,
                    "takes only whole numbers, without fraction or exponent",
                    field);
      }
      const bool negative = c == '-';
      const char* d = p + negative;
      const auto n = static_cast<size_t>(num.int_end - d);
      constexpr uint64_t kMaxPositive = uint64_t{1} << 63;  // less 1
      uint64_t v = 0;
      // No leading zeros, so 20 digits or more are always out of range.
      bool fits = n <= 19;
      if (fits) {
        v = Digits(d, n);
        fits = negative ? v <= kMaxPositive : v < kMaxPositive;
      }
      if (!fits) {
        return Fail(p, Failure::kRange,
                    "takes only numbers within the signed 64-bit range", field);
      }
      *out = static_cast<int64_t>(negative ? 0 - v : v);
      return num.end;
    }
    if (c == 'n') return Literal(p, "null");
    return FailType(p, field, "takes only a whole number or null");
  }

  const char* ParseFlag(const char* p, bool* out, Field field) {
    switch (At(p)) {
      case 't':
        *out = true;
        return Literal(p, "true");
      case 'f':
        *out = false;
        return Literal(p, "false");
      case 'n':
        return Literal(p, "null");
      default:
        return FailType(p, field, "takes only true, false or null");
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

  // A string, number or literal.
  const char* SkipScalar(const char* p) {
    switch (At(p)) {
      case '"':
        return SkipString(p + 1);
      case 't':
        return Literal(p, "true");
      case 'f':
        return Literal(p, "false");
      case 'n':
        return Literal(p, "null");
      default: {
        const char c = At(p);
        if (c != '-' && !IsDigit(c)) return FailSyntax(p, "expected a value");
        Number num{};
        return ScanNumber(p, &num);
      }
    }
  }

  // A key, its colon and the white space around, inside a skipped object.
  const char* SkipMemberHead(const char* p) {
    if (At(p) != '"') return FailSyntax(p, "expected a string key");
    p = SkipString(p + 1);
    return p == nullptr ? nullptr : ExpectColon(p);
  }

  // With p at '[' or '{' inside a container at depth: passes over the
  // container, keeping the kinds of the open ones in kinds_.
  const char* SkipContainer(const char* p, const int depth) {
    int d = depth;
    for (;;) {
      // At the start of a value.
      const char c = At(p);
      if (c == '{' || c == '[') {
        if (d == kMaxNesting) return Fail(p, Failure::kNesting, "");
        const bool is_object = c == '{';
        SetKind(++d, is_object);
        p = SkipSpace(p + 1);
        if (At(p) != (is_object ? '}' : ']')) {
          if (is_object && (p = SkipMemberHead(p)) == nullptr) return nullptr;
          continue;
        }
        ++p;  // an empty container is a whole value
        --d;
      } else if ((p = SkipScalar(p)) == nullptr) {
        return nullptr;
      }
      // After a value: close containers until one goes on with a comma.
      for (;;) {
        if (d == depth) return p;
        p = SkipSpace(p);
        const bool is_object = IsObject(d);
        const char next = At(p);
        if (next == ',') {
          p = SkipSpace(p + 1);
          if (is_object && (p = SkipMemberHead(p)) == nullptr) return nullptr;
          break;
        }
        if (next != (is_object ? '}' : ']')) {
          return FailSyntax(p, is_object ? "expected ',' or '}' in an object"
                                         : "expected ',' or ']' in an array");
        }
        ++p;
        --d;
      }
    }
  }

  // With p at '[' inside a container at depth: passes over an array of
  // scalars, the common case (a trail of positions), without the
  // bookkeeping of nested containers. nullptr when the array holds a
  // container or is malformed: SkipContainer then passes over it from the
  // start, and reports any error as its own.
  const char* SkipFlatArray(const char* p, int depth) {
    if (depth == kMaxNesting) return nullptr;
    p = SkipSpace(p + 1);
    if (At(p) == ']') return p + 1;
    for (;;) {
      const char c = At(p);
      if (c == '[' || c == '{') return nullptr;
      if ((p = SkipScalar(p)) == nullptr) return nullptr;
      if (p == end_ || (*p != ',' && *p != ']')) p = SkipSpace(p);
      const char next = At(p);
      if (next == ']') return p + 1;
      if (next != ',') return nullptr;
      ++p;
      if (p == end_ || static_cast<unsigned char>(*p) <= ' ') p = SkipSpace(p);
    }
  }

  // With p at a value inside a container at depth: passes over the value.
  const char* SkipValue(const char* p, int depth) {
    const char c = At(p);
    if (c == '[') {
      if (const char* end = SkipFlatArray(p, depth)) return end;
      return SkipContainer(p, depth);
    }
    if (c == '{') return SkipContainer(p, depth);
    return SkipScalar(p);
  }

  // --- The schema: message, aircraft list, aircraft.

  // The key of member i of an object, guessed from the member at the same
  // place in the previous object of its kind (in this line or an earlier
  // one): the aircraft of a feed line list their keys in one order, and the
  // lines of a feed theirs. A guess is the raw text from what comes
  // before the member (the object's '{' or the end of the previous value,
  // so the comma and any white space too) to the member's value; when the
  // text is the same, so are the key and the place of the value, and
  // matching 16 bytes at once takes the place of reading the separator,
  // scanning the key and hashing it. The position of the value then
  // follows from the guess, not from the bytes just loaded, which keeps the
  // match off the chain from one member to the next. nullptr when there is
  // no guess for i or it does not match.
  //
  // A member whose whole text, up to and with the byte after its scalar
  // value, is the same as before sets the same field to the same value, and
  // it is as valid as it was: the bytes that follow a scalar decide nothing
  // about it but where it ends. Such a member is taken whole from the guess.
  // A member whose value changes is then only guessed by its head.
  struct Match {
    KeyGuess* guess;  // nullptr: no guess, or it does not match
    bool whole;
  };
  template <size_t N>
  [[gnu::always_inline]] Match MatchGuess(KeyGuesses<N>* table, const char* p,
                                          size_t i) const {
    if (i < table->valid && end_ - p >= kSimdBlock) {
      KeyGuess& g = table->at[i];
      const uint32_t same = Simd::EqualMask(p, g.bytes);
      if ((same & g.mask) == g.mask) [[likely]] {
        if (g.whole_mask != 0) {
          if ((same & g.whole_mask) == g.whole_mask) return {&g, true};
          g.whole_mask = 0;  // the value changed: heads only from now on
        }
        return {&g, false};
      }
    }
    return {nullptr, false};
  }

  // Makes the text [from, value) the guess for member i, if it fits, and
  // the text [from, end] the whole member, if the value (which ends at end)
  // is a scalar that sets what `sets` and `bits` say. A value that is no
  // scalar, or sets a text field, has sets empty.
  template <size_t N>
  void RecordGuess(KeyGuesses<N>* table, const char* from, const char* value,
                   const char* end, size_t i, Field field,
                   std::optional<Effect> sets, uint64_t bits) {
    if (i <= table->valid && i < N && value - from <= kSimdBlock &&
        end_ - from >= kSimdBlock) {
      KeyGuess& g = table->at[i];
      std::memcpy(g.bytes, from, sizeof g.bytes);
      g.len = static_cast<uint8_t>(value - from);
      g.mask = (1u << g.len) - 1;
      g.field = field;
      // The byte after the value must be in the text and among the 16.
      const bool whole =
          sets.has_value() && end - from < kSimdBlock && end != end_;
      g.whole_len = static_cast<uint8_t>(whole ? end - from : 0);
      g.whole_mask = whole ? (2u << g.whole_len) - 1 : 0;
      g.sets = sets.value_or(Effect::kNothing);
      g.value = bits;
      if (i == table->valid) ++table->valid;
    }
  }

  // With p at '{': the members of one object, each handed with p at its
  // value to on->Member(p, field), which decodes or skips it and returns
  // the position after it. The members are guessed from table
  // (MatchGuess); a member taken whole goes to on->Set(guess) instead, and
  // on->Effects(field, value, &bits) says what a member just decoded set, for
  // its guess.
  template <size_t N, typename On>
  const char* ParseObject(const char* p, KeyGuesses<N>* table, On* on) {
    for (size_t i = 0;; ++i) {
      // p is at the '{' (i == 0) or after the value of member i - 1.
      if (const Match m = MatchGuess(table, p, i); m.guess != nullptr) {
        if (m.whole) {
          on->Set(*m.guess);
          p += m.guess->whole_len;
          continue;
        }
        // The guess took the white space after the colon that its own
        // member had; this one may have more.
        if ((p = on->Member(SkipSpace(p + m.guess->len), m.guess->field)) ==
            nullptr) {
          return nullptr;
        }
        continue;
      }
      const char* q;
      if (i == 0) {
        q = SkipSpace(p + 1);
        if (At(q) == '}') return q + 1;
      } else {
        q = p;
        if (q == end_ || (*q != ',' && *q != '}')) q = SkipSpace(q);
        const char c = At(q);
        if (c == '}') return q + 1;
        if (c != ',') return FailSyntax(q, "expected ',' or '}' in an object");
        ++q;
        if (q == end_ || *q != '"') q = SkipSpace(q);
      }
      if (At(q) != '"') return FailSyntax(q, "expected a string key");
      const Key key = ParseKey(q);
      if (key.value == nullptr) return nullptr;
      const char* end = on->Member(key.value, key.field);
      if (end == nullptr) return nullptr;
      uint64_t bits = 0;
      const std::optional<Effect> effect =
          on->Effects(key.field, key.value, &bits);
      RecordGuess(table, p, key.value, end, i, key.field, effect, bits);
      p = end;
    }
  }

  // What a scalar value that starts with c sets when its field is none of
  // the record's: nothing; empty for a container.
  static std::optional<Effect> SetsNothing(char c) {
    if (c == '[' || c == '{') return std::nullopt;
    return Effect::kNothing;
  }

  // With v at the value of an aircraft's member that selects field: decodes
  // it into *a, or passes over it.
  const char* ParseAircraftMember(const char* v, Field field, VRSAircraft* a) {
    switch (field) {
      case kIcao:
        return ParseText(v, &a->Icao, field);
      case kLat:
        return ParseFloat(v, &a->Lat, field);
      case kLong:
        return ParseFloat(v, &a->Long, field);
      case kAlt:
        return ParseInt(v, &a->Alt, field);
      case kGAlt:
        return ParseInt(v, &a->GAlt, field);
      case kSpd:
        return ParseFloat(v, &a->Spd, field);
      case kTrak:
        return ParseFloat(v, &a->Trak, field);
      case kVsi:
        return ParseInt(v, &a->Vsi, field);
      case kSqk:
        return ParseText(v, &a->Sqk, field);
      case kCall:
        return ParseText(v, &a->Call, field);
      case kGnd:
        return ParseFlag(v, &a->Gnd, field);
      case kTAlt:
        return ParseInt(v, &a->TAlt, field);
      case kMlat:
        return ParseFlag(v, &a->Mlat, field);
      case kTisb:
        return ParseFlag(v, &a->Tisb, field);
      case kSat:
        return ParseFlag(v, &a->Sat, field);
      case kReg:
        return ParseText(v, &a->Reg, field);
      case kType:
        return ParseText(v, &a->Type, field);
      case kMdl:
        return ParseText(v, &a->Mdl, field);
      case kOp:
        return ParseText(v, &a->Op, field);
      case kFrom:
        return ParseText(v, &a->From, field);
      case kTo:
        return ParseText(v, &a->To, field);
      case kPosTime:
        return ParseInt(v, &a->PosTime, field);
      case kAcList:
      case kUnknown:
        break;
    }
    return SkipValue(v, kAircraftDepth);
  }

  // The members of an aircraft, for ParseObject.
  struct AircraftMembers {
    Decoder* d;
    VRSAircraft* a;
    const char* Member(const char* v, Field field) {
      return d->ParseAircraftMember(v, field, a);
    }
    // After Member: what the member just decoded set, for a guess of the
    // whole member; texts and containers are never taken whole.
    std::optional<Effect> Effects(Field field, const char* v, uint64_t* bits) {
      if (*v == 'n') return Effect::kNothing;  // null leaves the field
      switch (field) {
        case kGnd:
        case kMlat:
        case kTisb:
        case kSat:
          *bits = *FlagField(a, field);
          return Effect::kFlag;
        case kAlt:
        case kGAlt:
        case kVsi:
        case kTAlt:
        case kPosTime:
          *bits = static_cast<uint64_t>(*IntField(a, field));
          return Effect::kInt;
        case kLat:
        case kLong:
        case kSpd:
        case kTrak:
          *bits = std::bit_cast<uint64_t>(*FloatField(a, field));
          return Effect::kFloat;
        case kAcList:
        case kUnknown:
          return SetsNothing(*v);
        default:
          return std::nullopt;  // a text
      }
    }
    void Set(const KeyGuess& g) {
      switch (g.sets) {
        case Effect::kNothing:
          break;
        case Effect::kFlag:
          *FlagField(a, g.field) = g.value != 0;
          break;
        case Effect::kInt:
          *IntField(a, g.field) = static_cast<int64_t>(g.value);
          break;
        case Effect::kFloat:
          *FloatField(a, g.field) = std::bit_cast<double>(g.value);
          break;
      }
    }
  };

  const char* ParseAircraft(const char* p, VRSAircraft* a) {
    AircraftMembers on{this, a};
    return ParseObject(p, &guesses_->aircraft, &on);
  }

  // With p at '[': decodes the array over the entries already in *list.
  const char* ParseAcList(const char* p, std::vector<VRSAircraft>* list) {
    p = SkipSpace(p + 1);
    size_t i = 0;
    if (At(p) != ']') {
      for (;;) {
        const char c = At(p);
        if (c != '{' && c != 'n') {
          return FailType(p, kAcList, "takes only objects or null as elements");
        }
        if (i == live_ && !TakeEntry(list)) return FailBudget(p);
        const char* start = p;
        p = c == '{' ? ParseAircraft(p, &(*list)[i]) : Literal(p, "null");
        if (p == nullptr) return nullptr;
        if (i == 0 && c == '{') {
          ReserveByGuess(list, p, static_cast<size_t>(p - start));
        }
        ++i;
        p = SkipSpace(p);
        if (At(p) == ']') break;
        if (At(p) != ',')
          return FailSyntax(p, "expected ',' or ']' in an array");
        p = SkipSpace(p + 1);
      }
    }
    Truncate(list, i);
    return p + 1;
  }

  // The members of the message, for ParseObject.
  struct MessageMembers {
    Decoder* d;
    VRSMessage* msg;
    const char* Member(const char* v, Field field) {
      return d->ParseMessageMember(v, field, msg);
    }
    std::optional<Effect> Effects(Field field, const char* v, uint64_t*) {
      if (field == kAcList) return std::nullopt;
      return SetsNothing(*v);
    }
    void Set(const KeyGuess&) {}
  };

  const char* ParseMessageMember(const char* v, Field field, VRSMessage* msg) {
    if (field != kAcList) return SkipValue(v, kMessageDepth);
    switch (At(v)) {
      case '[':
        return ParseAcList(v, &msg->AcList);
      case 'n':
        Truncate(&msg->AcList, 0);
        return Literal(v, "null");
      default:
        return FailType(v, kAcList, "takes only an array or null");
    }
  }

  const char* ParseMessage(const char* p, VRSMessage* msg) {
    MessageMembers on{this, msg};
    return ParseObject(p, &guesses_->message, &on);
  }

  // The document: the position after it, or nullptr.
  const char* ParseDocument(const char* p, VRSMessage* msg) {
    p = SkipSpace(p);
    switch (At(p)) {
      case '{':
        p = ParseMessage(p, msg);
        break;
      case 'n':
        p = Literal(p, "null");
        break;
      default:
        if (!IsValueStart(At(p))) return FailSyntax(p, "expected a value");
        return Fail(p, Failure::kType,
                    "the document must be an object or null");
    }
    if (p == nullptr) return nullptr;
    p = SkipSpace(p);
    return p == end_ ? p : FailSyntax(p, "unexpected text after the value");
  }

  const char* const begin_;
  const char* const end_;
  const size_t limit_;
  size_t used_ = 0;
  // The list's entries [0, live_) belong to the message being decoded; the
  // rest are storage.
  size_t live_ = 0;

  Failure failure_ = Failure::kSyntax;
  const char* fail_what_ = "";
  Field fail_field_ = kUnknown;
  const char* fail_at_ = nullptr;

  // The kinds of the containers being skipped, one bit per depth (set for
  // an object); only the first kinds_words_ words have been written.
  uint64_t kinds_[kMaxNesting / 64 + 1];
  size_t kinds_words_ = 0;

  Guesses* const guesses_;
};

}  // namespace

feedprobe::Error DecodeMessage(std::string_view text, VRSMessage* msg) {
  return DecodeMessage(text, msg, DecodeLimits());
}

feedprobe::Error DecodeMessage(std::string_view text, VRSMessage* msg,
                               const DecodeLimits& limits) {
  Guesses guesses;
  Decoder decoder(text, limits.max_decoded_bytes, &guesses);
  return decoder.Decode(msg);
}

struct DecodeHints::Table {
  Guesses guesses;
};

DecodeHints::DecodeHints() : table_(std::make_unique<Table>()) {}
DecodeHints::~DecodeHints() = default;

feedprobe::Error DecodeMessage(std::string_view text, VRSMessage* msg,
                               const DecodeLimits& limits, DecodeHints* hints) {
  Decoder decoder(text, limits.max_decoded_bytes, &hints->table_->guesses);
  return decoder.Decode(msg);
}

size_t DecodedSize(const VRSMessage& msg) {
  size_t n = sizeof(VRSMessage);
  for (const VRSAircraft& a : msg.AcList) n += EntrySize(a);
  return n;
}

}  // namespace feedprobe::vrs

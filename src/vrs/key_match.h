// Matching a member's key to the field it selects: the key is read (its
// escapes decoded), folded and looked up in one step.
//
// Key matching folds both sides and compares once. That covers the exact
// match too: no two keys fold to the same text, so a key that matches one
// exactly matches no other under folding. Every key is at most 7 ASCII
// letters, and the only characters whose simple case folding is an ASCII
// letter are the ASCII letters themselves, U+212A KELVIN SIGN (k) and U+017F
// LATIN SMALL LETTER LONG S (s). A folded key is therefore its bytes with bit
// 0x20 set, packed into one 64-bit word (byte i in bits 8i to 8i+7). Setting
// 0x20 on a byte that is no letter never yields a letter, so no other text
// folds onto a key.
#ifndef FEEDPROBE_SRC_VRS_KEY_MATCH_H_
#define FEEDPROBE_SRC_VRS_KEY_MATCH_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "src/vrs/fields.h"
#include "src/vrs/scan.h"
#include "src/vrs/simd.h"
#include "src/vrs/strings.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
// Internal linkage: see scan.h.
namespace {
namespace key_match {

constexpr bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A perfect hash of the folded keys: Slot(w) = (w * kHashMul) >> (64 -
// kHashBits), the multiplier found here, at compile time, so that a new key
// needs no constant of its own. The candidates are a fixed sequence
// (splitmix64 from kHashSeed), so every build finds the same one. 64 slots
// make a multiplier a matter of a few hundred candidates (about 150 for 23
// keys), within the constant-evaluation steps of GCC and clang; 128 slots
// are the fallback for many more keys.
inline constexpr uint64_t kHashSeed = 0x6b65795f6d617463;  // "key_matc"
inline constexpr int kHashTries = 4096;                    // per slot count

constexpr uint64_t SplitMix64(uint64_t* state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

// Whether every key is ASCII letters, and at most 7 of them (a folded key
// and its length then fit one word).
constexpr bool KeysAreLetters() {
  for (size_t f = 0; f < kKeyCount; ++f) {
    for (char c : KeyOf(static_cast<Field>(f))) {
      if (!IsAsciiLetter(c)) return false;
    }
  }
  return true;
}
constexpr bool KeysAreShort() { return kMaxKeyLen <= 7; }
static_assert(KeysAreLetters(),
              "a field's key (its name in feedprobe/vrs/aircraft_fields.h) "
              "must be ASCII letters only: the key matcher folds case by "
              "setting bit 0x20");
static_assert(KeysAreShort(),
              "a field's key (its name in feedprobe/vrs/aircraft_fields.h) "
              "must be at most 7 letters: the key matcher holds a key and its "
              "length in one 64-bit word");

struct HashChoice {
  uint64_t mul = 0;
  int bits = 0;  // 0: none found
};

// The first candidate that puts the folded keys in slots of their own, with
// 64 slots, else 128.
constexpr HashChoice FindHash() {
  uint64_t words[kKeyCount] = {};
  for (size_t f = 0; f < kKeyCount; ++f) {
    words[f] = FoldedWord(KeyOf(static_cast<Field>(f)));
  }
  for (int bits = 6; bits <= 7; ++bits) {
    uint64_t state = kHashSeed;
    for (int t = 0; t < kHashTries; ++t) {
      const uint64_t mul = SplitMix64(&state) | 1;
      uint64_t taken[2] = {0, 0};  // a bit per slot
      bool apart = true;
      for (size_t f = 0; f < kKeyCount && apart; ++f) {
        const auto slot =
            static_cast<unsigned>((words[f] * mul) >> (64 - bits));
        const uint64_t bit = uint64_t{1} << (slot & 63);
        apart = (taken[slot >> 6] & bit) == 0;
        taken[slot >> 6] |= bit;
      }
      if (apart) return {mul, bits};
    }
  }
  return {};
}

inline constexpr HashChoice kHash = FindHash();
static_assert(kHash.bits != 0,
              "no multiplier in kHashTries candidates hashes the keys of "
              "feedprobe/vrs/aircraft_fields.h apart in 64 or 128 slots: "
              "raise kHashTries in src/vrs/key_match.h (or add a slot count "
              "to FindHash); the decoder's key lookup needs one slot per key");
inline constexpr uint64_t kHashMul = kHash.mul;
inline constexpr int kHashBits = kHash.bits;
constexpr unsigned Slot(uint64_t w) {
  return static_cast<unsigned>((w * kHashMul) >> (64 - kHashBits));
}

// A folded key with its length in the top byte, which no key reaches.
constexpr uint64_t Tagged(uint64_t folded, size_t len) {
  return folded | uint64_t{len} << 56;
}

struct KeySlot {
  uint64_t tagged = 0;
  // What a key finds here: [0] if its tag is not this one, [1] if it is.
  Field finds[2] = {Field::kUnknown, Field::kUnknown};
};

struct KeyTable {
  KeySlot slots[1 << kHashBits];
  bool valid = true;
};

constexpr KeyTable BuildKeyTable() {
  KeyTable t;
  for (size_t f = 0; f < kKeyCount; ++f) {
    const std::string_view key = KeyOf(static_cast<Field>(f));
    KeySlot& slot = t.slots[Slot(FoldedWord(key))];
    if (slot.finds[1] != Field::kUnknown) t.valid = false;
    slot.tagged = Tagged(FoldedWord(key), key.size());
    slot.finds[1] = static_cast<Field>(f);
  }
  return t;
}

inline constexpr KeyTable kKeyTable = BuildKeyTable();
static_assert(kKeyTable.valid, "FindHash's multiplier puts two keys in a slot");

// The field of a folded key of len code points (at most 15; keys longer
// than kMaxKeyLen find none, since the length is part of the tag). Without
// a branch: in keys of any order, whether a key is known is a coin toss.
[[gnu::always_inline]] inline Field LookupFolded(uint64_t folded, size_t len) {
  const KeySlot& slot = kKeyTable.slots[Slot(folded)];
  return slot.finds[static_cast<size_t>(slot.tagged == Tagged(folded, len))];
}

// A Sink (see DecodeStringBody) that folds the decoded key into a word as
// far as a key can match.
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
    return foldable && len <= kMaxKeyLen ? LookupFolded(word, len)
                                         : Field::kUnknown;
  }
};

// The two bytes at p as one number; Pair(a, b) is that of the bytes a, b.
inline uint16_t TwoBytes(const char* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
constexpr uint16_t Pair(char a, char b) {
  const auto lo = static_cast<unsigned char>(a);
  const auto hi = static_cast<unsigned char>(b);
  return static_cast<uint16_t>(
      std::endian::native == std::endian::little ? lo | hi << 8 : hi | lo << 8);
}

}  // namespace key_match

// A key read: where its member's value starts (after the colon and the
// white space after it; null on failure) and the field it selects.
struct Key {
  const char* value;
  Field field;
};

// With s just after the opening quote of a key: escapes, other
// characters, long keys and keys near the end.
[[gnu::noinline]] inline Key ParseKeySlow(const char* s, const char* end,
                                          Fault* fault) {
  key_match::KeySink sink;
  const char* after = DecodeStringBody(s, end, &sink, fault);
  return {after == nullptr ? nullptr : ExpectColon(after, end, fault),
          sink.field()};
}

// With p at the opening quote of a key: passes over the key and the colon
// after it, and says which field the key selects.
[[gnu::always_inline]] inline Key ParseKey(const char* p, const char* end,
                                           Fault* fault) {
  const char* s = p + 1;
  // Fast path: a short key of plain ASCII, the common case.
  if (end - s >= kSimdBlock) {
    const uint32_t mask = Simd::SpecialOrHighMask(s);
    // At most 16: the bit past the block stops the count.
    const auto n = static_cast<size_t>(std::countr_zero(mask | 0x10000u));
    if (n < 16 && s[n] == '"') {
      constexpr uint64_t kFoldBits = 0x2020202020202020;
      const uint64_t bytes = (uint64_t{1} << (8 * (n & 7))) - 1;
      // Keys of 8 to 15 bytes need no test of their own: the length in the
      // tag matches no key.
      const Field field = key_match::LookupFolded(
          (LoadWord(s) & bytes) | (kFoldBits & bytes), n);
      // At least two bytes follow the quote within the 16 loaded.
      const char* q = s + n + 1;
      if (n < 14 && *q == ':' && static_cast<unsigned char>(q[1]) > ' ') {
        return {q + 1, field};
      }
      return {ExpectColon(q, end, fault), field};
    }
  }
  return ParseKeySlow(s, end, fault);
}

// In a text [begin, end): the first position from which a block and the 3
// bytes after it run past the end (begin if every one does), for a loop to
// compute once.
inline const char* HeadFastEnd(const char* begin, const char* end) {
  return end - begin >= kSimdBlock + 2 ? end - (kSimdBlock + 2) : begin;
}

// With p at what comes before a member (sep, the object's '{' or the comma
// after the member before): the member's head in its usual form, sep, a key
// of plain ASCII, the colon and a value with no white space before it, read
// from one block of bytes at once. Anything else (white space, escapes,
// other characters, long keys, the end of the text near) has value null, and
// nothing is recorded: ParseKey reads it after the separator is read in
// full, and says what is wrong.
// head_end is HeadFastEnd of the text.
[[gnu::always_inline]] inline Key ParseHeadFast(const char* p,
                                                const char* head_end,
                                                char sep) {
  // The block at p holds sep, the opening quote and the first 14 bytes of
  // the key; the closing quote, the colon and the value's first byte may be
  // the 3 bytes after it.
  if (p >= head_end || key_match::TwoBytes(p) != key_match::Pair(sep, '"')) {
    return {nullptr, Field::kUnknown};
  }
  const char* s = p + 2;
  // Bit i: s[i] ends a plain key; the opening quote is shifted out, and the
  // bit past the block stops the count at 14.
  const uint32_t mask = Simd::SpecialOrHighMask(p) >> 2;
  const auto n = static_cast<size_t>(std::countr_zero(mask | (1u << 14)));
  if (key_match::TwoBytes(s + n) != key_match::Pair('"', ':') ||
      static_cast<unsigned char>(s[n + 2]) <= ' ') {
    return {nullptr, Field::kUnknown};
  }
  constexpr uint64_t kFoldBits = 0x2020202020202020;
  const uint64_t bytes = (uint64_t{1} << (8 * (n & 7))) - 1;
  // As in ParseKey: keys of 8 bytes and more match none by their length.
  return {s + n + 2, key_match::LookupFolded(
                         (LoadWord(s) & bytes) | (kFoldBits & bytes), n)};
}

}  // namespace

FP_DECODER_PART(KeyMatch);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_KEY_MATCH_H_
FP_DECODER_PART_CHECK(KeyMatch);

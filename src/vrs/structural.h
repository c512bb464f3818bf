// The structural index of a document: the positions of the bytes that
// begin its tokens, found 64 bytes at a time from the masks of simd.h, so
// that a walk over the document steps from token to token without looking
// at the bytes between them.
//
// A structural is, outside strings, each operator ('{', '}', '[', ']', ':'
// and ','), the opening quote of each string, and the first byte of each
// run of other bytes (a number, a literal, or bytes that are neither: the
// walk finds those wrong as it parses them). Closing quotes, white space
// and the insides of strings are not structurals. A quote is escaped, and
// part of its string, after an odd run of backslashes.
//
// The index checks little: the parsers that the walk calls at each
// position do. What it records besides the positions is what they cannot
// see from a position alone: whether a string is left open at the end,
// whether a control character stands inside a string, or outside one
// where it is no white space, and whether a backslash escapes what no
// escape of a string may be (a backslash outside strings is that too). A
// text without the last two has strings that need no check of their own:
// a walk may pass over a string from its position to the next one.
//
// The text is indexed a chunk at a time (kIndexChunk bytes), so that the
// positions of a line of any length fit a buffer of fixed size, which the
// caller owns; each position is an offset from the first byte indexed, so
// the text indexed must be shorter than 4 GiB.
#ifndef FEEDPROBE_SRC_VRS_STRUCTURAL_H_
#define FEEDPROBE_SRC_VRS_STRUCTURAL_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "src/vrs/simd.h"
#include "src/vrs/strings.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
// Internal linkage: see scan.h.
namespace {

// The bytes of one word of the index: one bit a byte.
inline constexpr ptrdiff_t kIndexWord = 64;
// The bytes indexed by one StructuralIndexer::Next, a whole number of words.
inline constexpr ptrdiff_t kIndexChunk = 64 * kIndexWord;
// The positions a buffer of Next holds: one a byte at most, and the slack
// of the unrolled writes past the last.
inline constexpr size_t kIndexPositions = kIndexChunk + 16;

// The masks of one word, bit i for byte i.
struct WordClasses {
  uint64_t quote;
  uint64_t backslash;
  uint64_t op;
  uint64_t space;
  uint64_t control;
};

template <typename S>
inline WordClasses ClassesOfWord(const char* p) {
  WordClasses w{};
  for (int b = 0; b < kIndexWord / kSimdBlock; ++b) {
    const BlockClasses c = S::Classes(p + b * kSimdBlock);
    const int shift = b * static_cast<int>(kSimdBlock);
    w.quote |= uint64_t{c.quote} << shift;
    w.backslash |= uint64_t{c.backslash} << shift;
    w.op |= uint64_t{c.op} << shift;
    w.space |= uint64_t{c.space} << shift;
    w.control |= uint64_t{c.control} << shift;
  }
  return w;
}

#if defined(FP_DECODER_AVX2) || defined(FP_DECODER_AVX512)
// The wide passes (decode.cc) take a word in wider loads, and white space
// and the operators from one table lookup each (the byte's low nibble
// names the one byte of each class that it can be) instead of four
// comparisons. A control character can look like an operator to the
// lookup (0x0C like ',', 0x1A like ':' once folded): it is taken out.
alignas(64) inline constexpr char kSpaceByNibble[64] = {
#define FP_SPACE_ROW \
  ' ', 100, 100, 100, 17, 100, 113, 2, 100, '\t', '\n', 112, 100, '\r', 100, 100
    FP_SPACE_ROW,
    FP_SPACE_ROW,
    FP_SPACE_ROW,
    FP_SPACE_ROW,
#undef FP_SPACE_ROW
};
alignas(64) inline constexpr char kOpByNibble[64] = {
#define FP_OP_ROW 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ':', '{', ',', '}', 0, 0
    FP_OP_ROW,
    FP_OP_ROW,
    FP_OP_ROW,
    FP_OP_ROW,
#undef FP_OP_ROW
};
#endif

#if defined(FP_DECODER_AVX2)
// The set bits of each byte, lowest first, a byte each (the rest 0).
alignas(64) inline constexpr std::array<uint64_t, 256> kBitsOfByte = [] {
  std::array<uint64_t, 256> t{};
  for (unsigned m = 0; m < 256; ++m) {
    int n = 0;
    for (unsigned b = 0; b < 8; ++b) {
      if ((m >> b & 1) != 0) t[m] |= uint64_t{b} << (8 * n++);
    }
  }
  return t;
}();
#endif

#if defined(FP_DECODER_AVX512)
// One 64-byte load; each class a compare into a mask register.
template <>
inline WordClasses ClassesOfWord<Avx512Simd>(const char* p) {
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i space_table = _mm512_load_si512(kSpaceByNibble);
  const __m512i op_table = _mm512_load_si512(kOpByNibble);
  const uint64_t control = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20));
  // '[' and '{', ']' and '}' differ in bit 0x20 alone.
  const __m512i folded = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
  return {
      .quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')),
      .backslash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\')),
      .op = _mm512_mask_cmpeq_epi8_mask(~control, folded,
                                        _mm512_shuffle_epi8(op_table, v)),
      .space = _mm512_cmpeq_epi8_mask(v, _mm512_shuffle_epi8(space_table, v)),
      .control = control,
  };
}
#elif defined(FP_DECODER_AVX2)
// Two 32-byte loads.
template <>
inline WordClasses ClassesOfWord<Avx2Simd>(const char* p) {
  const __m256i space_table =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(kSpaceByNibble));
  const __m256i op_table =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(kOpByNibble));
  const auto bits = [](__m256i m) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(m));
  };
  WordClasses w{};
  for (ptrdiff_t half = 0; half < 2; ++half) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
    // Unsigned: min(v, 0x1F) == v for the bytes up to 0x1F alone.
    const __m256i control =
        _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
    const __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
    const __m256i op = _mm256_andnot_si256(
        control, _mm256_cmpeq_epi8(folded, _mm256_shuffle_epi8(op_table, v)));
    const auto shift = static_cast<int>(32 * half);
    w.quote |= uint64_t{bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')))}
               << shift;
    w.backslash |= uint64_t{bits(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')))}
                   << shift;
    w.op |= uint64_t{bits(op)} << shift;
    w.space |= uint64_t{bits(
                   _mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(space_table, v)))}
               << shift;
    w.control |= uint64_t{bits(control)} << shift;
  }
  return w;
}
#endif

// The bits that stand in a string, from the first (the opening quote) up
// to the one before the closing quote: the running parity of the quotes.
inline uint64_t PrefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Walks the text [begin, end) a chunk at a time; S is the set of simd.h
// whose masks it takes. The text outlives the indexer.
template <typename S>
class StructuralIndexer {
 public:
  StructuralIndexer(const char* begin, const char* end)
      : begin_(begin), next_(begin), end_(end) {}

  StructuralIndexer(const StructuralIndexer&) = delete;
  StructuralIndexer& operator=(const StructuralIndexer&) = delete;

  // Starts again on [begin, end), outside any string.
  void Start(const char* begin, const char* end) {
    begin_ = next_ = begin;
    end_ = end;
    in_string_ = escape_carry_ = other_carry_ = stray_control_ = 0;
    bad_escape_ = false;
  }

  // Whether text is left to index.
  bool More() const { return next_ != end_; }

  // Indexes the next chunk, from More(): writes the offsets of its
  // structurals from the first byte indexed to out, which holds
  // kIndexPositions, in order; returns how many.
  size_t Next(uint32_t* out) {
    const auto base = static_cast<uint32_t>(next_ - begin_);
    const ptrdiff_t n = std::min(end_ - next_, kIndexChunk);
    uint32_t* o = out;
    ptrdiff_t i = 0;
    for (; i + kIndexWord <= n; i += kIndexWord) {
      // The index is the first to read a line's bytes: asked for a
      // kilobyte ahead, they are not waited for word by word.
      __builtin_prefetch(next_ + i + 16 * kIndexWord);
      o = Flatten(Word(next_ + i, next_ + i), base + static_cast<uint32_t>(i),
                  o);
    }
    if (i < n) {
      // The last bytes, padded with white space, which changes nothing.
      char tail[kIndexWord];
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, next_ + i, static_cast<size_t>(n - i));
      o = Flatten(Word(tail, next_ + i), base + static_cast<uint32_t>(i), o);
    }
    next_ += n;
    return static_cast<size_t>(o - out);
  }

  // After the last Next: whether a string is left open.
  bool OpenString() const { return in_string_ != 0; }
  // After the last Next: whether a control character stands in a string,
  // or outside strings but white space.
  bool StrayControl() const { return stray_control_ != 0; }
  // So far: whether a control character strayed, or an escape is invalid
  // (or a backslash stands outside strings). Without either, every string
  // indexed is valid up to its closing quote.
  bool Invalid() const { return stray_control_ != 0 || bad_escape_; }

 private:
  // The structurals of the 64 bytes at p, a copy of those at text (or the
  // text itself), and the state carried on.
  [[gnu::always_inline]] uint64_t Word(const char* p, const char* text) {
    const WordClasses c = ClassesOfWord<S>(p);
    const uint64_t escaped = Escaped(c.backslash, text);
    const uint64_t quotes = c.quote & ~escaped;
    const uint64_t in_string = PrefixXor(quotes) ^ in_string_;
    // All ones if the word ends in a string, for the next.
    in_string_ = static_cast<uint64_t>(static_cast<int64_t>(in_string) >> 63);
    stray_control_ |= c.control & (in_string | ~c.space);
    const uint64_t outside = ~in_string;
    // Opening quotes are in the string, closing ones not; an escaped quote
    // outside strings is a byte like any other.
    const uint64_t other = outside & ~(c.op | c.space | quotes);
    const uint64_t starts = other & ~((other << 1) | other_carry_);
    other_carry_ = other >> 63;
    return (c.op & outside) | (quotes & in_string) | starts;
  }

  // The bytes escaped by a backslash: each byte after an odd run of them.
  // Backslashes are rare in feeds: one step for each that escapes, which
  // checks the escape in the text (it may end in the next word).
  uint64_t Escaped(uint64_t backslash, const char* text) {
    uint64_t escaped = escape_carry_;
    backslash &= ~escape_carry_;  // an escaped backslash escapes nothing
    escape_carry_ = 0;
    while (backslash != 0) {
      const int i = std::countr_zero(backslash);
      CheckEscape(text + i);
      if (i == 63) {
        escape_carry_ = 1;
        break;
      }
      escaped |= uint64_t{2} << i;
      backslash &= ~(uint64_t{3} << i);
    }
    return escaped;
  }
  // With b at a backslash that escapes: whether the escape is one of a
  // string's (\u with four hexadecimal digits).
  [[gnu::noinline]] void CheckEscape(const char* b) {
    const uint8_t e = end_ - b >= 2
                          ? strings::kEscapes[static_cast<unsigned char>(b[1])]
                          : strings::kInvalid;
    if (e == strings::kInvalid ||
        (e == strings::kHex && (end_ - b < 6 || strings::Hex4(b + 2) < 0))) {
      bad_escape_ = true;
    }
  }

  // Appends the offsets of the bits of bits, from base, to o. Eight written
  // at a time, whatever the count, so that the loop's branch depends on the
  // count alone: the slack past the end takes the extra writes.
  static uint32_t* Flatten(uint64_t bits, uint32_t base, uint32_t* o) {
#if defined(FP_DECODER_AVX512)
    // The avx512 pass: sixteen offsets a quarter of the word, compressed
    // in a register by that quarter's bits, written whole: no branch at all.
    __m512i at = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(base)),
                                  _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8,
                                                    9, 10, 11, 12, 13, 14, 15));
    for (int k = 0; k < 4; ++k) {
      const auto m = static_cast<__mmask16>(bits >> (16 * k));
      _mm512_storeu_si512(o, _mm512_maskz_compress_epi32(m, at));
      o += std::popcount(static_cast<unsigned>(m));
      at = _mm512_add_epi32(at, _mm512_set1_epi32(16));
    }
    return o;
#elif defined(FP_DECODER_AVX2)
    // The avx2 pass: eight offsets a byte of the word, from a table of the
    // set bits of each byte, written whole: no branch either.
    for (int k = 0; k < 8; ++k) {
      const auto m = static_cast<uint8_t>(bits >> (8 * k));
      const __m256i at = _mm256_cvtepu8_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kBitsOfByte[m])));
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(o),
          _mm256_add_epi32(at, _mm256_set1_epi32(static_cast<int>(
                                   base + 8 * static_cast<uint32_t>(k)))));
      o += std::popcount(m);
    }
    return o;
#endif
    const int count = std::popcount(bits);
    uint32_t* const done = o + count;
    while (o < done) {
      for (int k = 0; k < 8; ++k) {
        o[k] = base + static_cast<uint32_t>(std::countr_zero(bits));
        bits &= bits - 1;
      }
      o += 8;
    }
    return done;
  }

  const char* begin_;
  const char* next_;
  const char* end_;
  uint64_t in_string_ = 0;      // all ones when the last word ended in one
  uint64_t escape_carry_ = 0;   // 1 when it ended in an odd backslash run
  uint64_t other_carry_ = 0;    // 1 when it ended in a run of other bytes
  uint64_t stray_control_ = 0;  // not 0 once a control character strayed
  bool bad_escape_ = false;     // once an escape was invalid
};

// The index of the whole of text, for the tests of each pass
// (DecodeTarget::index): its positions to out, which holds text.size() +
// kIndexSlack; returns how many.
inline constexpr size_t kIndexSlack = kIndexPositions - kIndexChunk;
inline size_t IndexText(std::string_view text, uint32_t* out, bool* open_string,
                        bool* stray_control) {
  StructuralIndexer<Simd> indexer(text.data(), text.data() + text.size());
  size_t n = 0;
  while (indexer.More()) n += indexer.Next(out + n);
  *open_string = indexer.OpenString();
  *stray_control = indexer.StrayControl();
  return n;
}

}  // namespace
FP_DECODER_PART(Structural);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_STRUCTURAL_H_
FP_DECODER_PART_CHECK(Structural);

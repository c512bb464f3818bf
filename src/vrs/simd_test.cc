/*
 * Holds each type in CompiledSimds to the same expected masks, so that the implementations agree
 * bit for bit on 16-byte blocks. The list is unpacked into a typed gtest suite, whose fixture
 * skips an implementation that the running CPU can't execute. Expected masks come from
 * hand-written marks or from plain loops over the bytes, never from another implementation. The
 * last test stands apart: it checks which implementation Simd names for the build.
 */
#include "src/vrs/simd.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace feedprobe::vrs {
namespace {

// Declared without a body, so that handing it anything but a SimdList fails to compile.
template <typename List>
struct AsTypes;
template <typename... Impl>
struct AsTypes<SimdList<Impl...>> {
  using Types = ::testing::Types<Impl...>;
};

struct ImplName {
  template <typename Impl>
  static std::string GetName(int) {
    return std::string(Impl::kName);
  }
};

template <typename Impl>
class SimdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs() is optional: an implementation without it, such as Sse2Simd, is taken to run wherever
    // the test does. Skipping here, in SetUp, keeps gtest from entering the test body, where an
    // unsupported instruction would kill the whole process.
    if constexpr (requires { Impl::Runs(); }) {
      if (!Impl::Runs()) GTEST_SKIP() << "this CPU lacks " << Impl::kName;
    }
  }
};
TYPED_TEST_SUITE(SimdTest, AsTypes<CompiledSimds>::Types, ImplName);

// A block of the 16 bytes of a literal, NUL bytes included.
template <size_t N>
std::string Block(const char (&text)[N]) {
  // N counts the literal's terminating NUL, hence 17 for 16 bytes.
  static_assert(N == 17, "a block has 16 bytes");
  // The explicit length keeps embedded NULs; building from the pointer alone would stop at the
  // first one.
  return std::string(text, 16);
}

// A mask written as the block reads, byte 0 first: "x" for a set bit.
uint32_t Marks(std::string_view marks) {
  // "x....x" gives bits 0 and 5, 0x21. Places past the end of marks stay clear, so a 16-character
  // string also demands that bits 16 to 31 are zero.
  uint32_t m = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i] == 'x') m |= uint32_t{1} << i;
  }
  return m;
}

// Prints bit 31 first, so a failure message reads in the opposite direction to the marks strings.
std::string Bits(uint32_t m) { return std::bitset<32>(m).to_string(); }

struct Case {
  std::string block;
  const char* special;          // SpecialMask
  const char* special_or_high;  // SpecialOrHighMask
  const char* digits;           // DigitMask
};

// The second block puts '/' and ':' beside the digits, the values just outside their range. In the
// fourth, 0x1F is special and 0x20 is not, while 0x7F is neither special nor high.
const Case kCases[] = {
    {Block("abcdefghijklmnop"), "................", "................",
     "................"},
    {Block("0123456789/:;<=>"), "................", "................",
     "xxxxxxxxxx......"},
    {Block(R"("Call":"AB\"C\\")"), "x....x.x..xx.xxx", "x....x.x..xx.xxx",
     "................"},
    {Block("\x00\x01\x1F\x20\x7F\x80\xFF\xC3\xA9\t\n\r 9+-"),
     "xxx......xxx....", "xxx..xxxxxxx....", ".............x.."},
    // Bytes next to 0x80 and 0xFF, where a carry between bytes would show.
    {Block("\x7F\x80\x21\xFF\x1F\x80\x30\xFF\x39\x80\x3A\x2F\x22\xFF\x5C\x80"),
     "....x.......x.x.", ".x.xxx.x.x..xxxx", "......x.x......."},
};

TYPED_TEST(SimdTest, MasksOfBlocks) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.block));
    EXPECT_EQ(Bits(TypeParam::SpecialMask(c.block.data())),
              Bits(Marks(c.special)));
    EXPECT_EQ(Bits(TypeParam::SpecialOrHighMask(c.block.data())),
              Bits(Marks(c.special_or_high)));
    EXPECT_EQ(Bits(TypeParam::DigitMask(c.block.data())),
              Bits(Marks(c.digits)));
  }
}

// Classes, one byte at a time.
BlockClasses ClassesOf(std::string_view block) {
  BlockClasses c{};
  for (size_t i = 0; i < 16; ++i) {
    // Unsigned, since where char is signed a byte such as 0x80 would be negative and count as a
    // control below 0x20.
    const auto b = static_cast<unsigned char>(block[i]);
    const uint32_t at = uint32_t{1} << i;
    if (b == '"') c.quote |= at;
    if (b == '\\') c.backslash |= at;
    if (std::string_view("{}[]:,").find(static_cast<char>(b)) !=
            std::string_view::npos &&
        b != 0) {
      c.op |= at;
    }
    // Classes may overlap: tab, line feed and carriage return set both space and control, a blank
    // sets space alone.
    if (b == ' ' || b == '\t' || b == '\n' || b == '\r') c.space |= at;
    if (b < 0x20) c.control |= at;
  }
  return c;
}

// Every byte value at every place, among neighbours that would catch a
// carry or a borrow crossing bytes.
TYPED_TEST(SimdTest, EveryByteAtEveryPlace) {
  // 0x2F is one below '0', so subtracting '0' from it borrows; 0x7F and 0x80 lie on either side of
  // the sign change, and 0xFF carries when anything is added.
  for (const unsigned background : {0x00u, 0x2Fu, 0x7Fu, 0x80u, 0xFFu}) {
    for (unsigned b = 0; b < 256; ++b) {
      const bool special = b == '"' || b == '\\' || b < 0x20;
      const bool high = b >= 0x80;
      const bool digit = b >= '0' && b <= '9';
      const bool bg_special = background < 0x20;
      const bool bg_high = background >= 0x80;
      for (size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(::testing::Message() << "background " << background
                                          << ", byte " << b << " at " << i);
        std::string block(16, static_cast<char>(background));
        block[i] = static_cast<char>(b);
        const uint32_t at = uint32_t{1} << i;
        // The 15 places that hold the background: for i = 3, at is 0x0008 and all is 0xFFF7.
        const uint32_t all = 0xFFFF & ~at;
        EXPECT_EQ(Bits(TypeParam::SpecialMask(block.data())),
                  Bits((special ? at : 0) | (bg_special ? all : 0)));
        EXPECT_EQ(Bits(TypeParam::SpecialOrHighMask(block.data())),
                  Bits((special || high ? at : 0) |
                       (bg_special || bg_high ? all : 0)));
        // None of the backgrounds is a digit, so the other places must stay clear.
        EXPECT_EQ(Bits(TypeParam::DigitMask(block.data())),
                  Bits(digit ? at : 0));
        const BlockClasses got = TypeParam::Classes(block.data());
        const BlockClasses want = ClassesOf(block);
        EXPECT_EQ(Bits(got.quote), Bits(want.quote));
        EXPECT_EQ(Bits(got.backslash), Bits(want.backslash));
        EXPECT_EQ(Bits(got.op), Bits(want.op));
        EXPECT_EQ(Bits(got.space), Bits(want.space));
        EXPECT_EQ(Bits(got.control), Bits(want.control));
      }
    }
  }
}

TYPED_TEST(SimdTest, EqualMaskOfTwoBlocks) {
  struct Pair {
    std::string p, q;
    const char* equal;
  };
  // The unequal bytes of the last two pairs differ in only their highest or lowest bit, so a
  // comparison that ignores either bit fails.
  const Pair pairs[] = {
      {Block(R"(,"Alt":1234,"Gnd)"), Block(R"(,"Alt":1234,"Gnd)"),
       "xxxxxxxxxxxxxxxx"},
      {Block(R"(,"Alt":1234,"Gnd)"), Block(R"(,"Alt":1235,"GND)"),
       "xxxxxxxxxx.xxx.."},
      {std::string(16, '\x00'), std::string(16, '\x80'), "................"},
      {Block(
           "\x00\x80\xFF\x7F\x01\xFE\x00\x80\xFF\x7F\x01\xFE\x00\x80\xFF\x7F"),
       Block(
           "\x00\x81\xFF\x7E\x01\xFF\x00\x80\x7F\x7F\x00\xFE\x00\x00\xFF\x7F"),
       "x.x.x.xx.x.xx.xx"},
  };
  for (const Pair& c : pairs) {
    SCOPED_TRACE(::testing::PrintToString(c.p) + " " +
                 ::testing::PrintToString(c.q));
    EXPECT_EQ(Bits(TypeParam::EqualMask(c.p.data(), c.q.data())),
              Bits(Marks(c.equal)));
  }
}

TYPED_TEST(SimdTest, FoldedEqualMaskSetsTheBitsBeforeComparing) {
  // bits 0x20 on the key's letters of a member head: any case of them
  // matches, and only their case.
  const std::string head = Block(R"(,"icao":"alt":1,)");
  // A blank is 0x20, the bit between the cases: 'I' is 0x49, and 0x49 | 0x20 is 0x69, 'i'. Only
  // the first block is folded, so head must already be in lower case.
  const std::string bits = Block("\0\0    \0\0\0   \0\0\0\0");
  struct Case {
    std::string p;
    const char* equal;
  };
  // In the fourth case 0x0C, 0x02, 0x1A and 0x11 are ',', '"', ':' and '1' without bit 0x20; they
  // must not match, as bits is zero there. Its literal is split because "\x02A" would read as one
  // hex escape. In the last, '@' folds to 0x60, one short of 'a'.
  const Case cases[] = {
      {Block(R"(,"icao":"alt":1,)"), "xxxxxxxxxxxxxxxx"},
      {Block(R"(,"ICAO":"ALT":1,)"), "xxxxxxxxxxxxxxxx"},
      {Block(R"(,"iCaO":"aLt":1,)"), "xxxxxxxxxxxxxxxx"},
      // Bytes whose case bit alone differs from a letter's, and the case
      // bit of bytes that are not folded.
      {Block("\x0c\x02"
             "ICAO\x02\x1a\x02"
             "ALT\x02\x1a\x11\x0c"),
       "..xxxx...xxx...."},
      {Block(R"(,"ic@o":"alt":1,)"), "xxxx.xxxxxxxxxxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.p));
    EXPECT_EQ(
        Bits(TypeParam::FoldedEqualMask(c.p.data(), head.data(), bits.data())),
        Bits(Marks(c.equal)));
  }
  // With no bits set it is EqualMask.
  const std::string none(16, '\0');
  EXPECT_EQ(TypeParam::FoldedEqualMask(head.data(), head.data(), none.data()),
            0xFFFFu);
  // cases[1] has the letters in capitals, so unfolded they differ and only the punctuation and the
  // '1' match.
  EXPECT_EQ(Bits(TypeParam::FoldedEqualMask(cases[1].p.data(), head.data(),
                                            none.data())),
            Bits(Marks("xx....xxx...xxxx")));
}

// Every implementation reads its block at any alignment.
TYPED_TEST(SimdTest, AnyAlignment) {
  const std::string text = R"(xx"Alt":-1234.5,"Icao":"4CA2B1"}xx)";
  // The text has 34 bytes, so at runs from 0 to 18: every offset modulo 16 occurs, and no block
  // reads past the end.
  for (size_t at = 0; at + 16 <= text.size(); ++at) {
    SCOPED_TRACE(at);
    const char* p = text.data() + at;
    uint32_t special = 0, digits = 0;
    for (size_t i = 0; i < 16; ++i) {
      special |= uint32_t{p[i] == '"'} << i;
      digits |= uint32_t{p[i] >= '0' && p[i] <= '9'} << i;
    }
    EXPECT_EQ(TypeParam::SpecialMask(p), special);
    // The text has no backslash, control or high byte, so both masks come down to the quotes.
    EXPECT_EQ(TypeParam::SpecialOrHighMask(p), special);
    EXPECT_EQ(TypeParam::DigitMask(p), digits);
    EXPECT_EQ(TypeParam::EqualMask(p, p), 0xFFFFu);
  }
}

// The decoder scans with the vector unit of the machines it is built for,
// and with the portable primitives only when the build asks for them.
TEST(SimdChoiceTest, TheTargetsVectorUnitUnlessPortableIsAsked) {
#if defined(FP_SIMD_PORTABLE)
  // Tested before the architecture, so a portable build on x86-64 expects "portable" and not
  // "sse2".
  EXPECT_EQ(Simd::kName, "portable");
#elif defined(__x86_64__)
  EXPECT_EQ(Simd::kName, "sse2");
#elif defined(__aarch64__)
  EXPECT_EQ(Simd::kName, "neon");
#else
  // Reported as skipped, not passed, because there is no name to compare with here.
  GTEST_SKIP() << "no vector unit expected on this target";
#endif
}

}  // namespace
}  // namespace feedprobe::vrs

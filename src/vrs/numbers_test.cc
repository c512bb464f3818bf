#include "src/vrs/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/testing/exact_text.h"

namespace feedprobe::vrs {
namespace {

using Exact = ::feedprobe::testing::ExactText;

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

// Each number is followed by nothing, by one byte that ends it and by
// enough bytes that the short paths look at it: every result must be the
// same, and each function must stop right after the number.
TEST(NumbersTest, ParseStopsAfterTheNumberWhateverFollows) {
  struct Case {
    std::string number;
    double as_double;
    std::optional<int64_t> as_int;  // empty: ParseInt64 refuses it
  };
  const Case cases[] = {
      {"0", 0.0, 0},
      {"-0", -0.0, 0},
      {"7", 7.0, 7},
      {"-12", -12.0, -12},
      {"12345678", 12345678.0, 12345678},
      {"123456789", 123456789.0, 123456789},
      {"999999999999999", 999999999999999.0, 999999999999999},
      {"1000000000000000", 1e15, 1000000000000000},
      {"9223372036854775807", 9223372036854775807.0, INT64_MAX},
      {"-9223372036854775808", -9223372036854775808.0, INT64_MIN},
      {"9223372036854775808", 9223372036854775808.0, std::nullopt},
      {"12345678901234567890", 12345678901234567890.0, std::nullopt},
      {"123456789012345", 123456789012345.0, 123456789012345},
      {"0.5", 0.5, std::nullopt},
      {"-33.94612", -33.94612, std::nullopt},
      {"12345678.1234567", 12345678.1234567, std::nullopt},
      {"1.00000000000000011", 1.00000000000000011, std::nullopt},
      {"0.000001", 1e-6, std::nullopt},
      {"1e2", 100.0, std::nullopt},
      {"-2.5E-3", -0.0025, std::nullopt},
      {"4e+22", 4e22, std::nullopt},
      {"1e-400", 0.0, std::nullopt},
      // Floats printed in full: 8 digits on either side of the point (a
      // word each), 19 digits with 1 to 3 past the 16th, the most that
      // each side of the point takes, a zero of 17 digits, and numbers a
      // digit or an exponent too long for the plain path.
      {"12345678.12345678", 12345678.12345678, std::nullopt},
      {"-51.94971812345678", -51.94971812345678, std::nullopt},
      {"6.0019291376635335", 6.0019291376635335, std::nullopt},
      {"123.4567890123456789", 123.4567890123456789, std::nullopt},
      {"99999999.99999999999", 99999999.99999999999, std::nullopt},
      {"0.1234567890123456", 0.1234567890123456, std::nullopt},
      {"1234567890123456.7", 1234567890123456.7, std::nullopt},
      {"-0.0000000000000000", -0.0, std::nullopt},
      {"1.234567890123456789", 1.234567890123456789, std::nullopt},
      {"0.12345678901234567890", 0.12345678901234567890, std::nullopt},
      {"51.949718123456789e1", 519.49718123456789, std::nullopt},
      {"438.74901019662104E-2", 4.3874901019662104, std::nullopt},
  };
  for (const Case& c : cases) {
    // The last is room for every plain path's loads.
    for (const std::string& after : {std::string(), std::string(","),
                                     std::string("}"), std::string(64, ' ')}) {
      SCOPED_TRACE(::testing::PrintToString(c.number + after));
      const Exact text(c.number + after);
      const char* want_end = text.begin() + c.number.size();

      double d = -1;
      EXPECT_EQ(ParseDouble(text.begin(), text.end(), &d), want_end);
      EXPECT_EQ(Bits(d), Bits(c.as_double)) << d;

      int64_t i = -1;
      const char* int_end = ParseInt64(text.begin(), text.end(), &i);
      if (c.as_int) {
        EXPECT_EQ(int_end, want_end);
        EXPECT_EQ(i, *c.as_int);
      } else {
        EXPECT_EQ(int_end, nullptr);
        EXPECT_EQ(i, -1) << "written on failure";
      }

      EXPECT_EQ(SkipNumber(text.begin(), text.end()), want_end);
    }
  }
}

TEST(NumbersTest, FailuresSayWhereAndWhy) {
  struct Case {
    std::string text;
    bool whole;  // as ParseInt64 reads it, else as ParseDouble
    FaultKind kind;
    size_t at;
    std::string_view what;
  };
  const Case cases[] = {
      {"-", false, FaultKind::kSyntax, 1, "expected a digit"},
      {"-x", true, FaultKind::kSyntax, 1, "expected a digit"},
      {"+1", false, FaultKind::kSyntax, 0, "expected a digit"},
      {"1.", false, FaultKind::kSyntax, 2,
       "expected a digit after the decimal point"},
      {"1.e5", true, FaultKind::kSyntax, 2,
       "expected a digit after the decimal point"},
      {"1e", false, FaultKind::kSyntax, 2, "expected a digit in the exponent"},
      {"2.5E+", true, FaultKind::kSyntax, 5,
       "expected a digit in the exponent"},
      {"1e309", false, FaultKind::kRange, 0,
       "takes only numbers within the range of a 64-bit float"},
      {"1.5", true, FaultKind::kType, 0,
       "takes only whole numbers, without fraction or exponent"},
      {"1e3", true, FaultKind::kType, 0,
       "takes only whole numbers, without fraction or exponent"},
      {"-9223372036854775809", true, FaultKind::kRange, 0,
       "takes only numbers within the signed 64-bit range"},
      {"-1.7976931348623159e308", false, FaultKind::kRange, 0,
       "takes only numbers within the range of a 64-bit float"},
      {"12345678.1234567890e", false, FaultKind::kSyntax, 20,
       "expected a digit in the exponent"},
  };
  for (const Case& c : cases) {
    for (size_t room : {0, 64}) {
      SCOPED_TRACE(::testing::Message()
                   << c.text << " with " << room << " bytes after it");
      const Exact text(c.text + std::string(room, ','));
      double d;
      int64_t i;
      EXPECT_EQ(c.whole ? ParseInt64(text.begin(), text.end(), &i)
                        : ParseDouble(text.begin(), text.end(), &d),
                nullptr);
      const Fault f = NumberFault(text.begin(), text.end(), c.whole);
      EXPECT_EQ(f.kind, c.kind);
      EXPECT_EQ(f.at - text.begin(), static_cast<ptrdiff_t>(c.at));
      EXPECT_EQ(f.what, c.what);
      if (c.kind == FaultKind::kSyntax) {
        EXPECT_EQ(SkipNumber(text.begin(), text.end()), nullptr);
      }
    }
  }
}

// The digit conversion for every count of digits it takes, with the digits
// at the very end of the text (read a byte at a time) and with room after
// them (read eight at a time).
TEST(NumbersTest, DigitsOfEveryLength) {
  const std::string digits = "9081726354453627189";
  for (size_t n = 0; n <= digits.size(); ++n) {
    const std::string d = digits.substr(0, n);
    uint64_t want = 0;
    std::from_chars(d.data(), d.data() + d.size(), want);
    for (size_t room : {0, 8, 16}) {
      SCOPED_TRACE(::testing::Message()
                   << d << " with " << room << " bytes after it");
      const Exact text(d + std::string(room, '7'));
      EXPECT_EQ(numbers::Digits(text.begin(), n, text.end()), want);
      if (n >= 1 && n <= 16 && room == 16) {
        EXPECT_EQ(
            numbers::SixteenOrFewer(text.begin(), static_cast<unsigned>(n)),
            want);
      }
    }
  }
}

TEST(NumbersTest, PowersOfTenAreExact) {
  uint64_t integer = 1;
  for (size_t i = 0; i < numbers::kPowersOfTen.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string text = "1e" + std::to_string(i);
    double want;
    std::from_chars(text.data(), text.data() + text.size(), want);
    EXPECT_EQ(numbers::kPowersOfTen[i].exact, want);
    if (i <= 19) {
      EXPECT_EQ(numbers::kPowersOfTen[i].integer, integer);
      if (i < 19) integer *= 10;
    }
  }
}

// Doubles written with up to 19 digits, which a division or product of
// 128-bit integers rounds: the same double as std::from_chars gives, bit
// for bit, on the cases where rounding is hardest (exact ties, one past a
// tie, the ends of the exponent range) and on a seeded sweep of every
// digit count, place of the point and short exponent.
TEST(NumbersTest, LongDecimalsRoundAsFromChars) {
  std::vector<std::string> texts = {
      "9007199254740993",     // 2^53 + 1: a tie, to even (down)
      "9007199254740995",     // 2^53 + 3: a tie, to even (up)
      "9007199254740993.00",  // the same with a fraction of zeros
      "4503599627370497.5",   // 2^52 + 1.5: a tie between two odd and even
      "4503599627370496.5",   // 2^52 + 0.5: a tie, to even (down)
      "0.30000000000000004",  // 0.1 + 0.2
      "51.949718123456789",   // a position printed in full
      "-9.0093710000000001",
      "1.7976931348623157e19",
      "9999999999999999999",  // the most digits: 19
      "0.9999999999999999999",
      "1e-19",
      "1234567890123456789e-19",
      "1234567890123456789e19",
      "0.0000000000000000001",  // 20 digits in all: the general path
      "-0.0000000000000000",
      "2.2250738585072011e-19",
      // Next to halfway between two doubles (1 + 2^-53 is
      // 1.00000000000000011102...) or next to a double, where the
      // estimated quotient alone cannot tell which way to round.
      "1.000000000000000111",
      "1.000000000000000112",
      "1.000000000000000110",
      "1.000000000000000222",
      "1.000000000000000333",
      "-2.000000000000000444",
      "12.00000000000000178",
      "99999999.99999999",
      "0.9999999999999999",
  };
  std::mt19937_64 rng(20261221);
  for (int i = 0; i < 100000; ++i) {
    const int n = 1 + static_cast<int>(rng() % 19);
    std::string digits = std::to_string(rng() % 9 + 1);
    while (static_cast<int>(digits.size()) < n) {
      digits += static_cast<char>('0' + rng() % 10);
    }
    const auto point = static_cast<size_t>(rng() % static_cast<uint64_t>(n));
    std::string t = point == 0
                        ? digits
                        : digits.substr(0, point) + "." + digits.substr(point);
    if (rng() % 4 == 0) {
      t += "e" + std::to_string(static_cast<int>(rng() % 19) - 9);
    }
    if (rng() % 2 == 0) t = "-" + t;
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    double want = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), want);
    ASSERT_EQ(ec, std::errc());
    // Exactly the text's bytes, as Exact holds them, and with room after
    // them for the paths that load whole blocks (digits in it, to catch a
    // count that runs past the number's end).
    for (const std::string& tail :
         {std::string(), "}" + std::string(63, '7')}) {
      std::vector<char> bytes(t.begin(), t.end());
      bytes.insert(bytes.end(), tail.begin(), tail.end());
      const char* number_end = bytes.data() + t.size();
      double got = 0;
      ASSERT_EQ(ParseDouble(bytes.data(), bytes.data() + bytes.size(), &got),
                number_end)
          << tail.size() << " bytes after it";
      ASSERT_EQ(Bits(got), Bits(want)) << tail.size() << " bytes after it";
    }
  }
}

}  // namespace
}  // namespace feedprobe::vrs

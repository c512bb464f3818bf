#include "src/vrs/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace feedprobe::vrs {
namespace {

// A copy of text in a buffer of exactly its size, so that the address
// sanitizer catches any read beyond it.
class Exact {
 public:
  explicit Exact(std::string_view text)
      : size_(text.size()), bytes_(std::make_unique<char[]>(text.size())) {
    std::copy(text.begin(), text.end(), bytes_.get());
  }
  const char* begin() const { return bytes_.get(); }
  const char* end() const { return bytes_.get() + size_; }

 private:
  size_t size_;
  std::unique_ptr<char[]> bytes_;
};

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
  };
  for (const Case& c : cases) {
    for (const std::string& after : {std::string(), std::string(","),
                                     std::string("}"), std::string(40, ' ')}) {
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
  };
  for (const Case& c : cases) {
    for (size_t room : {0, 40}) {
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

}  // namespace
}  // namespace feedprobe::vrs

#include "src/vrs/skip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <string_view>

#include "support/testing/exact_text.h"

namespace feedprobe::vrs {
namespace {

using Exact = ::feedprobe::testing::ExactText;

// Cases that depend only on the seed.
class Random {
 public:
  explicit Random(uint64_t seed) : gen_(seed) {}
  uint64_t Next() { return gen_(); }
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

 private:
  std::mt19937_64 gen_;
};

// How ValueSkipper passes over the value at the start of a text: the
// offset after it, or its fault and the fault's offset.
struct Skipped {
  ptrdiff_t end = -1;
  std::string what;
  ptrdiff_t at = -1;
  bool operator==(const Skipped&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Skipped& s) {
  return os << "{end " << s.end << ", \"" << s.what << "\" at " << s.at << "}";
}

Skipped Ends(ptrdiff_t end) { return {end, "", -1}; }
Skipped Fails(std::string_view what, ptrdiff_t at) {
  return {-1, std::string(what), at};
}

Skipped Skip(std::string_view text) {
  const Exact buf(text);
  Fault fault;
  ValueSkipper skipper(buf.end(), &fault);
  Skipped r;
  if (const char* after = skipper.Value(buf.begin(), 1)) {
    r.end = after - buf.begin();
  } else {
    r.what = fault.what;
    r.at = fault.at - buf.begin();
  }
  return r;
}

// The plain path of SkipNumber against its general path, for numbers of
// every length up to beyond the block it looks at, with and without a
// point at each place, followed by what ends them or would make them
// longer, with the room the plain path needs and without.
TEST(SkipTest, PlainNumbersEndWhereTheGeneralPathEndsThem) {
  std::vector<std::string> numbers;
  for (const std::string_view sign : {"", "-"}) {
    for (const std::string_view lead : {"1", "0", "9"}) {
      for (size_t digits = 1; digits <= 20; ++digits) {
        std::string n(sign);
        n += lead;
        for (size_t i = 1; i < digits; ++i)
          n += static_cast<char>('0' + i % 10);
        numbers.push_back(n);
        for (size_t point = 1; point <= digits; ++point) {
          numbers.push_back(n.substr(0, sign.size() + point) + "." +
                            n.substr(sign.size() + point));
        }
      }
    }
  }
  for (const std::string_view odd :
       {"", "-", ".5", "-.5", "--1", "1..5", "1.2.3", "00", "-01", "01.5"}) {
    numbers.emplace_back(odd);
  }
  for (const std::string& n : numbers) {
    for (const std::string_view after :
         {"", ",", "]", "}", " ", ".", ".5", "e", "E+2", "e-", "x"}) {
      for (const size_t room : {0, 40}) {
        std::string text = n;
        text += after;
        text += std::string(room, ',');
        SCOPED_TRACE(::testing::PrintToString(text));
        const Exact buf(text);
        EXPECT_EQ(SkipNumber(buf.begin(), buf.end()),
                  numbers::SkipScanned(buf.begin(), buf.end()));
      }
    }
  }
}

// The grammar of what PlainNumbers passes over: numbers, each ended by a
// comma, and the last by ']' or a comma.
bool PlainNumberList(std::string_view s) {
  static const std::regex kList(
      "(-?(0|[1-9][0-9]*)(\\.[0-9]+)?,)*-?(0|[1-9][0-9]*)(\\.[0-9]+)?[,\\]]");
  return std::regex_match(s.begin(), s.end(), kList);
}

// A window's worth of bytes that are mostly numbers and commas, with now
// and then a byte that breaks the grammar or ends the window's run.
std::string NumberishWindow(Random* random) {
  static constexpr std::string_view kNumbers[] = {"0",
                                                  "-0",
                                                  "7",
                                                  "-12",
                                                  "39.300117",
                                                  "-2.261780",
                                                  "1717243140000",
                                                  "0.5",
                                                  "10",
                                                  "12345678901234567890.123"};
  static constexpr std::string_view kBytes = "0123456789.-,] e+\"x";
  std::string s;
  while (s.size() < kNumberWindow + 16) {
    s += kNumbers[random->Below(std::size(kNumbers))];
    s += random->Below(8) == 0 ? ']' : ',';
  }
  const size_t faults = random->Below(3);
  for (size_t i = 0; i < faults; ++i) {
    s[random->Below(kNumberWindow)] = kBytes[random->Below(kBytes.size())];
  }
  return s;
}

// PlainNumbers on windows of any content: it passes over exactly what the
// grammar allows, as far as it says, and refuses only what it must (a
// window whose run of number bytes is no list of numbers, or ends in
// anything but ']', or has no comma to stop at before a number).
TEST(SkipTest, PlainNumbersTakeWhatTheGrammarTakesAndNoMore) {
  Random random(21);
  for (int n = 0; n < 20000; ++n) {
    const std::string s = NumberishWindow(&random);
    if (s[0] != '-' && (s[0] < '0' || s[0] > '9')) continue;
    SCOPED_TRACE(s.substr(0, kNumberWindow));
    const std::string_view window(s.data(), kNumberWindow);
    const size_t run = window.find_first_not_of("0123456789.-,");
    ptrdiff_t want = -1;
    if (run != std::string_view::npos) {
      if (window[run] == ']' && PlainNumberList(window.substr(0, run + 1))) {
        want = static_cast<ptrdiff_t>(run + 1);
      }
    } else {
      const size_t comma = window.find_last_of(',', kNumberWindow - 2);
      if (comma != std::string_view::npos &&
          PlainNumberList(window.substr(0, comma + 1)) &&
          (window[comma + 1] == '-' || IsDigit(window[comma + 1]))) {
        want = static_cast<ptrdiff_t>(comma + 1);
      }
    }
    const char* after = PlainNumbers(s.data());
    EXPECT_EQ(after == nullptr ? -1 : after - s.data(), want);
  }
}

// Every way an element of a skipped array can fail, after prefixes that
// put it at each place of the first two windows, with room after the
// array and without: the fault is the exact path's, at the same byte.
TEST(SkipTest, FaultsInsideArraysOfNumbersAreTheExactPaths) {
  struct Case {
    std::string_view tail;  // after the prefix of the array
    Skipped want;           // offsets within the tail
  };
  const Case cases[] = {
      {"3]", Ends(2)},
      {"-0.25,1717243140000,0]", Ends(22)},
      {"1.5e3, 2 ,true]", Ends(15)},
      {"[4],{\"a\":1}]", Ends(12)},
      {"01]", Fails("expected ',' or ']' in an array", 1)},
      {"1.]", Fails("expected a digit after the decimal point", 2)},
      {"-]", Fails("expected a digit", 1)},
      {"--1]", Fails("expected a digit", 1)},
      {"1e]", Fails("expected a digit in the exponent", 2)},
      {"1.2.3]", Fails("expected ',' or ']' in an array", 3)},
      {"1-2]", Fails("expected ',' or ']' in an array", 1)},
      {".5]", Fails("expected a value", 0)},
      {"1,,2]", Fails("expected a value", 2)},
      {"1,]", Fails("expected a value", 2)},
      {"1,tru]", Fails("invalid literal", 2)},
      {"\"a\\x\"]", Fails("invalid escape", 2)},
      {"\"a\x01\"]", Fails("control character in a string", 2)},
      {"1,2", Fails("expected ',' or ']' in an array", 3)},
  };
  for (const std::string_view unit : {"1,", "-0.25,"}) {
    for (size_t count = 0; count <= 40; ++count) {
      std::string head = "[";
      for (size_t i = 0; i < count; ++i) head += unit;
      for (const Case& c : cases) {
        for (const size_t room : {0, 80}) {
          const std::string text =
              head + std::string(c.tail) + std::string(room, '}');
          SCOPED_TRACE(::testing::PrintToString(text));
          Skipped want = c.want;
          const auto shift = static_cast<ptrdiff_t>(head.size());
          if (want.end >= 0) want.end += shift;
          if (want.at >= 0) want.at += shift;
          EXPECT_EQ(Skip(text), want);
        }
      }
    }
  }
}

// Strings in skipped values, keys included, with escapes at every place
// against the skipper's blocks (n plain bytes where the '@' is), the text
// ending right after them or not: each ends where it ends, or fails as the
// exact path does, at the same byte.
TEST(SkipTest, EscapedStringsInsideSkippedValues) {
  struct Case {
    std::string_view text;  // '@' stands for the plain bytes
    Skipped want;           // offsets with no plain bytes
  };
  const Case cases[] = {
      {R"({"FSeen":"@\/Date(1717241947273)\/","Cos":[1,2]})", Ends(47)},
      {R"(["@\\\"\/\b\f\n\r\t\u00e9",true])", Ends(31)},
      {R"({"@\"k\"":"v@\/"})", Ends(15)},
      {R"({"@\/\q":1})", Fails("invalid escape", 4)},
      {R"(["@\/\u12"])", Fails("invalid \\u escape", 4)},
      {"[\"@\\/\x01\"]", Fails("control character in a string", 4)},
      {R"({"a":"@\/)", Fails("unterminated string", 8)},
      {R"(["@\/\)", Fails("unterminated string", 4)},
      {R"({"@\/":"\/Date(1717241947273)\/)", Fails("unterminated string", 30)},
  };
  for (const Case& c : cases) {
    for (size_t n = 0; n <= 34; ++n) {
      std::string text;
      size_t shift = 0;
      for (const char ch : c.text) {
        if (ch == '@') {
          text.append(n, 'a');
          shift += n;
        } else {
          text += ch;
        }
      }
      SCOPED_TRACE(::testing::PrintToString(text));
      // Every offset of the cases lies after the last '@'.
      Skipped want = c.want;
      const auto by = static_cast<ptrdiff_t>(shift);
      if (want.end >= 0) want.end += by;
      if (want.at >= 0) want.at += by;
      EXPECT_EQ(Skip(text), want);
    }
  }
}

}  // namespace
}  // namespace feedprobe::vrs

/*
 * Drives FlagSet with tables of argument lists and checks status, diagnostics, targets and
 * leftover arguments, then checks the value parsers and FormatDuration directly. The fixtures
 * reuse one FlagSet over the cases of a test, which works because Parse resets the targets before
 * it reads arguments. ExpectOutcome is the shared check for the int, float and duration parsers,
 * and the formatter's test feeds its text back to ParseDuration, tying the two together.
 */
#include "support/flags/flags.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "support/text/quote.h"

namespace feedprobe::flags {
namespace {

using std::chrono::nanoseconds;
using Status = ParseResult::Status;

constexpr std::string_view kFeedProbeUsage =
    "Usage of ./feed-probe:\n"
    "  -host string\n"
    "    \tVRS host to connect to (default \"localhost\")\n"
    "  -port int\n"
    "    \tVRS port to connect to (default 33005)\n";

// Brackets each argument so that a failure's trace shows empty ones and where each ends: -host and
// an empty text give [-host][].
std::string Join(const std::vector<std::string_view>& args) {
  std::string out;
  for (std::string_view a : args) {
    out += '[';
    out += a;
    out += ']';
  }
  return out;
}

// The option set of feed-probe, defined in the order its main defines it.
class FeedProbeFlagsTest : public ::testing::Test {
 protected:
  // The options are defined in the body because host_ and port_ come after flags_: by then both
  // are initialized, so port_'s own initializer cannot overwrite the default set here.
  FeedProbeFlagsTest() : flags_("./feed-probe") {
    flags_.String("host", &host_, "localhost", "VRS host to connect to");
    flags_.Int("port", &port_, 33005, "VRS port to connect to");
  }

  ParseResult Parse(const std::vector<std::string_view>& args) {
    return flags_.Parse(args);
  }

  FlagSet flags_;
  std::string host_;
  int64_t port_ = 0;
};

TEST_F(FeedProbeFlagsTest, UsageText) {
  EXPECT_EQ(flags_.Usage(), kFeedProbeUsage);
}

TEST_F(FeedProbeFlagsTest, FormsStopRulesAndRepeats) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view host;
    int64_t port;
    std::vector<std::string> rest;
  };
  // Numbers follow ParseInt: 0x80ed is 32768 + 224 + 13 = 33005, and the leading zero makes 033005
  // octal, 12288 + 1536 + 5 = 13829. In the stop cases the first "--" is dropped from rest and a
  // second one is kept, while a lone "-" or an empty argument stays as the first leftover.
  const Case cases[] = {
      {{}, "localhost", 33005, {}},
      {{"-host", "a"}, "a", 33005, {}},
      {{"--host", "a"}, "a", 33005, {}},
      {{"-host=a"}, "a", 33005, {}},
      {{"--host=a"}, "a", 33005, {}},
      {{"-host="}, "", 33005, {}},
      {{"-host", ""}, "", 33005, {}},
      {{"-host=a=b"}, "a=b", 33005, {}},
      {{"-host", "[::1]", "-port", "1"}, "[::1]", 1, {}},
      // The separate value is taken even when it looks like an option.
      {{"-host", "-port"}, "-port", 33005, {}},
      {{"-host", "--"}, "--", 33005, {}},
      {{"-port", "-5"}, "localhost", -5, {}},
      {{"-port=0x80ed"}, "localhost", 33005, {}},
      {{"-port", "033005"}, "localhost", 13829, {}},
      // The last of repeated options wins.
      {{"-port", "1", "--port=2", "-host", "a", "-host", "b"}, "b", 2, {}},
      // Parsing stops at the first non-option; what follows is left alone.
      {{"-port", "1", "word", "-host", "a"},
       "localhost",
       1,
       {"word", "-host", "a"}},
      {{"-", "-host", "a"}, "localhost", 33005, {"-", "-host", "a"}},
      {{"", "-host", "a"}, "localhost", 33005, {"", "-host", "a"}},
      {{"--", "-host", "a"}, "localhost", 33005, {"-host", "a"}},
      {{"-host", "a", "--", "--"}, "a", 33005, {"--"}},
      {{"word", "-x"}, "localhost", 33005, {"word", "-x"}},
      {{"word", "-h"}, "localhost", 33005, {"word", "-h"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    // Left over from an earlier parse: every parse starts from the defaults.
    host_ = "stale";
    port_ = 7;
    const ParseResult r = Parse(c.args);
    EXPECT_EQ(r.status, Status::kOk);
    EXPECT_EQ(r.ExitStatus(), 0);
    EXPECT_EQ(r.diagnostics, "");
    EXPECT_EQ(host_, c.host);
    EXPECT_EQ(port_, c.port);
    EXPECT_EQ(r.rest, c.rest);
  }
}

TEST_F(FeedProbeFlagsTest, HelpInAnyForm) {
  // The value after = is ignored, so --h=false still asks for help. Parsing ends at the request:
  // the undefined -x after -h is not reached, while in the last case the port is set to 1 before
  // help is found.
  const std::vector<std::string_view> cases[] = {
      {"-h"},      {"--h"},       {"-help"},    {"--help"},
      {"-help=x"}, {"--h=false"}, {"-h", "-x"}, {"-port", "1", "-help"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(Join(args));
    const ParseResult r = Parse(args);
    EXPECT_EQ(r.status, Status::kHelp);
    EXPECT_EQ(r.ExitStatus(), 0);
    EXPECT_EQ(r.diagnostics, kFeedProbeUsage);
    EXPECT_TRUE(r.rest.empty());
  }
}

TEST_F(FeedProbeFlagsTest, FaultsGiveOneLineThenUsage) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view line;
  };
  // Names must match in full and in case, so -hostname and -Host are unknown. The first fault
  // wins: -x is reported although -h follows it. At most two dashes are stripped, so ---x leaves
  // the name -x and -= leaves =, both syntax faults. 9223372036854775808 is one more than the
  // largest int64_t.
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-hostname", "a"}, "flag provided but not defined: -hostname"},
      {{"-Host", "a"}, "flag provided but not defined: -Host"},
      {{"-port", "1", "-x", "-h"}, "flag provided but not defined: -x"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"--host"}, "flag needs an argument: -host"},
      {{"-port", "1", "-port"}, "flag needs an argument: -port"},
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port="}, "invalid value \"\" for flag -port: parse error"},
      {{"--port", "1_"}, "invalid value \"1_\" for flag -port: parse error"},
      {{"-port", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -port: value out of "
       "range"},
      {{"-port=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -port: value out of "
       "range"},
      {{"-port", "8\t\xff"},
       "invalid value \"8\\t\\xff\" for flag -port: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"---port=1"}, "bad flag syntax: ---port=1"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-="}, "bad flag syntax: -="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    const ParseResult r = Parse(c.args);
    EXPECT_EQ(r.status, Status::kFault);
    EXPECT_EQ(r.ExitStatus(), 2);
    // Compares the whole text, which also covers the escapes in a quoted value: a tab and the byte
    // ff come out as \t and \xff.
    EXPECT_EQ(r.diagnostics,
              std::string(c.line) + "\n" + std::string(kFeedProbeUsage));
    EXPECT_TRUE(r.rest.empty());
  }
}

TEST(FlagSetTest, UsageOfEveryKind) {
  FlagSet flags("feed-sim");
  std::string s1, s2;
  int64_t i1 = 0, i2 = 0;
  bool b1 = false, b2 = false;
  double f1 = 0, f2 = 0, f3 = 0;
  // Left without a value here: Duration writes the default to its target at once.
  nanoseconds d1, d2;
  // Defined out of order: the usage text sorts by name.
  flags.Duration("wait", &d1, std::chrono::seconds(90), "pause");
  flags.Duration("delay", &d2, nanoseconds(0), "delay");
  flags.Float("rate", &f1, 0.1, "rate");
  flags.Float("gain", &f2, 0, "gain");
  // Zero and negative zero part ways: gain shows no default, bias shows -0.
  flags.Float("bias", &f3, -0.0, "bias");
  flags.Bool("v", &b1, false, "verbose");
  flags.Bool("loop", &b2, true, "loop");
  flags.Int("count", &i1, -3, "count");
  flags.Int("seed", &i2, 0, "seed");
  // The quotes and the newline are escaped in the usage, while the printable non-ASCII letter
  // stays as it is.
  flags.String("name", &s1, "a \"b\"\n\u00e9", "name");
  flags.String("file", &s2, "", "");
  // Ninety seconds appear as 1m30s. The two bool options have no kind word, and v shows no default
  // because false is its zero.
  EXPECT_EQ(flags.Usage(),
            "Usage of feed-sim:\n"
            "  -bias float\n"
            "    \tbias (default -0)\n"
            "  -count int\n"
            "    \tcount (default -3)\n"
            "  -delay duration\n"
            "    \tdelay\n"
            "  -file string\n"
            "    \t\n"
            "  -gain float\n"
            "    \tgain\n"
            "  -loop\n"
            "    \tloop (default true)\n"
            "  -name string\n"
            "    \tname (default \"a \\\"b\\\"\\n\u00e9\")\n"
            "  -rate float\n"
            "    \trate (default 0.1)\n"
            "  -seed int\n"
            "    \tseed\n"
            "  -v\n"
            "    \tverbose\n"
            "  -wait duration\n"
            "    \tpause (default 1m30s)\n");
}

class BoolFlagTest : public ::testing::Test {
 protected:
  // The color option defaults to true while its member starts as false, so an expected true can
  // only come from the definition or a parse.
  BoolFlagTest() : flags_("prog") {
    flags_.Bool("v", &verbose_, false, "verbose");
    flags_.Bool("color", &color_, true, "color");
    flags_.Int("n", &n_, 0, "count");
  }
  FlagSet flags_;
  bool verbose_ = false;
  bool color_ = false;
  int64_t n_ = 0;
};

TEST_F(BoolFlagTest, TakesNoSeparateValue) {
  struct Case {
    std::vector<std::string_view> args;
    bool verbose;
    bool color;
    std::vector<std::string> rest;
  };
  // A bool value has to be joined with =. In "-v false" the word false is the first non-option, so
  // v is true and parsing stops there; in "-v value -color=0" the color option is therefore not
  // read and stays true. Repeats follow the last one: -v and then -v=false ends as false.
  const Case cases[] = {
      {{}, false, true, {}},
      {{"-v"}, true, true, {}},
      {{"--v", "--color=false"}, true, false, {}},
      {{"-v", "false"}, true, true, {"false"}},
      {{"-v", "value", "-color=0"}, true, true, {"value", "-color=0"}},
      {{"-v", "-v=false"}, false, true, {}},
      {{"-color=f", "-color"}, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    const ParseResult r = flags_.Parse(c.args);
    EXPECT_EQ(r.status, Status::kOk) << r.diagnostics;
    EXPECT_EQ(verbose_, c.verbose);
    EXPECT_EQ(color_, c.color);
    EXPECT_EQ(r.rest, c.rest);
  }
}

TEST_F(BoolFlagTest, Spellings) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    SCOPED_TRACE(t);
    // The string needs a name of its own: the argument list holds a view into it, which must stay
    // valid during Parse.
    const std::string arg = "-v=" + std::string(t);
    ASSERT_EQ(flags_.Parse(std::vector<std::string_view>{arg}).status,
              Status::kOk);
    EXPECT_TRUE(verbose_);
  }
  // Tried on color, whose default is true, so a false result has to come from the argument.
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    SCOPED_TRACE(f);
    const std::string arg = "-color=" + std::string(f);
    ASSERT_EQ(flags_.Parse(std::vector<std::string_view>{arg}).status,
              Status::kOk);
    EXPECT_FALSE(color_);
  }
  // The empty text is a value too: "-v=" must fail, unlike plain "-v". Spaces are not trimmed, and
  // 2 does not count as true.
  for (std::string_view bad : {"", "yes", "tRUE", "2", " true", "\x01"}) {
    SCOPED_TRACE(bad);
    const std::string arg = "-v=" + std::string(bad);
    const ParseResult r = flags_.Parse(std::vector<std::string_view>{arg});
    EXPECT_EQ(r.status, Status::kFault);
    EXPECT_EQ(r.diagnostics, "invalid boolean value " + text::Quote(bad) +
                                 " for -v: parse error\n" + flags_.Usage());
  }
}

TEST(FlagSetTest, ProgramMayDefineHelpNames) {
  FlagSet flags("prog");
  bool h = false;
  // Once defined, -h is an ordinary bool option; help is a separate name and keeps its built-in
  // meaning.
  flags.Bool("h", &h, false, "hours");
  const std::vector<std::string_view> short_form = {"-h"};
  EXPECT_EQ(flags.Parse(short_form).status, Status::kOk);
  EXPECT_TRUE(h);
  const std::vector<std::string_view> long_form = {"--help"};
  EXPECT_EQ(flags.Parse(long_form).status, Status::kHelp);
}

TEST(FlagSetTest, FloatAndDurationValues) {
  FlagSet flags("prog");
  double rate = 0;
  nanoseconds wait;
  flags.Float("rate", &rate, 1.5, "rate");
  flags.Duration("wait", &wait, std::chrono::seconds(1), "wait");

  // 0x1p-2 is hexadecimal floating point, 1 times 2 to the power -2 = 0.25, which a double holds
  // exactly, so plain equality works below.
  const std::vector<std::string_view> good = {"-rate=0x1p-2", "-wait", "1h30m"};
  ASSERT_EQ(flags.Parse(good).status, Status::kOk);
  EXPECT_EQ(rate, 0.25);
  EXPECT_EQ(wait, std::chrono::minutes(90));

  struct Case {
    std::vector<std::string_view> args;
    std::string_view line;
  };
  // A duration needs a unit, so 10 is a parse error. 3000000h is well formed but passes the limit
  // of about 2562047h that 64-bit nanoseconds can hold, and 1e999 passes the largest double.
  const Case faults[] = {
      {{"-rate", "fast"}, "invalid value \"fast\" for flag -rate: parse error"},
      {{"-rate=1e999"},
       "invalid value \"1e999\" for flag -rate: value out of range"},
      {{"-wait", "10"}, "invalid value \"10\" for flag -wait: parse error"},
      {{"-wait=3000000h"},
       "invalid value \"3000000h\" for flag -wait: value out of range"},
  };
  for (const Case& c : faults) {
    SCOPED_TRACE(Join(c.args));
    const ParseResult r = flags.Parse(c.args);
    EXPECT_EQ(r.status, Status::kFault);
    EXPECT_EQ(r.diagnostics, std::string(c.line) + "\n" + flags.Usage());
  }
}

TEST(FlagSetTest, BadDefinitionIsReportedByParse) {
  struct Case {
    std::string_view name;
    std::string_view line;
  };
  // Each name is added after a valid -port. The first breaks the rule on duplicates; the others
  // are refused for the name itself.
  const Case cases[] = {
      {"port", "bad flag definition: -port defined twice"},
      {"", "bad flag definition: empty name"},
      {"-x", "bad flag definition: name \"-x\" begins with - or holds ="},
      {"a=b", "bad flag definition: name \"a=b\" begins with - or holds ="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set for each case, since the first definition fault is kept for the life of the set.
    FlagSet flags("prog");
    int64_t port = 0, other = 0;
    flags.Int("port", &port, 1, "port");
    flags.Int(c.name, &other, 2, "other");
    const ParseResult r = flags.Parse(std::vector<std::string_view>{});
    EXPECT_EQ(r.status, Status::kFault);
    EXPECT_EQ(r.diagnostics, std::string(c.line) + "\n" + flags.Usage());
    // Set by its own definition; Parse returned before the reset.
    EXPECT_EQ(port, 1);
  }
}

TEST(FlagSetTest, ParseArgvSkipsProgramName) {
  FlagSet flags("./feed-probe");
  std::string host;
  flags.String("host", &host, "localhost", "host");
  const char* argv[] = {"ignored", "-host", "example.org", "rest"};
  const ParseResult r = flags.ParseArgv(4, argv);
  EXPECT_EQ(r.status, Status::kOk);
  EXPECT_EQ(host, "example.org");
  EXPECT_EQ(r.rest, std::vector<std::string>{"rest"});
}

TEST(FlagSetTest, ListCollectsEveryValueInOrder) {
  FlagSet flags("./feed-watch");
  std::vector<std::string> feeds;
  std::string listen;
  flags.Strings("feed", &feeds, "feed to watch");
  flags.String("listen", &listen, "127.0.0.1:9650", "address");
  // Only an argument that names the option is split at =, so the separate value a=h:1 arrives
  // whole. The joined -dash and the empty text are collected too, and -listen in between does not
  // disturb the order.
  ParseResult r = flags.Parse(std::vector<std::string_view>{
      "-feed", "a=h:1", "--feed=-dash", "-listen", ":0", "-feed", ""});
  EXPECT_EQ(r.status, Status::kOk);
  EXPECT_EQ(feeds, (std::vector<std::string>{"a=h:1", "-dash", ""}));
  EXPECT_EQ(listen, ":0");
  // Each parse starts the list anew.
  r = flags.Parse(std::vector<std::string_view>{"-feed", "b"});
  EXPECT_EQ(feeds, std::vector<std::string>{"b"});
  r = flags.Parse(std::vector<std::string_view>{"-feed"});
  EXPECT_EQ(r.status, Status::kFault);
  EXPECT_EQ(r.diagnostics.substr(0, r.diagnostics.find('\n')),
            "flag needs an argument: -feed");
  // The kind shown is that of one element, and the empty list has no default text.
  EXPECT_EQ(flags.Usage(),
            "Usage of ./feed-watch:\n"
            "  -feed string\n"
            "    \tfeed to watch\n"
            "  -listen string\n"
            "    \taddress (default \"127.0.0.1:9650\")\n");
}

// A range error means good syntax with a value that does not fit. When both apply the syntax error
// wins, as cases below require.
enum class Want { kValue, kParseError, kRangeError };

// Checks one parse against its expected outcome: the value, or which of the
// two errors (and, for integers, a value of 0).
template <typename T>
void ExpectOutcome(const Result<T>& r, Want want, const T& value) {
  switch (want) {
    case Want::kValue:
      EXPECT_TRUE(r.err.ok()) << r.err.message();
      EXPECT_EQ(r.value, value);
      break;
    case Want::kParseError:
      EXPECT_TRUE(r.err.SameAs(ParseError())) << r.err.message();
      break;
    case Want::kRangeError:
      EXPECT_TRUE(r.err.SameAs(RangeError())) << r.err.message();
      break;
  }
  // On an error an int64_t result has to be 0; for doubles and durations the value is left
  // unchecked.
  if constexpr (std::is_same_v<T, int64_t>) {
    if (want != Want::kValue) {
      EXPECT_EQ(r.value, 0);
    }
  }
}

TEST(ParseIntTest, Syntax) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    // A std::string, not a view, because two of the inputs are built at run time from a run of
    // zeros.
    std::string in;
    Want want;
    int64_t value = 0;
  };
  // A leading 0 means octal, so 08 fails. An underscore may stand between digits or right after a
  // base prefix, the 0 of octal included: 0x_1F and 0_7 pass, while 1__0, 1_ and _1 do not.
  // Negative numbers reach one further than positive ones: -0b1 with 63 zeros is the minimum, but
  // 0x8000000000000000 without the sign is out of range. The octal case of 21 sevens is 63
  // one-bits, the maximum.
  const Case cases[] = {
      {"0", Want::kValue, 0},
      {"-0", Want::kValue, 0},
      {"+7", Want::kValue, 7},
      {"33005", Want::kValue, 33005},
      {"-33005", Want::kValue, -33005},
      {"0x80ed", Want::kValue, 33005},
      {"0X80ED", Want::kValue, 33005},
      {"-0x80eD", Want::kValue, -33005},
      {"033005", Want::kValue, 13829},
      {"00", Want::kValue, 0},
      {"0o17", Want::kValue, 15},
      {"0O17", Want::kValue, 15},
      {"0b1", Want::kValue, 1},
      {"0B101", Want::kValue, 5},
      {"1_000", Want::kValue, 1000},
      {"1_0_0", Want::kValue, 100},
      {"0x_1F", Want::kValue, 31},
      {"0b_1", Want::kValue, 1},
      {"0o_7", Want::kValue, 7},
      {"0_7", Want::kValue, 7},
      {"-0x_8000_0000_0000_0000", Want::kValue, kMin},
      {"9223372036854775807", Want::kValue, kMax},
      {"-9223372036854775808", Want::kValue, kMin},
      {"0x7fffffffffffffff", Want::kValue, kMax},
      {"-0x8000000000000000", Want::kValue, kMin},
      {"0o777777777777777777777", Want::kValue, kMax},
      {"-0b1" + std::string(63, '0'), Want::kValue, kMin},
      {"000000000000000000000000000001", Want::kValue, 1},
      // Syntax errors.
      {"", Want::kParseError},
      {"+", Want::kParseError},
      {"-", Want::kParseError},
      {"++1", Want::kParseError},
      {"+-1", Want::kParseError},
      {" 1", Want::kParseError},
      {"1 ", Want::kParseError},
      {"1.0", Want::kParseError},
      {"1e3", Want::kParseError},
      {"abc", Want::kParseError},
      {"0x", Want::kParseError},
      {"0b", Want::kParseError},
      {"0o", Want::kParseError},
      {"0x_", Want::kParseError},
      {"0xg", Want::kParseError},
      {"08", Want::kParseError},
      {"0o8", Want::kParseError},
      {"0b2", Want::kParseError},
      {"1a", Want::kParseError},
      {"0x1p3", Want::kParseError},
      {"_1", Want::kParseError},
      {"1_", Want::kParseError},
      {"1__0", Want::kParseError},
      {"+_1", Want::kParseError},
      {"-_1", Want::kParseError},
      {"0_x1", Want::kParseError},
      {"0x__1", Want::kParseError},
      {"0_", Want::kParseError},
      {"_", Want::kParseError},
      {"\xef\xbc\x91", Want::kParseError},  // fullwidth digit one
      // Out of range, unless a syntax error comes anywhere.
      {"9223372036854775808", Want::kRangeError},
      {"-9223372036854775809", Want::kRangeError},
      {"0x8000000000000000", Want::kRangeError},
      {"99999999999999999999", Want::kRangeError},
      {"-0b1" + std::string(64, '0'), Want::kRangeError},
      {"99999999999999999999x", Want::kParseError},
      {"99999999999999999999_", Want::kParseError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<int64_t> r = ParseInt(c.in);
    ExpectOutcome(r, c.want, c.value);
  }
  // The wording is fixed too, because the fault messages a user sees end with it.
  EXPECT_EQ(ParseError().message(), "parse error");
  EXPECT_EQ(RangeError().message(), "value out of range");
}

TEST(ParseFloatTest, Syntax) {
  struct Case {
    std::string_view in;
    Want want;
    double value = 0;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 0x1.8p3 is 1.5 times 8 = 12. 5e-324 is the smallest positive double and 1.7976931348623157e308
  // the largest finite one. 1e-999 is too small to hold and gives a range error, whereas 0e-999 is
  // zero by its digits and passes. Underscores, allowed in integers, are refused here.
  const Case cases[] = {
      {"0", Want::kValue, 0},
      {"1.5", Want::kValue, 1.5},
      {"+1.5", Want::kValue, 1.5},
      {"-2e-3", Want::kValue, -2e-3},
      {".5", Want::kValue, 0.5},
      {"5.", Want::kValue, 5},
      {"1E3", Want::kValue, 1000},
      {"0x1.8p3", Want::kValue, 12},
      {"-0X1P-2", Want::kValue, -0.25},
      {"5e-324", Want::kValue, 5e-324},
      {"0e-999", Want::kValue, 0},
      {"1.7976931348623157e308", Want::kValue, 1.7976931348623157e308},
      {"inf", Want::kValue, inf},
      {"-Infinity", Want::kValue, -inf},
      {"+INF", Want::kValue, inf},
      {"", Want::kParseError},
      {"-", Want::kParseError},
      {"--1", Want::kParseError},
      {"+-1", Want::kParseError},
      {"-inf-", Want::kParseError},
      {"infin", Want::kParseError},
      {"nan(1)", Want::kParseError},
      {"1e", Want::kParseError},
      {"1.5x", Want::kParseError},
      {" 1", Want::kParseError},
      {"1_000", Want::kParseError},
      {"0x", Want::kParseError},
      {"0x-1", Want::kParseError},
      {"0xp1", Want::kParseError},
      {"1e999", Want::kRangeError},
      {"-1e999", Want::kRangeError},
      {"1e-999", Want::kRangeError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<double> r = ParseFloat(c.in);
    ExpectOutcome(r, c.want, c.value);
  }
  // NaN differs from itself, so it cannot go in the table; its sign is not checked.
  const Result<double> nan = ParseFloat("-NaN");
  EXPECT_TRUE(nan.err.ok());
  EXPECT_TRUE(std::isnan(nan.value));
  // The table could not tell -0 from 0, as the two compare equal; signbit can.
  const Result<double> minus_zero = ParseFloat("-0");
  EXPECT_TRUE(std::signbit(minus_zero.value));
}

TEST(ParseDurationTest, Syntax) {
  using namespace std::chrono_literals;
  struct Case {
    std::string_view in;
    Want want;
    nanoseconds value{0};
  };
  // Units can follow one another behind a single sign: -1.5h is -90 minutes, but 1s-1s fails. A
  // lone 0, signed or not, needs no unit, yet 00 does. Both code points for micro, 00b5 and 03bc,
  // are read. 0.333333333333333333h falls just short of 1200s and is cut to 1199999999999ns. The
  // limits are exact: 9223372036854775807ns passes and one more fails, while the negative side
  // goes one further.
  const Case cases[] = {
      {"0", Want::kValue, 0ns},
      {"+0", Want::kValue, 0ns},
      {"-0", Want::kValue, 0ns},
      {"0s", Want::kValue, 0ns},
      {"100ms", Want::kValue, 100ms},
      {"2s", Want::kValue, 2s},
      {"1.5s", Want::kValue, 1500ms},
      {"1m", Want::kValue, 1min},
      {"1h30m", Want::kValue, 90min},
      {"1h1m1s1ms1us1ns", Want::kValue, 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"3\u00b5s", Want::kValue, 3us},
      {"3\u03bcs", Want::kValue, 3us},
      {"7ns", Want::kValue, 7ns},
      {"-1.5h", Want::kValue, -90min},
      {"+2m3s", Want::kValue, 123s},
      {".5s", Want::kValue, 500ms},
      {"1.s", Want::kValue, 1s},
      {"1.0000000001s", Want::kValue, 1s},
      {"0.0000000019s", Want::kValue, 1ns},  // finer than 1ns is cut off
      {"1.000000000999999999999999s", Want::kValue, 1s},
      {"0.333333333333333333h", Want::kValue, 1'199'999'999'999ns},
      {"2562047h47m16.854775807s", Want::kValue, nanoseconds::max()},
      {"9223372036854775807ns", Want::kValue, nanoseconds::max()},
      {"-9223372036854775808ns", Want::kValue, nanoseconds::min()},
      {"", Want::kParseError},
      {"-", Want::kParseError},
      {"1", Want::kParseError},
      {"00", Want::kParseError},
      {"s", Want::kParseError},
      {".s", Want::kParseError},
      {"1.5", Want::kParseError},
      {"1sec", Want::kParseError},
      {"1d", Want::kParseError},
      {"1S", Want::kParseError},
      {"1 s", Want::kParseError},
      {"1s ", Want::kParseError},
      {"1s-1s", Want::kParseError},
      {"--1s", Want::kParseError},
      {"1..5s", Want::kParseError},
      {"9223372036854775808ns", Want::kRangeError},
      {"-9223372036854775809ns", Want::kRangeError},
      {"2562048h", Want::kRangeError},
      {"99999999999999999999s", Want::kRangeError},
      {"5000000h5000000h", Want::kRangeError},
      {"99999999999999999999sx", Want::kParseError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<nanoseconds> r = ParseDuration(c.in);
    ExpectOutcome(r, c.want, c.value);
  }
}

TEST(FormatDurationTest, ShortestTextReadsBack) {
  using namespace std::chrono_literals;
  struct Case {
    nanoseconds in;
    std::string_view want;
  };
  // Below a second the text uses one unit with a fraction, so 1050us is 1.05ms; from a second up
  // it uses hours, minutes and seconds. Zero units below the largest stay, as in 1h0m0s, but
  // trailing zeros of a fraction go. The minimum is here because its positive counterpart does not
  // fit in 64 bits.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {1001ns, "1.001\u00b5s"},
      {100ms, "100ms"},
      {1050us, "1.05ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {1s + 1ns, "1.000000001s"},
      {1min, "1m0s"},
      {90s, "1m30s"},
      {1h, "1h0m0s"},
      {1h + 30min, "1h30m0s"},
      {26h + 3min + 4s + 5ms, "26h3m4.005s"},
      {-2s, "-2s"},
      {-1ns, "-1ns"},
      {nanoseconds::max(), "2562047h47m16.854775807s"},
      {nanoseconds::min(), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDuration(c.in), c.want);
    // No digit may be lost on the way back, down to the single nanosecond in 1.000000001s.
    const Result<nanoseconds> back = ParseDuration(c.want);
    EXPECT_TRUE(back.err.ok()) << back.err.message();
    EXPECT_EQ(back.value.count(), c.in.count());
  }
}

}  // namespace
}  // namespace feedprobe::flags

/*
 * Compares report text with literal expectations, so a change of spacing, width, rounding or order
 * in the output shows up here. Each test makes its own Report on the fixture's settable clock and
 * feeds it messages through Lines, in places dropping the text of early ones just to bring the
 * counters to the number it needs. Whole messages come first; the last two tables go through
 * AircraftLine, which cuts a one-aircraft report down to its aircraft line.
 */
#include "cmd/feed-probe/report.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "feedprobe/vrs/message.h"

namespace feed_probe {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace std::string_view_literals;
using feedprobe::vrs::VRSAircraft;
using feedprobe::vrs::VRSMessage;

// An aircraft entry with the fields that fill sets.
template <typename Fill>
VRSAircraft Aircraft(Fill fill) {
  VRSAircraft ac;
  fill(ac);
  return ac;
}

// What an entry with nothing set yields: the empty address prints as zeros, the optional pieces
// drop out and the source reads ADS-B.
constexpr std::string_view kBlankLine = "  ICAO: 000000  Src: ADS-B\n";

class ReportTest : public testing::Test {
 protected:
  // A fixed point instead of the real time, so that elapsed times are exact and the same on every
  // run.
  static constexpr Report::Clock::time_point kStart{1h};

  Report NewReport(ReportOptions opts = {}) {
    // Captures the fixture, not a copy of the time: setting now_ later also moves the clock of a
    // report already made. The report must therefore not outlive the fixture.
    return Report(kStart, opts, [this] { return now_; });
  }

  // The report of msg alone.
  static std::string Lines(Report& report, const VRSMessage& msg) {
    std::string out;
    // Also counts msg in report, which is all that callers ignoring the returned text are after.
    report.Append(msg, &out);
    return out;
  }

  // A message of n entries with nothing set.
  static VRSMessage Blank(size_t n) {
    VRSMessage msg;
    msg.AcList.resize(n);
    return msg;
  }

  // The aircraft line that the report makes for ac, as the first message.
  std::string AircraftLine(const VRSAircraft& ac, ReportOptions opts = {}) {
    // A new report each time, so the heading is always that of message 1 and no statistics line
    // can come before the rule line.
    Report report = NewReport(opts);
    const std::string out = Lines(report, VRSMessage{{ac}});
    constexpr std::string_view kHead = "Message 1: 1 aircraft\n";
    // EXPECT and not ASSERT, which needs a function returning void.
    EXPECT_TRUE(out.starts_with(kHead) && out.ends_with(kRuleLine)) << out;
    return out.substr(kHead.size(),
                      out.size() - kHead.size() - kRuleLine.size());
  }

  // Stands still until a test sets it.
  Report::Clock::time_point now_ = kStart;
};

TEST_F(ReportTest, WorkedExampleAsTwentiethMessage) {
  Report report = NewReport();
  // 19 earlier messages with 92 aircraft in all.
  for (int i = 0; i < 18; ++i) Lines(report, Blank(5));
  Lines(report, Blank(2));
  // Asserted, since the expected text below makes sense only from these totals.
  ASSERT_EQ(report.message_count(), 19);
  ASSERT_EQ(report.aircraft_count(), 92);

  const VRSMessage msg{{
      Aircraft([](VRSAircraft& a) {
        a.Icao = "40A1F2";
        a.Lat = 53.42139;
        a.Long = -6.27001;
        a.Alt = 3475;
        // Set beside Alt with another value to show that Alt wins: the line reads 3475.
        a.GAlt = 3300;
        a.Spd = 212.4;
        // An exact tie, expected as 280: halves go to the even neighbour.
        a.Trak = 280.5;
        a.Call = "XAA123";
      }),
      Aircraft([](VRSAircraft& a) {
        a.Icao = "a0f3c2";
        a.Gnd = true;
      }),
      Aircraft([](VRSAircraft& a) {
        // The leading tilde is accepted and does not appear in the output.
        a.Icao = "~3E01B4";
        a.Lat = 50.0333;
        a.Long = 8.5706;
        // With no Alt set, this value is the altitude shown.
        a.GAlt = 1150;
        a.Spd = 0.4;
        // Rounds up to 360 and is printed so, not wrapped to 0.
        a.Trak = 359.6;
        a.Call = "XBB45K";
        a.Tisb = true;
      }),
      Aircraft([](VRSAircraft& a) {
        // This entry and the next come after the first three, so they show up only in the "2 more"
        // line and in the totals.
        a.Icao = "4B1807";
        a.Alt = 36000;
      }),
      Aircraft([](VRSAircraft& a) {
        a.Icao = "C0FFEE";
        a.Mlat = true;
      }),
  }};
  // 41.27 s, printed as 41.3.
  now_ = kStart + 41270ms;
  EXPECT_EQ(Lines(report, msg),
            "Message 20: 5 aircraft\n"
            "  ICAO: 40A1F2  Call: XAA123    Pos:  53.421°,   -6.270°  "
            "Alt:  3475 ft  Spd: 212 kt  Hdg: 280°  Src: ADS-B\n"
            "  ICAO: A0F3C2  [GND]  Src: ADS-B\n"
            "  ICAO: 3E01B4  Call: XBB45K    Pos:  50.033°,    8.571°  "
            "Alt:  1150 ft  Spd:   0 kt  Hdg: 360°  Src: TIS-B\n"
            "  ... and 2 more aircraft\n"
            "Stats: 20 messages, 97 total aircraft, 41.3s elapsed\n"
            "----------------------------------------\n");
  EXPECT_EQ(report.message_count(), 20);
  EXPECT_EQ(report.aircraft_count(), 97);
}

TEST_F(ReportTest, ThreeAircraftWithoutMoreLine) {
  Report report = NewReport();
  // Exactly three entries, the most that fit without a more-aircraft line.
  const VRSMessage msg{{
      VRSAircraft(),
      Aircraft([](VRSAircraft& a) {
        a.Icao = "a0f3c2";
        // Ten characters, two over the field width: printed whole, without padding.
        a.Call = "XCC1234567";
        a.Gnd = true;
        a.Mlat = true;
      }),
      Aircraft([](VRSAircraft& a) {
        a.Icao = "40A1F2";
        // A latitude of 0 is still a position when the longitude is set.
        a.Lat = 0;
        a.Long = 5.5;
        a.Alt = -120;
        a.Sat = true;
      }),
  }};
  EXPECT_EQ(Lines(report, msg),
            "Message 1: 3 aircraft\n"
            "  ICAO: 000000  Src: ADS-B\n"
            "  ICAO: A0F3C2  Call: XCC1234567  [GND]  Src: MLAT\n"
            "  ICAO: 40A1F2  Pos:   0.000°,    5.500°  Alt:  -120 ft  "
            "Src: Satellite\n"
            "----------------------------------------\n");
}

TEST_F(ReportTest, EmptyListAsSeventhMessage) {
  Report report = NewReport();
  // Six messages of one aircraft each; the empty seventh must raise the message count but leave
  // the aircraft count at 6.
  for (int i = 0; i < 6; ++i) Lines(report, Blank(1));
  EXPECT_EQ(Lines(report, Blank(0)),
            "Message 7: 0 aircraft\n"
            "----------------------------------------\n");
  EXPECT_EQ(report.aircraft_count(), 6);
}

TEST_F(ReportTest, ShowsThreeAircraftAndCountsTheRest) {
  struct Case {
    size_t n;
    std::string_view more;
  };
  // 3 and 4 lie on either side of the limit; for 250 the rest is 250 - 3 = 247.
  const Case kCases[] = {
      {1, ""},
      {3, ""},
      {4, "  ... and 1 more aircraft\n"},
      {250, "  ... and 247 more aircraft\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.n);
    Report report = NewReport();
    std::string want = "Message 1: " + std::to_string(c.n) + " aircraft\n";
    // At most three blank lines, however large n is.
    for (size_t i = 0; i < c.n && i < 3; ++i) want += kBlankLine;
    want += c.more;
    want += kRuleLine;
    EXPECT_EQ(Lines(report, Blank(c.n)), want);
    EXPECT_EQ(report.message_count(), 1);
    EXPECT_EQ(report.aircraft_count(), static_cast<int64_t>(c.n));
  }
}

TEST_F(ReportTest, StatsLineOnEveryTenthMessageCountingIt) {
  Report report = NewReport();
  // Indexed by message number, 1 to 21; slot 0 stays empty.
  std::string out[22];
  for (int i = 1; i <= 21; ++i) {
    // Message 10 reads 10.25 s and message 20 reads 20.25 s. A quarter is exact in binary, so both
    // are true ties and go to the even digit: 10.2 and 20.2.
    now_ = kStart + i * 1s + 250ms;  // an exact tie at the tenths
    out[i] = Lines(report, Blank(static_cast<size_t>(i % 4)));
  }
  // The first message and the neighbours of 10 and 20, to catch a count that is off by one.
  for (int i : {1, 9, 11, 19, 21}) {
    EXPECT_EQ(out[i].find("Stats:"), std::string::npos) << out[i];
  }
  // 1+2+3+0 aircraft in every four messages.
  EXPECT_EQ(out[10], "Message 10: 2 aircraft\n"s + std::string(kBlankLine) +
                         std::string(kBlankLine) +
                         "Stats: 10 messages, 15 total aircraft, 10.2s "
                         "elapsed\n" +
                         std::string(kRuleLine));
  // Five rounds of 1 + 2 + 3 + 0 give 30; message 21 adds one more for the 31 below.
  EXPECT_EQ(out[20],
            "Message 20: 0 aircraft\n"
            "Stats: 20 messages, 30 total aircraft, 20.2s elapsed\n"
            "----------------------------------------\n");
  EXPECT_EQ(report.message_count(), 21);
  EXPECT_EQ(report.aircraft_count(), 31);
}

TEST_F(ReportTest, StatsLineAfterMoreLineAndElapsedSeconds) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::string_view want;
  };
  // The third case is one nanosecond short of 1.95 s and must not round up to 2.0; the last shows
  // that long runs stay in seconds, with no minutes or hours.
  const Case kCases[] = {
      {0ns, "0.0s"},
      {50ms, "0.1s"},  // the double nearest 0.05 lies
                       // above it
      {1949999999ns, "1.9s"},
      {41270ms, "41.3s"},
      {10h + 5ms, "36000.0s"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    Report report = NewReport();
    // Nine empty messages make the next one the tenth without adding aircraft, so the total is its
    // own 4.
    for (int i = 0; i < 9; ++i) Lines(report, Blank(0));
    // Setting the clock this late is enough, as the nine messages before print no statistics line
    // and so never read it.
    now_ = kStart + c.elapsed;
    EXPECT_EQ(Lines(report, Blank(4)),
              "Message 10: 4 aircraft\n"s + std::string(kBlankLine) +
                  std::string(kBlankLine) + std::string(kBlankLine) +
                  "  ... and 1 more aircraft\n"
                  "Stats: 10 messages, 4 total aircraft, " +
                  std::string(c.want) + " elapsed\n" + std::string(kRuleLine));
  }
}

TEST_F(ReportTest, PiecesShownOnlyWithTheirData) {
  struct Case {
    std::string_view name;
    VRSAircraft ac;
    std::string_view want;
  };
  const Case kCases[] = {
      {"address not hexadecimal, rest as usual", Aircraft([](VRSAircraft& a) {
         // An address that does not parse must not keep the altitude from being shown.
         a.Icao = "XYZ";
         a.Alt = 800;
       }),
       "  ICAO: 000000  Alt:   800 ft  Src: ADS-B\n"},
      {"address over 24 bits",
       Aircraft([](VRSAircraft& a) { a.Icao = "1000000"; }),
       "  ICAO: 000000  Src: ADS-B\n"},
      {"address in lower case",
       Aircraft([](VRSAircraft& a) { a.Icao = "abc"; }),
       "  ICAO: 000ABC  Src: ADS-B\n"},
      {"altitude from GAlt", Aircraft([](VRSAircraft& a) { a.GAlt = 1150; }),
       "  ICAO: 000000  Alt:  1150 ft  Src: ADS-B\n"},
      {"wide altitude", Aircraft([](VRSAircraft& a) { a.Alt = 125000; }),
       "  ICAO: 000000  Alt: 125000 ft  Src: ADS-B\n"},
      {"latitude near zero, negative", Aircraft([](VRSAircraft& a) {
         // Rounds to zero but keeps its minus sign, still padded to seven characters.
         a.Lat = -0.0004;
         a.Long = 151.17722;
       }),
       "  ICAO: 000000  Pos:  -0.000°,  151.177°  Src: ADS-B\n"},
      {"speed and track of exactly 0", Aircraft([](VRSAircraft& a) {
         a.Spd = 0;
         a.Trak = 0;
       }),
       "  ICAO: 000000  Src: ADS-B\n"},
      {"speed and track below 0", Aircraft([](VRSAircraft& a) {
         a.Spd = -5;
         a.Trak = -0.1;
       }),
       "  ICAO: 000000  Src: ADS-B\n"},
      {"speed and track above 0 that round to 0", Aircraft([](VRSAircraft& a) {
         // Both are above 0 before rounding, so the pieces appear although they read 0.
         a.Spd = 0.3;
         a.Trak = 0.2;
       }),
       "  ICAO: 000000  Spd:   0 kt  Hdg:   0°  Src: ADS-B\n"},
      {"speed wider than its field",
       Aircraft([](VRSAircraft& a) { a.Spd = 1234.6; }),
       "  ICAO: 000000  Spd: 1235 kt  Src: ADS-B\n"},
      {"callsign longer than 8, next piece at once",
       Aircraft([](VRSAircraft& a) {
         // Long stays at 0 here; one coordinate other than 0 is enough for a position.
         a.Lat = 1;
         a.Call = "XCC1234567";
       }),
       "  ICAO: 000000  Call: XCC1234567  Pos:   1.000°,    0.000°  "
       "Src: ADS-B\n"},
      {"callsign of exactly 8",
       Aircraft([](VRSAircraft& a) { a.Call = "ABCDEFGH"; }),
       "  ICAO: 000000  Call: ABCDEFGH  Src: ADS-B\n"},
      {"callsign padded by code points",
       Aircraft([](VRSAircraft& a) { a.Call = "ÅÄÖ12"; }),
       "  ICAO: 000000  Call: ÅÄÖ12     Src: ADS-B\n"},
      {"callsign of blanks is shown",
       Aircraft([](VRSAircraft& a) { a.Call = "  "; }),
       "  ICAO: 000000  Call:           Src: ADS-B\n"},
      {"every piece, in order", Aircraft([](VRSAircraft& a) {
         a.Icao = "~00ff00";
         a.Lat = -33.94612;
         // Nine characters once rounded, one over the width of 8: the field grows and pushes the
         // rest of the line along, and no digit is cut.
         a.Long = -1234.5678;
         a.Alt = 5;
         // Two exact ties side by side: 140.5 goes down to 140 and 141.5 up to 142, both to the
         // even number.
         a.Spd = 140.5;
         a.Trak = 141.5;
         a.Call = "Q";
         a.Gnd = true;
         a.Tisb = true;
       }),
       "  ICAO: 00FF00  Call: Q         Pos: -33.946°, -1234.568°  "
       "Alt:     5 ft  Spd: 140 kt  Hdg: 142°  [GND]  Src: TIS-B\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AircraftLine(c.ac), c.want);
  }
}

TEST_F(ReportTest, MaskControlsInCallsigns) {
  struct Case {
    std::string_view name;
    std::string_view call;
    std::string_view masked;  // the callsign field with mask_controls
    std::string_view raw;     // and without
  };
  // Some literals are split because a hex escape takes in every hex digit after it: "\x9B"
  // followed directly by "31m" would be read as one longer escape. The sv suffix on the NUL case
  // keeps the length, which would otherwise end at the NUL. Expected fields include their padding:
  // C2 9B 31m is four code points masked or raw, so four blanks follow in both.
  const Case kCases[] = {
      {"escape sequences", "\x1b[2J\x1b[H", "?[2J?[H ", "\x1b[2J\x1b[H "},
      {"C1 control sequence introducer",
       "\xC2\x9B"
       "31m",
       "?31m    ",
       "\xC2\x9B"
       "31m    "},
      {"first and last C1 control",
       "\xC2\x80"
       "A\xC2\x9F",
       "?A?     ",
       "\xC2\x80"
       "A\xC2\x9F     "},
      {"DEL", "AB\x7F", "AB?     ", "AB\x7F     "},
      {"NUL, tab and newline", "A\0B\tC\n"sv, "A?B?C?  ", "A\0B\tC\n  "sv},
      {"no-break space is no control",
       "A\xC2\xA0"
       "B",
       "A\xC2\xA0"
       "B     ",
       "A\xC2\xA0"
       "B     "},
      {"letters outside ASCII", "ÅÄÖ12", "ÅÄÖ12   ", "ÅÄÖ12   "},
      {"invalid bytes stay",
       "\xFF\x9B"
       "A\xC2",
       "\xFF\x9B"
       "A\xC2    ",
       "\xFF\x9B"
       "A\xC2    "},
      {"lead byte before a C0 control", "\xC2\x1B", "\xC2?      ",
       "\xC2\x1B      "},
      {"long callsign not padded", "\x1b[31mXAA12345", "?[31mXAA12345",
       "\x1b[31mXAA12345"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VRSAircraft ac;
    // Built from the view with its length, so an embedded NUL does not cut the callsign short.
    ac.Call = std::string(c.call);
    // Wraps the field, padding included, in the rest of the line, so a wrong pad count fails the
    // comparison too.
    auto line = [](std::string_view field) {
      return "  ICAO: 000000  Call: " + std::string(field) + "  Src: ADS-B\n";
    };
    // The same callsign under both settings; the second call relies on masking being off by
    // default.
    EXPECT_EQ(AircraftLine(ac, {.mask_controls = true}), line(c.masked));
    EXPECT_EQ(AircraftLine(ac), line(c.raw));
  }
}

}  // namespace
}  // namespace feed_probe

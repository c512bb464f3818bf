/*
 * Checks the values derived from an aircraft's fields and the memory count of a message. The
 * address tests use a fresh record for each input. The others change one object step by step, so
 * the order of their assignments matters: later expectations rely on what earlier lines left set.
 */
#include "feedprobe/vrs/message.h"

#include <cmath>

#include <gtest/gtest.h>

namespace feedprobe::vrs {
namespace {

TEST(GetICAO24Test, AcceptsHexWithOptionalTilde) {
  struct Case {
    const char* icao;
    uint32_t want;
  };
  for (const Case& c :
       {Case{"4ca2d1", 0x4CA2D1}, Case{"4CA2D1", 0x4CA2D1},
        Case{"~4CA2D1", 0x4CA2D1}, Case{"0004CA2D1", 0x4CA2D1}, Case{"0", 0},
        Case{"FFFFFF", 0xFFFFFF}, Case{"~a", 0xA}}) {
    SCOPED_TRACE(c.icao);
    VRSAircraft a;
    a.Icao = c.icao;
    feedprobe::Result<uint32_t> r = a.GetICAO24();
    EXPECT_TRUE(r.err.ok()) << r.err.message();
    EXPECT_EQ(r.value, c.want);
  }
}

TEST(GetICAO24Test, RejectsEverythingElseWithValueZero) {
  // "1000000" is 0x1000000, the first value past 24 bits. Only one leading tilde is dropped, so
  // the second one in "~~4CA2D1" is read as a digit and fails.
  for (const char* icao :
       {"", "~", "~~4CA2D1", "1000000", "0x4CA2D1", "+4CA2D1", "-1", "4CA_2D1",
        " 4CA2D1", "4CA2D1 ", "XYZ", "4CA2D1~", "FFFFFFFFFFFFFFFF1",
        "4ca2d\xc3\xa9"}) {
    SCOPED_TRACE(icao);
    VRSAircraft a;
    a.Icao = icao;
    feedprobe::Result<uint32_t> r = a.GetICAO24();
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(r.err.message(), std::string("invalid ICAO address: ") + icao);
    EXPECT_TRUE(r.err.Unwrap().ok()) << "the failure is not wrapped";
  }
}

TEST(DerivedViewsTest, PositionAltitudeAndSource) {
  VRSAircraft a;
  EXPECT_FALSE(a.HasPosition());
  EXPECT_FALSE(a.HasAltitude());
  EXPECT_EQ(a.GetPositionSource(), "ADS-B");
  a.Lat = -0.0;
  a.Long = -0.0;
  EXPECT_FALSE(a.HasPosition()) << "negative zero counts as 0";
  a.Long = 5.5;
  EXPECT_TRUE(a.HasPosition());
  a.Long = 0;
  a.Lat = std::nan("");
  EXPECT_TRUE(a.HasPosition()) << "NaN is not 0";

  // Alt is still 0 here, so the altitude comes from GAlt; once Alt is nonzero, even negative, it
  // wins.
  a.GAlt = 1150;
  EXPECT_TRUE(a.HasAltitude());
  EXPECT_EQ(a.GetAltitude(), 1150);
  a.Alt = -120;
  EXPECT_EQ(a.GetAltitude(), -120);

  // Flags are set from the lowest precedence up and none is cleared, so each expectation shows the
  // new flag outranking those before it.
  a.Sat = true;
  EXPECT_EQ(a.GetPositionSource(), "Satellite");
  a.Tisb = true;
  EXPECT_EQ(a.GetPositionSource(), "TIS-B");
  a.Mlat = true;
  EXPECT_EQ(a.GetPositionSource(), "MLAT");
}

TEST(DerivedViewsTest, GroundTimestampAndVerticalRate) {
  VRSAircraft a;
  a.Gnd = true;
  // The odd 123 milliseconds would be lost if the conversion went through whole seconds.
  a.PosTime = 1700000000123;
  a.Vsi = -640;
  EXPECT_TRUE(a.IsOnGround());
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(
                a.GetTimestamp().time_since_epoch())
                .count(),
            1700000000123);
  EXPECT_EQ(a.GetVerticalRate(), -640);
}

}  // namespace
}  // namespace feedprobe::vrs

namespace feedprobe::vrs {
namespace {

TEST(HeldBytesTest, CountsWhatReplacedValuesLeftBehind) {
  VRSMessage msg;
  const size_t empty = HeldBytes(msg);
  msg.AcList.reserve(1000);
  EXPECT_GE(HeldBytes(msg), empty + 1000 * sizeof(VRSAircraft))
      << "an emptied list keeps its capacity";
  // The reserved room means no reallocation here, so the list's share of the count stays the same
  // and the 5000 bytes can only come from the text's buffer.
  msg.AcList.emplace_back().Call = std::string(5000, 'x');
  msg.AcList[0].Call = "XAA123";
  EXPECT_GE(HeldBytes(msg), empty + 1000 * sizeof(VRSAircraft) + 5000)
      << "a shortened text keeps its buffer";
}

}  // namespace
}  // namespace feedprobe::vrs

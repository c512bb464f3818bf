#include "feedprobe/vrs/message.h"

#include <cmath>
#include <string>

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

  a.GAlt = 1150;
  EXPECT_TRUE(a.HasAltitude());
  EXPECT_EQ(a.GetAltitude(), 1150);
  a.Alt = -120;
  EXPECT_EQ(a.GetAltitude(), -120);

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
  msg.AcList.emplace_back().Call = std::string(5000, 'x');
  msg.AcList[0].Call = "XAA123";
  EXPECT_GE(HeldBytes(msg), empty + 1000 * sizeof(VRSAircraft) + 5000)
      << "a shortened text keeps its buffer";
}

TEST(FieldsTest, KeysNameTheFieldsBothWays) {
  const char* const keys[] = {"Icao", "Lat",  "Long", "Alt",    "GAlt", "Spd",
                              "Trak", "Vsi",  "Sqk",  "Call",   "Gnd",  "TAlt",
                              "Mlat", "Tisb", "Sat",  "Reg",    "Type", "Mdl",
                              "Op",   "From", "To",   "PosTime"};
  ASSERT_EQ(std::size(keys), VRSAircraft::kFieldCount);
  for (size_t i = 0; i < VRSAircraft::kFieldCount; ++i) {
    SCOPED_TRACE(keys[i]);
    const auto f = static_cast<VRSAircraft::Field>(i);
    EXPECT_EQ(VRSAircraft::FieldKey(f), keys[i]);
    EXPECT_EQ(VRSAircraft::FieldFromKey(keys[i]), f);
  }
  EXPECT_EQ(VRSAircraft::FieldKey(VRSAircraft::kAlt), "Alt");
  EXPECT_EQ(VRSAircraft::FieldKey(static_cast<VRSAircraft::Field>(22)), "");
  // Exact keys only: the decoder's case folding is no part of it.
  for (const char* other : {"alt", "ALT", "Alt ", "", "acList", "Id", "Al"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(VRSAircraft::FieldFromKey(other), std::nullopt);
  }
}

TEST(FieldsTest, FieldSetIsASmallValue) {
  using FieldSet = VRSAircraft::FieldSet;
  FieldSet s;
  EXPECT_TRUE(s.empty());
  s.insert(VRSAircraft::kIcao);
  s.insert(VRSAircraft::kPosTime);
  s.insert(VRSAircraft::kPosTime);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_TRUE(s.contains(VRSAircraft::kPosTime));
  EXPECT_FALSE(s.contains(VRSAircraft::kTo));
  EXPECT_EQ(s.bits(), 1u | 1u << 21);
  EXPECT_EQ(s, FieldSet::FromBits(1u | 1u << 21 | 1u << 22 | 1u << 31));
  s.erase(VRSAircraft::kIcao);
  EXPECT_NE(s, FieldSet::FromBits(1u | 1u << 21));
  EXPECT_EQ(FieldSet::All().size(), VRSAircraft::kFieldCount);
  s |= FieldSet::All();
  EXPECT_EQ(s, FieldSet::All());
  s.clear();
  EXPECT_EQ(s, FieldSet());
}

TEST(FieldsTest, EqualityComparesTheValuesNotWhatWasSet) {
  // Built with designated initialisers (nothing set) and marked: equal.
  VRSAircraft built{.Icao = "4CA2B1", .Alt = 3000};
  VRSAircraft marked = built;
  marked.MarkSet(VRSAircraft::kIcao);
  marked.MarkSet(VRSAircraft::kAlt);
  EXPECT_TRUE(marked.IsSet(VRSAircraft::kAlt));
  EXPECT_FALSE(built.IsSet(VRSAircraft::kAlt));
  EXPECT_EQ(built, marked);
  EXPECT_NE(built.set_fields, marked.set_fields);
  // Each field counts: a change of any one makes the records differ.
  for (size_t i = 0; i < VRSAircraft::kFieldCount; ++i) {
    const auto f = static_cast<VRSAircraft::Field>(i);
    SCOPED_TRACE(std::string(VRSAircraft::FieldKey(f)));
    VRSAircraft other = built;
    switch (f) {
      case VRSAircraft::kIcao:
        other.Icao = "X";
        break;
      case VRSAircraft::kLat:
        other.Lat = 1;
        break;
      case VRSAircraft::kLong:
        other.Long = 1;
        break;
      case VRSAircraft::kAlt:
        other.Alt = 1;
        break;
      case VRSAircraft::kGAlt:
        other.GAlt = 1;
        break;
      case VRSAircraft::kSpd:
        other.Spd = 1;
        break;
      case VRSAircraft::kTrak:
        other.Trak = 1;
        break;
      case VRSAircraft::kVsi:
        other.Vsi = 1;
        break;
      case VRSAircraft::kSqk:
        other.Sqk = "X";
        break;
      case VRSAircraft::kCall:
        other.Call = "X";
        break;
      case VRSAircraft::kGnd:
        other.Gnd = true;
        break;
      case VRSAircraft::kTAlt:
        other.TAlt = 1;
        break;
      case VRSAircraft::kMlat:
        other.Mlat = true;
        break;
      case VRSAircraft::kTisb:
        other.Tisb = true;
        break;
      case VRSAircraft::kSat:
        other.Sat = true;
        break;
      case VRSAircraft::kReg:
        other.Reg = "X";
        break;
      case VRSAircraft::kType:
        other.Type = "X";
        break;
      case VRSAircraft::kMdl:
        other.Mdl = "X";
        break;
      case VRSAircraft::kOp:
        other.Op = "X";
        break;
      case VRSAircraft::kFrom:
        other.From = "X";
        break;
      case VRSAircraft::kTo:
        other.To = "X";
        break;
      case VRSAircraft::kPosTime:
        other.PosTime = 1;
        break;
    }
    EXPECT_NE(other, built);
  }
  // The flag of presence sits in padding: entries keep their size.
  if constexpr (sizeof(void*) == 8 && sizeof(std::string) == 32) {
    EXPECT_EQ(sizeof(VRSAircraft), 376u);
  }
}

}  // namespace
}  // namespace feedprobe::vrs

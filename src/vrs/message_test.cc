/*
 * Checks the aircraft record from three sides: the values derived from its members, the memory a
 * message is counted as holding, and the table that names its fields. The table tests expand the
 * public field macro themselves, so a field added there is covered without a new case. Several
 * tests build on one record step by step, each expectation relying on the assignments above it, so
 * their order matters.
 */
#include "feedprobe/vrs/message.h"

#include <cmath>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace feedprobe::vrs {
namespace {

TEST(GetICAO24Test, AcceptsHexWithOptionalTilde) {
  struct Case {
    const char* icao;
    uint32_t want;
  };
  // Leading zeros add nothing to the value, so nine digits still pass, and "~a" shows that fewer
  // than six digits are enough: it gives 10.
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
  // "1000000" is one above the largest address. Just one tilde, and just at the front, is dropped,
  // so "~~4CA2D1" and "4CA2D1~" both fail on the one that is left.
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

  // Alt is still 0 here, so the altitude comes from GAlt. Once Alt is -120 it wins, which shows
  // that the choice depends on Alt being nonzero, not positive.
  a.GAlt = 1150;
  EXPECT_TRUE(a.HasAltitude());
  EXPECT_EQ(a.GetAltitude(), 1150);
  a.Alt = -120;
  EXPECT_EQ(a.GetAltitude(), -120);

  // The flags are raised from the weakest to the strongest and none is cleared, so each step
  // proves that the new one overrides those before it.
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
  // The baseline already contains the message object itself, so what is added to it below is list
  // slots and text alone.
  const size_t empty = HeldBytes(msg);
  msg.AcList.reserve(1000);
  EXPECT_GE(HeldBytes(msg), empty + 1000 * sizeof(VRSAircraft))
      << "an emptied list keeps its capacity";
  msg.AcList.emplace_back().Call = std::string(5000, 'x');
  // Assigning a short text reuses the 5000-character buffer, and that buffer is what must still be
  // counted although only six characters are in use.
  msg.AcList[0].Call = "XAA123";
  EXPECT_GE(HeldBytes(msg), empty + 1000 * sizeof(VRSAircraft) + 5000)
      << "a shortened text keeps its buffer";
}

// The members' names, from the public table, in its order.
constexpr const char* kTableNames[] = {
#define FP_NAME(type, name, doc) #name,
    FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_NAME)
#undef FP_NAME
};

TEST(FieldsTest, KeysNameTheFieldsBothWays) {
  // Fixed by the library's interface: a new field comes after them.
  const char* const fixed[] = {"Icao", "Lat",  "Long", "Alt",    "GAlt", "Spd",
                               "Trak", "Vsi",  "Sqk",  "Call",   "Gnd",  "TAlt",
                               "Mlat", "Tisb", "Sat",  "Reg",    "Type", "Mdl",
                               "Op",   "From", "To",   "PosTime"};
  // These two must stop the test on failure: the loop below indexes kTableNames up to kFieldCount,
  // and the second keeps every fixed name within its reach.
  ASSERT_EQ(std::size(kTableNames), VRSAircraft::kFieldCount);
  ASSERT_GE(VRSAircraft::kFieldCount, std::size(fixed));
  for (size_t i = 0; i < VRSAircraft::kFieldCount; ++i) {
    SCOPED_TRACE(kTableNames[i]);
    if (i < std::size(fixed)) {
      EXPECT_STREQ(kTableNames[i], fixed[i]);
    }
    const auto f = static_cast<VRSAircraft::Field>(i);
    EXPECT_EQ(VRSAircraft::FieldKey(f), kTableNames[i]);
    EXPECT_EQ(VRSAircraft::FieldFromKey(kTableNames[i]), f);
  }
  EXPECT_EQ(VRSAircraft::FieldKey(VRSAircraft::kAlt), "Alt");
  // kFieldCount is the first value past the last field, so this is the nearest out-of-range
  // lookup.
  EXPECT_EQ(VRSAircraft::FieldKey(
                static_cast<VRSAircraft::Field>(VRSAircraft::kFieldCount)),
            "");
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
  // Inserted a second time on purpose: the size must stay 2.
  s.insert(VRSAircraft::kPosTime);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_TRUE(s.contains(VRSAircraft::kPosTime));
  EXPECT_FALSE(s.contains(VRSAircraft::kTo));
  // A field's bit is its place in the table: Icao is 0 and PosTime is 21, which makes 1 + 2097152
  // = 2097153.
  EXPECT_EQ(s.bits(), 1u | 1u << 21);
  // Bits past the last field are dropped.
  EXPECT_EQ(s, FieldSet::FromBits(1u | 1u << 21 |
                                  ~uint32_t{0} << VRSAircraft::kFieldCount));
  s.erase(VRSAircraft::kIcao);
  EXPECT_NE(s, FieldSet::FromBits(1u | 1u << 21));
  EXPECT_EQ(FieldSet::All().size(), VRSAircraft::kFieldCount);
  s |= FieldSet::All();
  EXPECT_EQ(s, FieldSet::All());
  s.clear();
  EXPECT_EQ(s, FieldSet());
}

// A value other than the zero value of a field of type T.
template <typename T>
T Changed() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "X";
  } else {
    // Gives true, 1 or 1.0 according to T. The record under test must not already hold these
    // values, or "X" in a text, since the change would then go unseen.
    return T{1};
  }
}

TEST(FieldsTest, EqualityComparesTheValuesNotWhatWasSet) {
  // Built with designated initialisers (nothing set) and marked: equal.
  VRSAircraft built{.Icao = "4CA2B1", .Alt = 3000};
  VRSAircraft marked = built;
  marked.MarkSet(VRSAircraft::kIcao);
  marked.MarkSet(VRSAircraft::kAlt);
  EXPECT_TRUE(marked.IsSet(VRSAircraft::kAlt));
  EXPECT_FALSE(built.IsSet(VRSAircraft::kAlt));
  // Equality leaves set_fields out, so marking alone must not separate the two records; the next
  // line confirms that the marks do differ.
  EXPECT_EQ(built, marked);
  EXPECT_NE(built.set_fields, marked.set_fields);
  // Each field counts: a change of any one makes the records differ.
  for (size_t i = 0; i < VRSAircraft::kFieldCount; ++i) {
    const auto f = static_cast<VRSAircraft::Field>(i);
    SCOPED_TRACE(std::string(VRSAircraft::FieldKey(f)));
    VRSAircraft other = built;
    // The macro writes one case per field, each assigning through the member's own name and type.
    // If the comparison skipped a field, that field's turn would leave the records equal and fail
    // below, with its key in the trace.
    switch (f) {
#define FP_CHANGE(type, name, doc) \
  case VRSAircraft::k##name:       \
    other.name = Changed<type>();  \
    break;
      FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_CHANGE)
#undef FP_CHANGE
    }
    EXPECT_NE(other, built);
  }
  // The flag of presence sits in padding: entries keep their size (which
  // the scratch field of a test build changes).
#ifndef FEEDPROBE_SCRATCH_FIELD
  if constexpr (sizeof(void*) == 8 && sizeof(std::string) == 32) {
    // The total holds just for 8-byte pointers and 32-byte strings, hence the condition. A new
    // field may change it, and the number then has to be updated with it.
    EXPECT_EQ(sizeof(VRSAircraft), 376u);
  }
#endif
}

}  // namespace
}  // namespace feedprobe::vrs

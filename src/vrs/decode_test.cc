#include "feedprobe/vrs/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "src/vrs/fields.h"

namespace feedprobe::vrs {

// Readable failures: only the fields that are set.
void PrintTo(const VRSAircraft& a, std::ostream* os) {
  *os << "{";
  ForEachField([&](auto i) {
    constexpr AircraftField f = kAircraftFields[i];
    if constexpr (f.kind == FieldKind::kText) {
      if (!(a.*f.text).empty()) *os << f.key << "=\"" << a.*f.text << "\" ";
    } else if constexpr (f.kind == FieldKind::kFloat) {
      if (a.*f.real != 0 || std::signbit(a.*f.real)) {
        *os << f.key << "=" << a.*f.real << " ";
      }
    } else if constexpr (f.kind == FieldKind::kInt) {
      if (a.*f.integer != 0) *os << f.key << "=" << a.*f.integer << " ";
    } else {
      if (a.*f.flag) *os << f.key << "=true ";
    }
  });
  *os << "}";
}

void PrintTo(const VRSMessage& m, std::ostream* os) {
  *os << m.AcList.size() << " aircraft: ";
  for (const VRSAircraft& a : m.AcList) PrintTo(a, os);
}

namespace {

using ::testing::HasSubstr;

struct Decoded {
  VRSMessage msg;
  feedprobe::Error err;
};

// Decodes a copy of text in a buffer of exactly its size, so that the
// address sanitizer catches any read beyond the input.
Decoded Decode(std::string_view text, const DecodeOptions& options = {}) {
  const auto copy = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), copy.get());
  Decoded d;
  d.err =
      DecodeMessage(std::string_view(copy.get(), text.size()), &d.msg, options);
  return d;
}

std::string OneAircraft(std::string_view members) {
  return R"({"acList":[{)" + std::string(members) + "}]}";
}

// The same members, then a long unknown member, so that every key and value
// lies far from the end of the input.
std::string OneAircraftPadded(std::string_view members) {
  return R"({"acList":[{)" + std::string(members) +
         R"(,"Padding":"0123456789012345678901234567890123456789"}]})";
}

// Decodes members as the one aircraft of a document, both near the end of
// the input and far from it; the two must agree. Empty when it fails.
std::optional<VRSAircraft> DecodeAircraft(std::string_view members) {
  const Decoded near_end = Decode(OneAircraft(members));
  const Decoded padded = Decode(OneAircraftPadded(members));
  EXPECT_EQ(near_end.err.ok(), padded.err.ok())
      << near_end.err.message() << " / " << padded.err.message();
  if (!near_end.err.ok() || !padded.err.ok()) return std::nullopt;
  EXPECT_EQ(near_end.msg, padded.msg);
  if (near_end.msg.AcList.size() != 1) {
    ADD_FAILURE() << "expected one aircraft";
    return std::nullopt;
  }
  return near_end.msg.AcList[0];
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The keys of the fields that a set, in field order, space-separated.
std::string SetKeys(const VRSAircraft& a) {
  std::string out;
  for (size_t i = 0; i < VRSAircraft::kFieldCount; ++i) {
    const auto f = static_cast<VRSAircraft::Field>(i);
    if (!a.IsSet(f)) continue;
    if (!out.empty()) out += ' ';
    out += VRSAircraft::FieldKey(f);
  }
  return out;
}

std::vector<std::string> SetKeys(const VRSMessage& m) {
  std::vector<std::string> out;
  for (const VRSAircraft& a : m.AcList) out.push_back(SetKeys(a));
  return out;
}

TEST(DecodeTest, DecodesAFeedLine) {
  const Decoded d = Decode(
      R"({"src":"1","acList":[{"Id":4235762,"Icao":"40A1F2","Reg":"EI-ABC",)"
      R"("Alt":3475,"GAlt":3300,"Call":"XAA123","Lat":53.42139,)"
      R"("Long":-6.27001,"Spd":212.4,"Trak":280.5,"Type":"A320",)"
      R"("Mdl":"Airbus A320 214","Op":"Äer Lingus","Sqk":"2000","Vsi":-640,)"
      R"("From":"EIDW Dublin","To":"EGLL London","TAlt":5000,"Gnd":false,)"
      R"("Mlat":true,"Tisb":false,"Sat":true,"PosTime":1700000000123,)"
      R"("Cos":[53.4,-6.2,1700000000000,null],"Mil":false},)"
      R"({"Icao":"a0f3c2","Gnd":true}],"totalAc":2,"stm":1700000000500})");
  ASSERT_TRUE(d.err.ok()) << d.err.message();
  const VRSAircraft first{.Icao = "40A1F2",
                          .Lat = 53.42139,
                          .Long = -6.27001,
                          .Alt = 3475,
                          .GAlt = 3300,
                          .Spd = 212.4,
                          .Trak = 280.5,
                          .Vsi = -640,
                          .Sqk = "2000",
                          .Call = "XAA123",
                          .Gnd = false,
                          .TAlt = 5000,
                          .Mlat = true,
                          .Tisb = false,
                          .Sat = true,
                          .Reg = "EI-ABC",
                          .Type = "A320",
                          .Mdl = "Airbus A320 214",
                          .Op = "Äer Lingus",
                          .From = "EIDW Dublin",
                          .To = "EGLL London",
                          .PosTime = 1700000000123};
  const VRSAircraft second{.Icao = "a0f3c2", .Gnd = true};
  EXPECT_THAT(d.msg.AcList, ::testing::ElementsAre(first, second));
}

TEST(DecodeTest, OnlyJsonWhiteSpaceAroundExactlyOneValue) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"{}", true},
      {" \t\r\n{}\n\r\t ", true},
      {"{ \t\r\n}", true},
      {R"({ "acList" : [ { "Alt" : 1 } , null ] })", true},
      {"", false},
      {" \t\r\n", false},
      {"{} x", false},
      {"{}{}", false},
      {"{},", false},
      {"null null", false},
      {"\v{}", false},
      {"{}\f", false},
      {"\xC2\xA0{}", false},      // U+00A0 is no JSON white space
      {"\xEF\xBB\xBF{}", false},  // nor is a byte-order mark
      {std::string("{}\0", 3), false},
      {std::string("\0{}", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(Decode(c.text).err.ok(), c.ok);
  }
}

TEST(DecodeTest, TopLevelValueIsAnObjectOrNull) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"{}", true},     {"null", true}, {"[]", false},   {"[{}]", false},
      {"\"\"", false},  {"0", false},   {"-1.5", false}, {"true", false},
      {"false", false}, {"nul", false}, {"Null", false}, {"{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Decoded d = Decode(c.text);
    EXPECT_EQ(d.err.ok(), c.ok) << d.err.message();
    EXPECT_TRUE(d.msg.AcList.empty());
  }
}

TEST(DecodeTest, FailureSaysWhereAndWhy) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"{} x", "invalid JSON at byte 3: unexpected text after the value"},
      {"[]", "cannot decode JSON at byte 0: the document must be an object"},
      {R"({"acList":[{"Alt":1.5}]})",
       "cannot decode JSON at byte 18: Alt takes only whole numbers"},
      {R"({"acList":[{"Call":"\q"}]})",
       "invalid JSON at byte 20: invalid escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Decode(c.text).err.message(), HasSubstr(c.message));
  }
}

TEST(DecodeTest, KeysMatchExactlyOrUnderSimpleCaseFolding) {
  struct Case {
    const char* members;
    VRSAircraft want;
  };
  // Members that must match nothing carry a value their look-alike field
  // would reject, so a false match fails the document.
  const Case cases[] = {
      {R"("Icao":"a")", {.Icao = "a"}},
      {R"("icao":"a")", {.Icao = "a"}},
      {R"("ICAO":"a")", {.Icao = "a"}},
      {R"("iCaO":"a")", {.Icao = "a"}},
      {R"("\u0049cao":"a")", {.Icao = "a"}},
      {R"("\u0069\u0043\u0061\u004F":"a")", {.Icao = "a"}},
      {R"("Ic\u0061o":"a")", {.Icao = "a"}},
      {R"("Tra\u212A":1.5)", {.Trak = 1.5}},  // KELVIN SIGN folds to k
      {R"("TRA\u212a":1.5)", {.Trak = 1.5}},
      {"\"Tra\xE2\x84\xAA\":1.5", {.Trak = 1.5}},  // the same, unescaped
      {R"("\u017Fpd":2.5)", {.Spd = 2.5}},         // LONG S folds to s
      {"\"\xC5\xBFpd\":2.5", {.Spd = 2.5}},
      {R"("\u017Fq\u212A":"7700")", {.Sqk = "7700"}},
      {R"("Ti\u017Fb":true)", {.Tisb = true}},
      {R"("\u017FAT":true)", {.Sat = true}},
      {R"("V\u017Fi":-64)", {.Vsi = -64}},
      {R"("Po\u017Ftime":12)", {.PosTime = 12}},
      {R"("gALT":7)", {.GAlt = 7}},
      {R"("talt":7)", {.TAlt = 7}},
      {R"("OP":"x","to":"y","fRoM":"z")", {.Op = "x", .From = "z", .To = "y"}},
      {R"("mdl":"m","TYPE":"t","rEG":"r")",
       {.Reg = "r", .Type = "t", .Mdl = "m"}},
      {R"("LONG":1,"lat":2,"MLAT":true,"gnd":true,"CALL":"c")",
       {.Lat = 2, .Long = 1, .Call = "c", .Gnd = true, .Mlat = true}},
      // No match.
      {R"("\u0130cao":1)", {}},  // U+0130 folds to no ASCII letter
      {R"("\u0131cao":1)", {}},  // nor does U+0131
      {R"("T\u0131sb":1)", {}},
      {R"("T\u0130sb":1)", {}},
      {R"("Tra\u212B":"x")", {}},  // ANGSTROM SIGN is no k
      {R"("Tr\u212Ak":"x")", {}},
      {"\"Tr\xC3\xA1k\":\"x\"", {}},
      {R"("Icao ":1)", {}},
      {R"(" Icao":1)", {}},
      {R"("Ica":1)", {}},
      {R"("Icaoo":1)", {}},
      {R"("Icao\u0000":1)", {}},
      {R"("Ic\u0000o":1)", {}},
      {R"("I\uD800cao":1)", {}},
      {"\"Ic\xFFo\":1", {}},
      {R"("IcaoIcaoIcaoIcaoIcaoIcao":1)", {}},
      {R"("":1)", {}},
      {R"("acList":1)", {}},  // "acList" inside an aircraft is unknown
      {R"("AcList":{"Icao":1})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    EXPECT_EQ(DecodeAircraft(c.members), c.want);
  }
}

TEST(DecodeTest, TopLevelKeysMatchOnlyAcList) {
  struct Case {
    const char* text;
    size_t aircraft;
  };
  const Case cases[] = {
      {R"({"acList":[{}]})", 1},
      {R"({"aclist":[{},{}]})", 2},
      {R"({"ACLIST":[{}]})", 1},
      {R"({"acLi\u017Ft":[{}]})", 1},
      {R"({"\u0061cList":[{}]})", 1},
      {R"({"acList ":5})", 0},
      {R"({"acLis":5})", 0},
      {R"({"Icao":5,"Alt":"x","Gnd":{}})", 0},  // aircraft keys are unknown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Decoded d = Decode(c.text);
    ASSERT_TRUE(d.err.ok()) << d.err.message();
    EXPECT_EQ(d.msg.AcList.size(), c.aircraft);
  }
}

TEST(DecodeTest, MembersApplyInDocumentOrderAndNullLeavesTheField) {
  struct Case {
    const char* members;
    VRSAircraft want;
  };
  const Case cases[] = {
      {R"("Alt":1,"Alt":2)", {.Alt = 2}},
      {R"("Alt":1,"ALT":3)", {.Alt = 3}},
      {R"("Alt":1,"Alt":null)", {.Alt = 1}},
      {R"("Alt":null,"Alt":4)", {.Alt = 4}},
      {R"("Lat":1.5,"lat":null)", {.Lat = 1.5}},
      {R"("Gnd":true,"gnd":false)", {.Gnd = false}},
      {R"("Gnd":true,"Gnd":null)", {.Gnd = true}},
      {R"("Call":"A","Call":null)", {.Call = "A"}},
      {R"("Call":null,"Call":"B")", {.Call = "B"}},
      {R"("Call":"a text longer than any small buffer","call":"X")",
       {.Call = "X"}},
      {R"("Call":"X","CALL":"a text longer than any small buffer")",
       {.Call = "a text longer than any small buffer"}},
      {R"("Icao":null,"Lat":null,"Long":null,"Alt":null,"GAlt":null,)"
       R"("Spd":null,"Trak":null,"Vsi":null,"Sqk":null,"Call":null,)"
       R"("Gnd":null,"TAlt":null,"Mlat":null,"Tisb":null,"Sat":null,)"
       R"("Reg":null,"Type":null,"Mdl":null,"Op":null,"From":null,)"
       R"("To":null,"PosTime":null)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    EXPECT_EQ(DecodeAircraft(c.members), c.want);
  }
}

TEST(DecodeTest, AcListNullAndNullEntries) {
  struct Case {
    const char* text;
    std::vector<VRSAircraft> want;
  };
  const Case cases[] = {
      {R"({"acList":null})", {}},
      {R"({"acList":[]})", {}},
      {R"({"acList":[null]})", {{}}},
      {R"({"acList":[null,{"Alt":1},null]})", {{}, {.Alt = 1}, {}}},
      {R"({"acList":[{"Alt":1},{}],"acList":null})", {}},
      {R"({"acList":null,"acList":[{"Alt":1}]})", {{.Alt = 1}}},
      {R"({"acList":[{"Alt":1}],"acList":[]})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Decoded d = Decode(c.text);
    ASSERT_TRUE(d.err.ok()) << d.err.message();
    EXPECT_EQ(d.msg.AcList, c.want);
  }
}

TEST(DecodeTest, LaterAcListDecodesOverTheEarlierEntries) {
  struct Case {
    const char* text;
    std::vector<VRSAircraft> want;
  };
  const Case cases[] = {
      // Entry by entry; a null entry keeps what it held; the list takes the
      // later length.
      {R"({"acList":[{"Icao":"A","Alt":1},{"Icao":"B"},{"Icao":"C"}],)"
       R"("acList":[{"Alt":2},null]})",
       {{.Icao = "A", .Alt = 2}, {.Icao = "B"}}},
      // Entries beyond the earlier length start at zero.
      {R"({"acList":[{"Icao":"A"}],"acList":[{"Alt":2},{"Alt":3},null]})",
       {{.Icao = "A", .Alt = 2}, {.Alt = 3}, {}}},
      // Entries cut off by a shorter list do not come back.
      {R"({"acList":[{"Icao":"A"},{"Icao":"B"}],"acList":[{}],)"
       R"("ACLIST":[{},{"Alt":5}]})",
       {{.Icao = "A"}, {.Alt = 5}}},
      // Unknown members in between change nothing.
      {R"({"acList":[{"Call":"X"}],"x":[1],"aclist":[{"Gnd":true}]})",
       {{.Call = "X", .Gnd = true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Decoded d = Decode(c.text);
    ASSERT_TRUE(d.err.ok()) << d.err.message();
    EXPECT_EQ(d.msg.AcList, c.want);
  }
}

TEST(DecodeTest, EntriesMayOrderAndWriteTheirKeysEachTheirOwnWay) {
  // Each entry's keys are read afresh, whatever the entry before held at
  // the same place: other keys, the same keys in another order, spacing,
  // escapes or letter case, keys that begin like a field's, long keys,
  // fewer and more members. Each entry must decode as it does alone.
  std::string many_members;
  for (int i = 0; i < 70; ++i) {
    many_members += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  const std::vector<std::string> entries = {
      R"({"Icao":"A","Alt":1,"Lat":1.5,"Call":"X"})",
      R"({"Icao":"B","Alt":2,"Lat":2.5,"Call":"Y"})",
      R"({"Alt":3,"Icao":"C","Call":"Z","Lat":3.5})",
      R"({"Alt" :4,"Icao":  "D","Call":"W" ,"Lat":4.5})",
      R"({"Alt":5,"Icao":"E","Call":"V","Lat":5.5})",
      R"({"\u0041lt":6,"ICAO":"F","Call\u0000":"U","Lati":"x"})",
      R"({"Al":"x","Icao ":7,"A very long key, longer than sixteen":1})",
      R"({"Alt":8})",
      R"({"Alt":9,"Icao":"J","Lat":9.5,"Call":"T","Gnd":true,"Sat":true})",
      "{" + many_members + R"("Alt":10})",
      "{" + many_members + R"("Alt":11})",
      R"({"Alt":12})",
  };
  std::string text = R"({"acList":[)";
  for (const std::string& e : entries) text += e + ",";
  text.back() = ']';
  text += R"(,"Padding":"0123456789012345"})";
  const Decoded d = Decode(text);
  ASSERT_TRUE(d.err.ok()) << d.err.message();
  EXPECT_EQ(d.msg.AcList, std::vector<VRSAircraft>(
                              {{.Icao = "A", .Lat = 1.5, .Alt = 1, .Call = "X"},
                               {.Icao = "B", .Lat = 2.5, .Alt = 2, .Call = "Y"},
                               {.Icao = "C", .Lat = 3.5, .Alt = 3, .Call = "Z"},
                               {.Icao = "D", .Lat = 4.5, .Alt = 4, .Call = "W"},
                               {.Icao = "E", .Lat = 5.5, .Alt = 5, .Call = "V"},
                               {.Icao = "F", .Alt = 6},
                               {},
                               {.Alt = 8},
                               {.Icao = "J",
                                .Lat = 9.5,
                                .Alt = 9,
                                .Call = "T",
                                .Gnd = true,
                                .Sat = true},
                               {.Alt = 10},
                               {.Alt = 11},
                               {.Alt = 12}}));
  ASSERT_EQ(d.msg.AcList.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i]);
    const Decoded alone = Decode(R"({"acList":[)" + entries[i] + "]}");
    ASSERT_TRUE(alone.err.ok()) << alone.err.message();
    EXPECT_EQ(alone.msg.AcList, std::vector<VRSAircraft>{d.msg.AcList[i]});
  }
  // A key at a known place still fails when its value does not fit.
  EXPECT_FALSE(Decode(R"({"acList":[{"Alt":1,"Gnd":true},{"Alt":2,"Gnd":1}],)"
                      R"("Padding":"0123456789012345"})")
                   .err.ok());
}

TEST(DecodeTest, ValueOfTheWrongTypeFailsTheWholeDocument) {
  const char* const bad_members[] = {
      // Text fields take only strings.
      R"("Icao":1)",
      R"("Call":true)",
      R"("Reg":{})",
      R"("To":[])",
      R"("Sqk":7700)",
      // Float fields take only numbers.
      R"("Lat":"1.5")",
      R"("Long":true)",
      R"("Spd":{})",
      R"("Trak":[1])",
      // Integer fields take only whole numbers.
      R"("Alt":1.5)",
      R"("Alt":1e3)",
      R"("GAlt":1.0)",
      R"("Vsi":1E3)",
      R"("TAlt":-0.0)",
      R"("PosTime":"5")",
      R"("Alt":false)",
      R"("Alt":[])",
      R"("Alt":0e0)",
      // Flags take only true and false.
      R"("Gnd":1)",
      R"("Mlat":0)",
      R"("Tisb":"true")",
      R"("Sat":{})",
      R"("Gnd":[true])",
      // A wrong value after good ones, and after a duplicate key.
      R"("Icao":"A","Lat":1,"Alt":1,"Gnd":"x")",
      R"("Alt":1,"alt":"2")",
  };
  for (const char* members : bad_members) {
    SCOPED_TRACE(members);
    EXPECT_FALSE(Decode(OneAircraft(members)).err.ok());
    EXPECT_FALSE(Decode(OneAircraftPadded(members)).err.ok());
  }
  const char* const bad_documents[] = {
      R"({"acList":{}})",
      R"({"acList":1})",
      R"({"acList":"[]"})",
      R"({"acList":true})",
      R"({"acList":[1]})",
      R"({"acList":["x"]})",
      R"({"acList":[[]]})",
      R"({"acList":[true]})",
      R"({"acList":[{},{},{"Alt":1},{"Alt":"x"}]})",
      R"({"acList":[{"Alt":1}],"x":2,"acList":[{"Alt":1.5}]})",
      R"({"acList":[{"Alt":1}],"acList":5})",
  };
  for (const char* text : bad_documents) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Decode(text).err.ok());
  }
}

TEST(DecodeTest, UnknownMembersArePassedOverWhateverTheyHold) {
  // Field keys nested inside unknown members are not fields.
  const Decoded d =
      Decode(R"({"x":{"Alt":"text","acList":5,"y":[{"Gnd":1}]},"n":null,)"
             R"("acList":[{"Cos":[1,2.5e300,"a",{"Alt":1.5}],"Alt":7,)"
             R"("Deep":{"a":{"b":[[],{}]}},"acList":{"Icao":1},"Gnd":true}],)"
             R"("t":true,"f":false,"s":"\"}]","e":[]})");
  ASSERT_TRUE(d.err.ok()) << d.err.message();
  EXPECT_THAT(d.msg.AcList,
              ::testing::ElementsAre(VRSAircraft({.Alt = 7, .Gnd = true})));
}

// What a callback received, one line per member: "aircraft key value",
// with "msg" for the message's own members.
struct Recorded {
  std::vector<std::string> members;
  DecodeOptions Options() {
    DecodeOptions o;
    o.on_unknown_member = [this](const UnknownMember& m) {
      members.push_back((m.aircraft == UnknownMember::kMessage
                             ? std::string("msg")
                             : std::to_string(m.aircraft)) +
                        " " + std::string(m.key) + " " + std::string(m.value));
    };
    return o;
  }
};

TEST(DecodeTest, UnknownMembersReachTheCallbackWithTheirKeyAndRawValue) {
  const std::string doc =
      R"({"src":"feed","Icao":"top", "acList" : [{"Icao":"A","Man":"Boeing",)"
      R"("Cos" : [1, 2.5e3,{"a":null}] ,"ICAO":"B","acList":{"x":[]},)"
      R"("Alt":7,"T\u0072t":0},null,{"Cou":"Tr\u00fcrkiye","Gnd":true,)"
      R"("Wtc":-0.5e-3,"Ok":true,"No":null,"\u00e9\ud800":"x"}],"n":1,)"
      R"("acList":[{"Id":7}]})";
  Recorded r;
  const Decoded plain = Decode(doc);
  ASSERT_TRUE(plain.err.ok()) << plain.err.message();
  const Decoded seen = Decode(doc, r.Options());
  ASSERT_TRUE(seen.err.ok()) << seen.err.message();
  EXPECT_EQ(seen.msg, plain.msg);
  EXPECT_THAT(
      r.members,
      ::testing::ElementsAre(
          "msg src \"feed\"", "msg Icao \"top\"", "0 Man \"Boeing\"",
          "0 Cos [1, 2.5e3,{\"a\":null}]", "0 acList {\"x\":[]}", "0 Trt 0",
          "2 Cou \"Tr\\u00fcrkiye\"", "2 Wtc -0.5e-3", "2 Ok true", "2 No null",
          "2 \xC3\xA9\xEF\xBF\xBD \"x\"", "msg n 1", "0 Id 7"));
}

TEST(DecodeTest, UnknownMemberCallbackChangesNothingOfTheResult) {
  // Valid and invalid documents, the faults inside members no field takes
  // among them: with the callback each gives what it gives without, and the
  // callback never sees a member whose value is invalid.
  std::vector<std::string> docs = {
      R"({"acList":[{"Icao":"A","x":{"y":[1,2,{"z":tru}]}}]})",
      R"({"acList":[{"Icao":"A","x":[1,]}]})",
      R"({"acList":[{"Icao":"A","x":"\q"}]})",
      R"({"acList":[{"Icao":"A","x":01}]})",
      R"({"x":1,"acList":[{"Alt":1.5}]})",
      R"({"x":1,"acList":[{"Alt":1}],"y":2} x)",
      R"({"x":1,"acList":[{"Alt":1,"q":"a","q":"b"}]})",
      R"({"x":{"a":1}})",
      "null",
      "[1]",
      std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']'),
      R"({"x":)" + std::string(kMaxNesting - 1, '[') +
          std::string(kMaxNesting - 1, ']') + "}",
      R"({"x":)" + std::string(kMaxNesting, '[') +
          std::string(kMaxNesting, ']') + "}",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc.substr(0, 80));
    const Decoded want = Decode(doc);
    Recorded r;
    const Decoded got = Decode(doc, r.Options());
    EXPECT_EQ(got.err.message(), want.err.message());
    if (want.err.ok()) {
      EXPECT_EQ(got.msg, want.msg);
    }
    for (const std::string& m : r.members) {
      EXPECT_THAT(m, ::testing::Not(HasSubstr("tru}")));
      EXPECT_THAT(m, ::testing::Not(HasSubstr("01")));
    }
    // With hints too: they are passed by while the callback is set, and
    // teach nothing that changes a later line without it.
    DecodeHints hints;
    VRSMessage msg;
    EXPECT_EQ(DecodeMessage(doc, &msg, r.Options(), &hints).message(),
              want.err.message());
    EXPECT_EQ(DecodeMessage(doc, &msg, {}, &hints).message(),
              want.err.message());
  }
  // The budget holds as it does without the callback.
  const std::string line =
      R"({"acList":[{"Call":"ABCDEFGHIJKLMNOPQRSTUVWXYZ"}],"x":1})";
  const size_t size = DecodedSize(Decode(line).msg);
  Recorded budgeted;
  DecodeOptions tight = budgeted.Options();
  tight.max_decoded_bytes = size - 1;
  EXPECT_THAT(Decode(line, tight).err.message(), HasSubstr("budget"));
  tight.max_decoded_bytes = size;
  EXPECT_TRUE(Decode(line, tight).err.ok());
}

TEST(DecodeTest, SyntaxErrorsInsideSkippedMembersFail) {
  const char* const members[] = {
      R"("x":{"y":[1,2,{"z":tru}]})",
      R"("x":[1,])",
      R"("x":[,1])",
      R"("x":[1 2])",
      R"("x":{"a" 1})",
      R"("x":{"a":1,})",
      R"("x":{a:1})",
      R"("x":{"a":1]})",
      R"("x":[1}])",
      R"("x":"\q")",
      R"("x":"\u12G4")",
      R"("x":'a')",
      R"("x":01)",
      R"("x":[{"a":[{"b":"c"]}])",
      "\"x\":\"a\tb\"",
      "\"x\":[1,\v2]",
      R"("x":)",
      R"("x":nul)",
      R"("x":True)",
      R"("x":{"a":1}})",
      R"("x":[]])",
  };
  for (const char* m : members) {
    SCOPED_TRACE(m);
    EXPECT_FALSE(Decode(OneAircraft(m)).err.ok());
    EXPECT_FALSE(Decode(OneAircraftPadded(m)).err.ok());
    EXPECT_FALSE(Decode("{" + std::string(m) + "}").err.ok());
  }
}

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

TEST(DecodeTest, FloatFieldsTakeAnyNumberCorrectlyRounded) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kTrueMin = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* number;
    std::optional<double> want;  // empty: the document fails
  };
  const Case cases[] = {
      {"5", 5.0},
      {"-0", -0.0},
      {"0", 0.0},
      {"0.1", 0.1},
      {"-33.94612", -33.94612},
      {"1E2", 100.0},
      {"1e+2", 100.0},
      {"2.5e-3", 0.0025},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"9007199254740993", 9007199254740992.0},  // a tie: to even
      {"9007199254740993.000000000000000000001", 9007199254740994.0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1.7976931348623157e308", kMax},
      {"1.7976931348623158e308", kMax},  // rounds down to the largest
      {"4.9e-324", kTrueMin},
      {"3e-324", kTrueMin},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      // Underflow gives 0, with the number's sign.
      {"2e-324", 0.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"123.456e-789", 0.0},
      {"0.0000000000000000000000001e-99999999999999999999", 0.0},
      {"1e-9223372036854775809", 0.0},
      {"0e99999999", 0.0},
      // Overflow fails.
      {"1.7976931348623159e308", std::nullopt},
      {"1e309", std::nullopt},
      {"-1e309", std::nullopt},
      {"1.5e+9999", std::nullopt},
      {"0.0000001e99999999999999999999", std::nullopt},
      {"100000000000000000000000000000000000000e300", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::optional<VRSAircraft> a =
        DecodeAircraft(std::string(R"("Lat":)") + c.number);
    ASSERT_EQ(a.has_value(), c.want.has_value());
    if (a) {
      EXPECT_EQ(Bits(a->Lat), Bits(*c.want)) << a->Lat;
    }
  }
}

TEST(DecodeTest, NumbersOfEveryShapeMatchTheStandardConversion) {
  // Every split of up to 19 digits around the point, with and without a
  // sign: the fast paths for short numbers must agree with from_chars.
  const std::string digits = "9876543210123456789";
  for (size_t int_digits = 1; int_digits <= 19; ++int_digits) {
    for (size_t frac_digits = 0; frac_digits <= 19; ++frac_digits) {
      for (const char* sign : {"", "-"}) {
        std::string number = sign + digits.substr(0, int_digits);
        if (frac_digits > 0) {
          number += "." + digits.substr(digits.size() - frac_digits);
        }
        SCOPED_TRACE(number);
        double want;
        std::from_chars(number.data(), number.data() + number.size(), want);
        const std::optional<VRSAircraft> a =
            DecodeAircraft("\"Lat\":" + number);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(Bits(a->Lat), Bits(want)) << a->Lat;
        if (frac_digits == 0) {
          int64_t whole;
          const bool fits =
              std::from_chars(number.data(), number.data() + number.size(),
                              whole)
                  .ec == std::errc();
          const std::optional<VRSAircraft> b =
              DecodeAircraft("\"Alt\":" + number);
          ASSERT_EQ(b.has_value(), fits);
          if (b) {
            EXPECT_EQ(b->Alt, whole);
          }
        }
      }
    }
  }
}

TEST(DecodeTest, IntegerFieldsTakeOnlyWholeNumbersInRange) {
  struct Case {
    const char* number;
    std::optional<int64_t> want;  // empty: the document fails
  };
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"36000", 36000},
      {"-120", -120},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"9999999999999999999", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"100000000000000000000", std::nullopt},
      {"1.0", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"1E+0", std::nullopt},
      {"-0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::optional<VRSAircraft> a =
        DecodeAircraft(std::string(R"("Alt":)") + c.number);
    ASSERT_EQ(a.has_value(), c.want.has_value());
    if (a) {
      EXPECT_EQ(a->Alt, *c.want);
    }
  }
}

TEST(DecodeTest, NumbersFollowTheJsonGrammarEverywhere) {
  const char* const numbers[] = {
      "+1",  ".5",       "1.",        "01",  "-01",  "00",    "-",
      "--1", "1e",       "1e+",       "1E-", "1.e3", "0x1",   "1.5e",
      "- 1", "Infinity", "-Infinity", "NaN", "inf",  "1_000", "１",
  };
  for (const char* n : numbers) {
    SCOPED_TRACE(n);
    for (const char* key : {"Lat", "Alt", "Unknown"}) {
      SCOPED_TRACE(key);
      const std::string member = std::string("\"") + key + "\":" + n;
      EXPECT_FALSE(Decode(OneAircraft(member)).err.ok());
      EXPECT_FALSE(Decode(OneAircraftPadded(member)).err.ok());
    }
  }
}

TEST(DecodeTest, StringsDecodeEscapesAndRepairUtf8) {
  struct Case {
    std::string json;                 // a JSON string, quotes included
    std::optional<std::string> want;  // empty: the document fails
  };
  const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {R"("")", ""},
      {R"("XAA123")", "XAA123"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9\u20AC\u0000")",
       std::string("A\xC3\xA9\xC3\xA9\xE2\x82\xAC\0", 9)},
      {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
      {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
      {"\"\xC3\x85\xC3\x84\xC3\x96\x31\x32\"",
       "\xC3\x85\xC3\x84\xC3\x96\x31\x32"},
      {"\"\xF0\x9D\x84\x9E\xEF\xBF\xBF\x7F\"",
       "\xF0\x9D\x84\x9E\xEF\xBF\xBF\x7F"},
      // Unpaired surrogates become U+FFFD; what follows them stands.
      {R"("\uD800")", kBad},
      {R"("\uDC00")", kBad},
      {R"("\uD800x")", kBad + "x"},
      {R"("\uD800\n")", kBad + "\n"},
      {R"("\uD800\u0041")", kBad + "A"},
      {R"("\uD800\uD800")", kBad + kBad},
      {R"("\uD800\uD834\uDD1E")", kBad + "\xF0\x9D\x84\x9E"},
      {R"("\uDD1E\uD834")", kBad + kBad},
      // Each byte that is not part of valid UTF-8 becomes U+FFFD.
      {"\"\xFF\"", kBad},
      {"\"\x80\"", kBad},
      {"\"\xC0\xAF\"", kBad + kBad},
      {"\"\xE6\x97\"", kBad + kBad},
      {"\"\xED\xA0\x80\"", kBad + kBad + kBad},
      {"\"\xF4\x90\x80\x80\"", kBad + kBad + kBad + kBad},
      {"\"a\xFF\x62\\u00e9\xC3\xA9\"", "a" + kBad + "b\xC3\xA9\xC3\xA9"},
      // Invalid.
      {R"("\x41")", std::nullopt},
      {R"("\'")", std::nullopt},
      {R"("\U0041")", std::nullopt},
      {R"("\u004")", std::nullopt},
      {R"("\u00G1")", std::nullopt},
      {R"("\uD800\u")", std::nullopt},
      {R"("\uD800\uDC0")", std::nullopt},
      {R"("\)", std::nullopt},
      {R"("abc)", std::nullopt},
      {"\"a\tb\"", std::nullopt},
      {"\"a\nb\"", std::nullopt},
      {std::string("\"a\0b\"", 5), std::nullopt},
      {"\"\x1F\"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.json));
    const std::optional<VRSAircraft> a = DecodeAircraft(R"("Call":)" + c.json);
    ASSERT_EQ(a.has_value(), c.want.has_value());
    if (a) {
      EXPECT_EQ(a->Call, *c.want);
    }
    // Skipped, and as a key, the same strings are valid or not alike.
    EXPECT_EQ(Decode(OneAircraft(R"("Unknown":)" + c.json)).err.ok(),
              c.want.has_value());
    EXPECT_EQ(Decode(OneAircraft(c.json + ":1")).err.ok(), c.want.has_value());
  }
}

TEST(DecodeTest, StringsOfEveryLengthWithASpecialByteAnywhere) {
  // Covers the block-wise scanning at and across its block boundaries.
  struct Special {
    std::string raw;
    std::optional<std::string> decoded;
  };
  const Special specials[] = {
      {"\\n", "\n"},
      {"\\u00e9", "\xC3\xA9"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x01", std::nullopt},
  };
  for (const Special& s : specials) {
    for (int len = 0; len <= 40; ++len) {
      for (int at = 0; at <= len; ++at) {
        const std::string before(static_cast<size_t>(at), 'a');
        const std::string after(static_cast<size_t>(len - at), 'b');
        const std::string json = "\"" + before + s.raw + after + "\"";
        SCOPED_TRACE(::testing::PrintToString(json));
        const Decoded d = Decode(OneAircraft(R"("Call":)" + json));
        ASSERT_EQ(d.err.ok(), s.decoded.has_value()) << d.err.message();
        if (d.err.ok()) {
          ASSERT_EQ(d.msg.AcList.at(0).Call, before + *s.decoded + after);
        }
        ASSERT_EQ(Decode("{\"x\":" + json + "}").err.ok(),
                  s.decoded.has_value());
      }
    }
  }
}

// {"x": followed by depth - 1 nested arrays, so that the document nests
// depth deep counting the outermost object.
std::string NestedInUnknownMember(int depth) {
  return "{\"x\":" + Repeat("[", depth - 1) + Repeat("]", depth - 1) + "}";
}

TEST(DecodeTest, NestingCountsFromTheOutermostObject) {
  EXPECT_TRUE(Decode(NestedInUnknownMember(kMaxNesting)).err.ok());
  EXPECT_FALSE(Decode(NestedInUnknownMember(kMaxNesting + 1)).err.ok());

  // The message (1), the list (2) and the aircraft (3) count too.
  auto in_aircraft = [](int depth) {
    const int arrays = depth - 3;
    return OneAircraft("\"Cos\":" + Repeat("[", arrays) + Repeat("]", arrays));
  };
  EXPECT_TRUE(Decode(in_aircraft(kMaxNesting)).err.ok());
  EXPECT_THAT(Decode(in_aircraft(kMaxNesting + 1)).err.message(),
              HasSubstr("nest more than 10000 deep"));

  // Alternating objects and arrays, each closed by its own kind.
  auto alternating = [](int depth, bool swap_one) {
    std::string open, close;
    for (int d = 2; d <= depth; ++d) {
      const bool object = d % 2 == 0;
      open += object ? "{\"k\":" : "[";
      close.insert(0, object ? "}" : "]");
    }
    if (swap_one) {
      char& c = close[close.size() / 2];
      c = c == '}' ? ']' : '}';
    }
    return "{\"x\":" + open + "0" + close + "}";
  };
  EXPECT_TRUE(Decode(alternating(kMaxNesting, false)).err.ok());
  EXPECT_FALSE(Decode(alternating(kMaxNesting, true)).err.ok());
  EXPECT_FALSE(Decode(alternating(kMaxNesting + 1, false)).err.ok());
}

TEST(DecodeTest, MillionDeepFailsWithoutExhaustingTheStack) {
  const int kDeep = 1000000;
  EXPECT_FALSE(Decode("{\"x\":" + Repeat("[", kDeep)).err.ok());
  EXPECT_FALSE(Decode("{\"x\":" + Repeat("[", kDeep) + Repeat("]", kDeep) + "}")
                   .err.ok());
  EXPECT_FALSE(
      Decode(Repeat("{\"a\":", kDeep) + "1" + Repeat("}", kDeep)).err.ok());
}

TEST(DecodeTest, DecodedSizeCountsEntriesAndText) {
  const Decoded d = Decode(
      R"({"acList":[{"Icao":"ABC","Call":"12345678901234567890"},null]})");
  ASSERT_TRUE(d.err.ok()) << d.err.message();
  EXPECT_EQ(DecodedSize(d.msg),
            sizeof(VRSMessage) + 2 * sizeof(VRSAircraft) + 3 + 20);
  EXPECT_EQ(DecodedSize(VRSMessage{}), sizeof(VRSMessage));
}

TEST(DecodeTest, BudgetBoundsTheMessageAsItIsDecoded) {
  // Duplicates, escapes, repaired bytes and lists decoded over each other:
  // the budget that just fits the result must decode it, one byte less not.
  const char* const documents[] = {
      "null",
      "{}",
      R"({"acList":[{"Icao":"ABC","Call":"X"},null,{}]})",
      (R"({"acList":[{"Call":"short"}],"acList":[{"CALL":"a longer )"
       R"(callsign"},{"Reg":"G-ABCD"}]})"),
      R"({"acList":[{"Op":"\u00e9\uD800\n"},{"Op":"\u00e9"}]})",
      "{\"acList\":[{\"From\":\"\xFF\xFE\"}]}",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    const Decoded full = Decode(text);
    ASSERT_TRUE(full.err.ok()) << full.err.message();
    const size_t size = DecodedSize(full.msg);
    const Decoded fits = Decode(text, {.max_decoded_bytes = size});
    ASSERT_TRUE(fits.err.ok()) << fits.err.message();
    EXPECT_EQ(fits.msg, full.msg);
    EXPECT_THAT(Decode(text, {.max_decoded_bytes = size - 1}).err.message(),
                HasSubstr("exceeds the decoding budget"));
  }

  // The budget holds at every point, not only for the result: a list that
  // is emptied again, or a text that is replaced by a shorter one, still
  // had to fit.
  struct Peak {
    const char* text;
    size_t peak;
  };
  const Peak peaks[] = {
      {R"({"acList":[{},{},{},{}],"acList":[]})",
       sizeof(VRSMessage) + 4 * sizeof(VRSAircraft)},
      {R"({"acList":[{},{},{}],"acList":null,"acList":[{}]})",
       sizeof(VRSMessage) + 3 * sizeof(VRSAircraft)},
      {R"({"acList":[{"Call":"0123456789","Call":"x"}]})",
       sizeof(VRSMessage) + sizeof(VRSAircraft) + 10},
  };
  for (const Peak& p : peaks) {
    SCOPED_TRACE(p.text);
    EXPECT_TRUE(Decode(p.text, {.max_decoded_bytes = p.peak}).err.ok());
    EXPECT_FALSE(Decode(p.text, {.max_decoded_bytes = p.peak - 1}).err.ok());
  }

  // A hostile line of empty entries stops at the budget.
  const std::string many = "{\"acList\":[" + Repeat("null,", 100000) + "{}]}";
  EXPECT_FALSE(Decode(many, {.max_decoded_bytes = 1 << 20}).err.ok());
  EXPECT_TRUE(Decode(many).err.ok());
}

TEST(DecodeTest, DecodingDiscardsWhatTheMessageHeld) {
  // Every field set, texts long enough to live on the heap: whatever of it
  // the decoder keeps as storage must not show.
  VRSAircraft old;
  ForEachField([&](auto i) {
    constexpr AircraftField f = kAircraftFields[i];
    if constexpr (f.kind == FieldKind::kText) {
      old.*f.text = "OLD-OLD-OLD-OLD-OLD";
    } else if constexpr (f.kind == FieldKind::kFloat) {
      old.*f.real = 9;
    } else if constexpr (f.kind == FieldKind::kInt) {
      old.*f.integer = 9;
    } else {
      old.*f.flag = true;
    }
  });
  const char* const documents[] = {
      R"({"acList":[{"Alt":1}]})",
      R"({"acList":[{},null,{"Call":"x"},{},{}]})",
      R"({})",
      "null",
      R"({"acList":[{"Icao":"A"},{"Icao":"B"},{}],"acList":[{"Lat":2}]})",
      R"({"acList":[{},{},{}],"acList":[{"Op":"o"}],"acList":[{},{"To":"t"}]})",
      R"({"acList":[{},{},{},{}],"acList":null,"acList":[{"Reg":"r"}]})",
  };
  for (const char* text : documents) {
    for (size_t held : {0, 1, 3, 6}) {
      SCOPED_TRACE(std::string(text) + " over " + std::to_string(held));
      VRSMessage msg;
      msg.AcList.assign(held, old);
      ASSERT_TRUE(DecodeMessage(text, &msg).ok());
      EXPECT_EQ(msg, Decode(text).msg);
      // And once more over what that left.
      ASSERT_TRUE(DecodeMessage(documents[0], &msg).ok());
      EXPECT_EQ(msg, Decode(documents[0]).msg);
    }
  }
}

TEST(DecodeTest, HintsNeverChangeTheResult) {
  // Lines that teach guesses and lines that look like them but differ, in
  // the key, the white space, the separator or the value; each decoded
  // with hints, in two orders, must give what it gives with every member
  // read in full (as a callback for unknown members has them read).
  DecodeOptions in_full;
  in_full.on_unknown_member = [](const UnknownMember&) {};
  const std::string pad = R"(,"Padding":"0123456789012345678901234567890")";
  // Aircraft that list their members each in another order: guesses miss
  // until the line gives them up half-way, and the next line learns anew.
  const std::vector<std::string> members = {
      R"("Icao":"A")", R"("Alt":1)",   R"("Lat":2.5)", R"("Gnd":true)",
      R"("Call":"X")", R"("Spd":3.5)", R"("Id":7)",    R"("Cos":[1,2])"};
  std::string rotating = R"({"acList":[)";
  for (size_t k = 0; k < 40; ++k) {
    rotating += k == 0 ? "{" : ",{";
    for (size_t m = 0; m < members.size(); ++m) {
      if (m > 0) rotating += ',';
      rotating += members[(m + k) % members.size()];
    }
    rotating += "}";
  }
  rotating += "]}";
  const std::vector<std::string> lines = {
      rotating,
      R"({"acList":[{"Icao":"A","Alt":1,"Lat":2.5},{"Icao":"B","Alt":2}]})",
      R"({"acList":[{"Icao":"A","Alt":1,"Lat":2.5},{"ICAO":"B","Alt":2}]})",
      R"({"acList":[{"Icao":"A", "Alt":1},{"Icao" :"B","Alt" : 2}]})",
      R"({"acList":[{"Icao":"A","Alt":1.5}]})",
      R"({"acList":[{"Icao":"A","Alt":1}{"Icao":"B"}]})",
      R"({"acList":[{"Icao":"A","Alt":1,}]})",
      R"({"acList":[{"Icao":"A","Alt":1,"Lat":2.5}],"x":1})" + pad,
      R"({"x":1,"acList":[{"Icao":"A","Alt":1,"Lat":2.5}]})" + pad,
      R"({"acList":[{"Icao":"A","Alt":1,"Lat":2.5)" + pad + "}]}",
      R"({"acList":[{"Icao":"A","Alt":"1","Lat":2.5)" + pad + "}]}",
      R"({"acList":[{"Icao":"A","Alt":1,"Lat":2.5)" + pad + "}]} x",
      R"({"acList":[{"Icao":"A","Alt":1,"Lat":2.5)" + pad + "},{}]}",
      R"({"acList":[{"Ica":"A","Alt":1,"Lat":2.5)" + pad + "}]}",
      R"({"acList":[{"Icao":"A","Al":1,"Lat":2.5)" + pad + "}]}",
      R"({"acList":[{"Icao":"A","Alt":1,"LAT":2.5)" + pad + "}]}",
      R"({"acList":null,"acList":[{"Icao":"A","Alt":1)" + pad + "}]}",
      R"({"acList":[],"acList":[{"Icao":"A","Alt":1)" + pad + "}]}",
      // Guesses match keys in any case, never values or escapes.
      R"({"acList":[{"Gnd":true,"Alt":1)" + pad + R"(},{"GND":TRUE,"Alt":2)" +
          pad + "}]}",
      R"({"acList":[{"Mlat":false)" + pad + R"(},{"mLAT":False)" + pad + "}]}",
      R"({"acList":[{"\u0041lt":1)" + pad + R"(},{"\U0041LT":2)" + pad + "}]}",
      R"({"acList":[{"\u0041lt":1)" + pad + R"(},{"\u0061LT":2)" + pad +
          R"(},{"|u0061lt":3)" + pad + "}]}",
      R"({"acList":[{"Id2":1,"Alt":1)" + pad + R"(},{"iD2":1,"ALT":2)" + pad +
          R"(},{"ID2":1,"AL@":3)" + pad + "}]}",
      "null",
      "{}",
      rotating,
      R"({"acList":[{"Icao":"A","Alt":1,"Lat":2.5},{"Icao":"B","Alt":2}]})",
  };
  for (bool backwards : {false, true}) {
    DecodeHints hints;
    for (size_t k = 0; k < lines.size(); ++k) {
      const std::string& line = lines[backwards ? lines.size() - 1 - k : k];
      SCOPED_TRACE(line);
      const Decoded want = Decode(line, in_full);
      VRSMessage msg;
      const feedprobe::Error err = DecodeMessage(line, &msg, {}, &hints);
      EXPECT_EQ(err.message(), want.err.message());
      if (err.ok()) {
        EXPECT_EQ(msg, want.msg);
        EXPECT_EQ(SetKeys(msg), SetKeys(want.msg));
      }
    }
  }
}

TEST(DecodeTest, MembersReadAlikeWhereverGuessingStops) {
  // Each object is read by its first member's guess, by the members read
  // in full while guesses still count, or, once they are given up (after
  // aircraft that list their members in ever other orders, or with the
  // callback, from the start), by the loop that reads every member in
  // full. The last must decode each member head as the first read does:
  // the same fields, the same failures at the same bytes, wherever the
  // head lies (first or last in its object, near the end of the text or
  // far from it, its key's end anywhere in a 16-byte block).
  const std::vector<std::string> heads = {
      R"("Alt":1)",
      R"("aLT":1)",
      R"("PosTime":5)",
      R"("PosTimeX":"5")",
      R"("Al\u0074":1)",
      R"("Sq\u212A":"7")",
      "\"Sq\xE2\x84\xAA\":\"7\"",
      "\"Ti\xC5\xBF\x62\":true",
      "\"V\xC3\xA9h\":1",
      R"("":1)",
      R"("Gnd":"x","Gnd":true)",
      R"("FlightsCoun":1)",
      R"("FlightsCount":1)",
      R"("FlightsCountX":1)",
      R"("FlightsCountXY":1)",
      R"("FlightsCountXYZ":1)",
      R"("FlightsCountXYZW":1)",
      R"("FlightsCountXYZWV":1)",
      R"( "Alt":1)",
      R"("Alt" :1)",
      R"("Alt": 1)",
      "\"Alt\":\n1",
      "\"Alt\":\t1",
      // Failures.
      R"("Alt"1)",
      R"("Alt":)",
      R"("Alt")",
      R"("Al\q":1)",
      "\"Al\x01t\":1",
      "\"Alt\":\x01",
      R"(Alt:1)",
      R"("Alt":1,)",
      R"("Alt":1,,"Lat":2)",
      R"("Alt":1 "Lat":2)",
      R"("Alt":1.5)",
      R"("FlightsCountXYZ"1)",
      R"("FlightsCountXYZ":)",
  };
  // The aircraft before, each listing the same members in another order.
  const std::vector<std::string> members = {
      R"("Icao":"A")", R"("Alt":1)",   R"("Lat":2.5)", R"("Gnd":true)",
      R"("Call":"X")", R"("Spd":3.5)", R"("Id":7)",    R"("Cos":[1,2])"};
  std::string before;
  for (size_t k = 0; k < 40; ++k) {
    before += "{";
    for (size_t m = 0; m < members.size(); ++m) {
      if (m > 0) before += ',';
      before += members[(m + k) % members.size()];
    }
    before += "},";
  }
  const std::string pad = R"("Padding":"0123456789012345678901234567890")";
  for (const std::string& head : heads) {
    for (const std::string& entry :
         {"{" + head + "}", R"({"Icao":"A",)" + head + "}",
          "{" + head + "," + pad + "}",
          R"({"Icao":"A",)" + head + "," + pad + "}"}) {
      SCOPED_TRACE(entry);
      const std::string alone = R"({"acList":[)" + entry + "]}";
      const Decoded want = Decode(alone);
      Recorded r;
      const Decoded reported = Decode(alone, r.Options());
      EXPECT_EQ(reported.err.message(), want.err.message());
      const Decoded after = Decode(R"({"acList":[)" + before + entry + "]}");
      if (want.err.ok()) {
        EXPECT_EQ(reported.msg, want.msg);
        EXPECT_EQ(SetKeys(reported.msg), SetKeys(want.msg));
        ASSERT_TRUE(after.err.ok()) << after.err.message();
        ASSERT_EQ(want.msg.AcList.size(), 1u);
        EXPECT_EQ(after.msg.AcList.back(), want.msg.AcList[0]);
        EXPECT_EQ(SetKeys(after.msg.AcList.back()),
                  SetKeys(want.msg.AcList[0]));
        continue;
      }
      // The same failure, as many bytes later as the aircraft before take.
      ASSERT_TRUE(want.err.offset().has_value());
      const size_t at = *want.err.offset();
      std::string moved(want.err.message());
      const std::string was = "byte " + std::to_string(at) + ":";
      ASSERT_NE(moved.find(was), std::string::npos) << moved;
      moved.replace(moved.find(was), was.size(),
                    "byte " + std::to_string(at + before.size()) + ":");
      EXPECT_EQ(after.err.message(), moved);
    }
  }
}

TEST(DecodeTest, KeysGuessedFromTheObjectBeforeInAnotherCase) {
  // Each aircraft's members are guessed from the one before, with the
  // key's letters in any case; nothing else folds: not escapes, not the
  // bytes that differ from a letter's only by its case bit.
  const std::string pad = R"(,"Padding":"0123456789012345678901234567890")";
  struct Case {
    std::string line;
    std::vector<VRSAircraft> want;
  };
  const Case cases[] = {
      {R"({"acList":[{"Icao":"A","Alt":1,"Man":"x"},{"ICAO":"B","ALT":2,)"
       R"("MAN":"y"},{"icao":"C","aLt":3,"mAn":"z"},{"Icao":"D","Alt":4}])" +
           pad + "}",
       {{.Icao = "A", .Alt = 1},
        {.Icao = "B", .Alt = 2},
        {.Icao = "C", .Alt = 3},
        {.Icao = "D", .Alt = 4}}},
      {R"({"acList":[{"|u0049cao":"A","Alt":1},{"\u0049cao":"B","Alt":2},)"
       R"({"|U0049CAO":"C","Alt":3}])" +
           pad + "}",
       {{.Alt = 1}, {.Icao = "B", .Alt = 2}, {.Alt = 3}}},
      {R"({"acList":[{"Icao":"A","Alt":1},{"Icao":"B","Al\u0074":2},)"
       R"({"Icao":"C","AL\u0054":3},{"Icao":"D","ALt" :4},{"Icao":"E",)"
       R"("ALS":5},{"Icao":"F","AL@":6},{"Icao":"G","A\u004cT":7}])" +
           pad + "}",
       {{.Icao = "A", .Alt = 1},
        {.Icao = "B", .Alt = 2},
        {.Icao = "C", .Alt = 3},
        {.Icao = "D", .Alt = 4},
        {.Icao = "E"},
        {.Icao = "F"},
        {.Icao = "G", .Alt = 7}}},
      // Whole members: the same value in another case of the key.
      {R"({"acList":[{"Gnd":true,"Alt":1},{"GND":true,"Alt":2},)"
       R"({"gnd":false,"Alt":3},{"gNd":true,"Alt":4}])" +
           pad + "}",
       {{.Alt = 1, .Gnd = true},
        {.Alt = 2, .Gnd = true},
        {.Alt = 3},
        {.Alt = 4, .Gnd = true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Decoded d = Decode(c.line);
    ASSERT_TRUE(d.err.ok()) << d.err.message();
    EXPECT_EQ(d.msg.AcList, c.want);
    DecodeHints hints;
    for (int k = 0; k < 2; ++k) {
      VRSMessage msg;
      ASSERT_TRUE(DecodeMessage(c.line, &msg, {}, &hints).ok());
      EXPECT_EQ(msg.AcList, c.want);
    }
  }
}

TEST(DecodeTest, FeedEdgeCases) {
  // Keys in another letter case.
  const Decoded mixed = Decode(R"({"acList":[{"icao":"abc123","LAT":1.5}]})");
  ASSERT_TRUE(mixed.err.ok());
  EXPECT_THAT(
      mixed.msg.AcList,
      ::testing::ElementsAre(VRSAircraft({.Icao = "abc123", .Lat = 1.5})));
  // Whole numbers in a float field; fractions and exponents in an integer
  // field; numbers and quoted text in a flag.
  EXPECT_EQ(DecodeAircraft(R"("Lat":5)"), VRSAircraft({.Lat = 5.0}));
  for (const char* bad :
       {R"("Alt":1.5)", R"("Alt":1e3)", R"("Gnd":1)", R"("Gnd":"true")"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Decode(OneAircraft(bad)).err.ok());
  }
  // A null entry is one aircraft with every field at zero.
  const Decoded with_null = Decode(R"({"acList":[null]})");
  ASSERT_TRUE(with_null.err.ok());
  EXPECT_EQ(with_null.msg.AcList, std::vector<VRSAircraft>(1));
}

// Two aircraft with every field set to a value other than zero: what a
// message held before the line decoded over it.
const std::string kEveryFieldLine = [] {
  const std::string a =
      R"({"Icao":"ABCDEF","Lat":1,"Long":2,"Alt":3,"GAlt":4,"Spd":5,)"
      R"("Trak":6,"Vsi":7,"Sqk":"1200","Call":"C","Gnd":true,"TAlt":8,)"
      R"("Mlat":true,"Tisb":true,"Sat":true,"Reg":"R","Type":"T","Mdl":"M",)"
      R"("Op":"O","From":"F","To":"T","PosTime":9})";
  return R"({"acList":[)" + a + "," + a + "," + a + "]}";
}();

TEST(DecodePresenceTest, AMemberWithAValueSetsItsField) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> want;  // per aircraft, as SetKeys gives
    VRSAircraft first = {};         // the first aircraft's values
  };
  const std::vector<Case> cases = {
      {"absent", OneAircraft(R"("Icao":"A")"), {"Icao"}, {.Icao = "A"}},
      {"null",
       OneAircraft(R"("Icao":"A","Alt":null,"Call":null,"Gnd":null,)"
                   R"("Lat":null,"Id":null)"),
       {"Icao"},
       {.Icao = "A"}},
      {"null after a value",
       OneAircraft(R"("Alt":5,"Alt":null,"Call":"X","Call":null,)"
                   R"("Gnd":true,"Gnd":null,"Lat":1.5,"Lat":null)"),
       {"Lat Alt Call Gnd"},
       {.Lat = 1.5, .Alt = 5, .Call = "X", .Gnd = true}},
      {"set to zero",
       OneAircraft(R"("Icao":"","Lat":0,"Long":-0,"Alt":0,"Call":"",)"
                   R"("Gnd":false,"Sat":false,"PosTime":0)"),
       {"Icao Lat Long Alt Call Gnd Sat PosTime"},
       {.Long = -0.0}},
      {"case-folded keys",
       // "\u212A" is the Kelvin sign, which folds to "k".
       OneAircraft(R"("icao":"A","ALT":1,"gNd":false,"Tra\u212A":2,)"
                   R"("\u0053pd":3)"),
       {"Icao Alt Spd Trak Gnd"},
       {.Icao = "A", .Alt = 1, .Spd = 3, .Trak = 2}},
      {"duplicate keys",
       OneAircraft(R"("Alt":1,"ALT":0,"Call":"X","call":"")"),
       {"Alt Call"}},
      {"unknown members and acList inside an aircraft",
       OneAircraft(R"("Id":1,"acList":[{"Alt":1}],"Cos":[1,2],"AltX":3)"),
       {""}},
      {"a second acList over the first",
       R"({"acList":[{"Icao":"A","Alt":1},{"Icao":"B"}],)"
       R"("acList":[{"Lat":2,"Alt":null},{"Gnd":true},{"Call":"C"}]})",
       {"Icao Lat Alt", "Icao Gnd", "Call"},
       {.Icao = "A", .Lat = 2, .Alt = 1}},
      {"an entry cut by a shorter acList starts anew",
       R"({"acList":[{"Alt":1},{"Alt":2}],"acList":[{"Lat":1}],)"
       R"("acList":[{"Spd":1},{"Trak":1}]})",
       {"Lat Alt Spd", "Trak"},
       {.Lat = 1, .Alt = 1, .Spd = 1}},
      {"acList null, then another",
       R"({"acList":[{"Alt":1}],"acList":null,"acList":[{"Lat":1}]})",
       {"Lat"},
       {.Lat = 1}},
      {"an aircraft null element",
       R"({"acList":[null,{"Alt":1}]})",
       {"", "Alt"}},
      {"a null element over an earlier entry keeps it",
       R"({"acList":[{"Alt":1}],"acList":[null,null]})",
       {"Alt", ""},
       {.Alt = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh, and over a message that held a line with every field set.
    VRSMessage reused;
    ASSERT_TRUE(DecodeMessage(kEveryFieldLine, &reused).ok());
    ASSERT_TRUE(DecodeMessage(c.line, &reused).ok());
    const Decoded fresh = Decode(c.line);
    ASSERT_TRUE(fresh.err.ok()) << fresh.err.message();
    EXPECT_EQ(SetKeys(fresh.msg), c.want);
    EXPECT_EQ(SetKeys(reused), c.want);
    ASSERT_FALSE(fresh.msg.AcList.empty());
    EXPECT_EQ(fresh.msg.AcList[0], c.first);
    EXPECT_EQ(reused, fresh.msg);
  }
}

TEST(DecodePresenceTest, LearnedOrderSetsWhatTheMemberLoopSets) {
  // Lines of one shape, decoded with hints: from the second aircraft on,
  // the members whose text stays the same ("Alt":100, "Lat":0, "Mlat":false,
  // "Gnd":null) are taken whole from their guess, the others guessed by
  // their head and read. Each line must set what the member loop (every
  // member read in full, as with the callback) sets.
  DecodeOptions in_full;
  in_full.on_unknown_member = [](const UnknownMember&) {};
  DecodeHints hints;
  VRSMessage msg;
  for (int line = 0; line < 6; ++line) {
    SCOPED_TRACE("line " + std::to_string(line));
    std::string text = R"({"acList":[)";
    std::vector<std::string> want;
    for (int j = 0; j < 40; ++j) {
      const bool vsi = (j + line) % 3 != 0;
      const bool gnd = line % 2 == 1;  // a whole null, then a whole false
      text += j == 0 ? "{" : ",{";
      text += R"("Icao":"A)" + std::to_string(j) + R"(","Alt":100,"Lat":0,)";
      text += R"("Spd":)" + std::to_string(j * 7 + line) + ",";
      text += vsi ? R"("Vsi":-)" + std::to_string(j) : R"("Vsi":null)";
      text += R"(,"Mlat":false,"Call":"C)" + std::to_string(line) + R"(",)";
      text += gnd ? R"("Gnd":false,)" : R"("Gnd":null,)";
      text += R"("Id":)" + std::to_string(j) + "}";
      want.push_back(std::string("Icao Lat Alt Spd") + (vsi ? " Vsi" : "") +
                     " Call" + (gnd ? " Gnd" : "") + " Mlat");
    }
    text += "]}";
    const Decoded read_in_full = Decode(text, in_full);
    ASSERT_TRUE(read_in_full.err.ok());
    ASSERT_TRUE(DecodeMessage(text, &msg, {}, &hints).ok());
    EXPECT_EQ(SetKeys(msg), want);
    EXPECT_EQ(SetKeys(read_in_full.msg), want);
    EXPECT_EQ(msg, read_in_full.msg);
  }
}

}  // namespace
}  // namespace feedprobe::vrs

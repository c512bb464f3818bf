/*
 * Checks the JSON encoder against exact texts and by reading its output back. The exact cases fix
 * the key order, the string escapes, the number forms and the set-only output. The others encode
 * random doubles or whole messages, parse the result with std::from_chars or DecodeMessage, and
 * compare it with what went in. The float cases go through a whole message and cut out the text
 * between the Lat key and the next comma.
 */
#include "feedprobe/vrs/encode.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "feedprobe/vrs/decode.h"

namespace feedprobe::vrs {
namespace {

// The members that fields after the 22 fixed ones (the last rows of the
// table, if any) write at their zero value, each after a comma.
std::string ZerosPastTheFixedFields() {
  std::string out;
  size_t i = 0;
  // Called once per row of the table, with i counting the rows: those at 0 to 21 are passed over,
  // and a row at 22 would be the first one written.
  auto add = [&](const char* key, const char* zero) {
    if (i++ >= 22) out += std::string(",\"") + key + "\":" + zero;
  };
// The field's name becomes the key and its type picks the zero: an empty string for text, false
// for bool, 0 for the numbers.
#define FP_ZERO_MEMBER(type, name, doc)                  \
  add(#name, std::is_same_v<type, std::string> ? "\"\""  \
             : std::is_same_v<type, bool>      ? "false" \
                                               : "0");
  FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_ZERO_MEMBER)
#undef FP_ZERO_MEMBER
  return out;
}

// No field is marked as set here, so the expected text also shows that the full form ignores the
// marks. The second aircraft, left as built, gives each field's zero form and the comma between
// two objects.
TEST(EncodeTest, WritesAllKeysInFieldOrder) {
  VRSMessage msg;
  VRSAircraft& a = msg.AcList.emplace_back();
  a.Icao = "40A1F2";
  a.Lat = 53.42139;
  a.Long = -6.27001;
  a.Alt = 3475;
  a.Spd = 212.4;
  a.Call = "XAA123";
  a.Gnd = true;
  a.PosTime = 1700000000123;
  msg.AcList.emplace_back();
  std::string out;
  AppendJSON(&out, msg);
  const std::string past = ZerosPastTheFixedFields();
  const std::string zero =
      "{\"Icao\":\"\",\"Lat\":0,\"Long\":0,\"Alt\":0,\"GAlt\":0,\"Spd\":0,"
      "\"Trak\":0,\"Vsi\":0,\"Sqk\":\"\",\"Call\":\"\",\"Gnd\":false,"
      "\"TAlt\":0,\"Mlat\":false,\"Tisb\":false,\"Sat\":false,\"Reg\":\"\","
      "\"Type\":\"\",\"Mdl\":\"\",\"Op\":\"\",\"From\":\"\",\"To\":\"\","
      "\"PosTime\":0" +
      past + "}";
  EXPECT_EQ(out,
            std::string("{\"acList\":[{\"Icao\":\"40A1F2\",\"Lat\":53.42139,"
                        "\"Long\":-6.27001,\"Alt\":3475,\"GAlt\":0,"
                        "\"Spd\":212.4,\"Trak\":0,\"Vsi\":0,\"Sqk\":\"\","
                        "\"Call\":\"XAA123\",\"Gnd\":true,\"TAlt\":0,"
                        "\"Mlat\":false,\"Tisb\":false,\"Sat\":false,"
                        "\"Reg\":\"\",\"Type\":\"\",\"Mdl\":\"\",\"Op\":\"\","
                        "\"From\":\"\",\"To\":\"\",\"PosTime\":1700000000123") +
                past + "}," + zero + "]}");
}

TEST(EncodeTest, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The case with a zero byte is built with its length, 4, because a plain C string would end at
  // once. The b after \xff starts a new literal, since it would otherwise be read as one more hex
  // digit of the escape. The slash and 0x7f are expected unescaped.
  for (const Case& c : {
           Case{"plain", "\"plain\""},
           Case{"q\"b\\s/", "\"q\\\"b\\\\s/\""},
           Case{"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
           Case{std::string("\x00\x01\x1f\x7f", 4),
                "\"\\u0000\\u0001\\u001f\x7f\""},
           Case{"\xc3\x85\xe4\xb8\xad\xf0\x9f\x98\x80",
                "\"\xc3\x85\xe4\xb8\xad\xf0\x9f\x98\x80\""},
           Case{"a\xff"
                "b\xc3",
                "\"a\xef\xbf\xbd"
                "b\xef\xbf\xbd\""},
       }) {
    SCOPED_TRACE(c.in);
    std::string out;
    AppendJSONString(&out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(EncodeTest, FloatsAsJavaScriptWritesThem) {
  using Limits = std::numeric_limits<double>;
  struct Case {
    double v;
    const char* want;
  };
  // Both bounds of the plain form are tried from each side, with nextafter giving the neighbouring
  // double: 1e21 takes an exponent while the double just below it keeps 21 plain digits. Infinity
  // and NaN, which JSON numbers cannot express, are expected as null.
  const Case kCases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {53.42139, "53.42139"},
      {0.1 + 0.2, "0.30000000000000004"},
      {12345.678, "12345.678"},
      {9007199254740994.0, "9007199254740994"},
      // Plain digits up to 21 of them, then exponent form.
      {1e20, "100000000000000000000"},
      {123456789012345683968.0, "123456789012345680000"},
      {std::nextafter(1e21, 0), "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.2345678901234568e21, "1.2345678901234568e+21"},
      {1e300, "1e+300"},
      // Plain down to 1e-6, then exponent form.
      {0.5, "0.5"},
      {1e-6, "0.000001"},
      {1.234e-6, "0.000001234"},
      {-1.5e-6, "-0.0000015"},
      {std::nextafter(1e-6, 0), "9.999999999999997e-7"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {123e-20, "1.23e-18"},
      // The ends of the doubles.
      {Limits::max(), "1.7976931348623157e+308"},
      {Limits::lowest(), "-1.7976931348623157e+308"},
      {Limits::min(), "2.2250738585072014e-308"},
      {std::nextafter(Limits::min(), 0), "2.225073858507201e-308"},
      {Limits::denorm_min(), "5e-324"},
      {-Limits::denorm_min(), "-5e-324"},
      {Limits::infinity(), "null"},
      {Limits::quiet_NaN(), "null"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    VRSMessage msg;
    msg.AcList.emplace_back().Lat = c.v;
    std::string out;
    AppendJSON(&out, msg);
    // The key with its quotes and colon is 6 characters long, so at is where the value starts.
    const size_t at = out.find("\"Lat\":") + 6;
    EXPECT_EQ(out.substr(at, out.find(',', at) - at), c.want);
    if (std::isfinite(c.v)) {
      // And it reads back as the very same double.
      double back = 1;
      // A failed from_chars leaves back as it was, so starting from 1 keeps the zero cases from
      // passing without a parse.
      std::from_chars(c.want, c.want + std::strlen(c.want), back);
      // The bits are compared because == would accept 0 for -0.
      EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(c.v));
    }
  }
}

TEST(EncodeTest, AnyFloatReadsBackInItsForm) {
  // Random bit patterns cover every digit count and exponent; every other
  // value is drawn around the bounds of the plain form, which they seldom
  // hit.
  std::mt19937_64 rng(42);
  // The exponents run from -9 to 23, so the powers of ten fall on both sides of 1e-6 and of 1e21.
  std::uniform_real_distribution<double> decades(-9, 23);
  for (int i = 0; i < 200000; ++i) {
    const double v =
        i % 2 ? std::bit_cast<double>(rng()) : std::pow(10.0, decades(rng));
    // Values that are not finite have no number to read back. Zero lies below 1e-6 yet is written
    // without an exponent, so the check of the form would not hold for it.
    if (!std::isfinite(v) || v == 0) continue;
    VRSMessage msg;
    msg.AcList.emplace_back().Lat = v;
    std::string out;
    AppendJSON(&out, msg);
    const size_t at = out.find("\"Lat\":") + 6;
    const std::string text = out.substr(at, out.find(',', at) - at);
    double back = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), back);
    const bool plain = std::fabs(v) >= 1e-6 && std::fabs(v) < 1e21;
    // Three things must hold: the whole text is one number, it gives the same bits, and it has an
    // e exactly when the value is outside the plain range, as 1e-7 is and 0.5 is not.
    ASSERT_TRUE(ec == std::errc() && end == text.data() + text.size() &&
                std::bit_cast<uint64_t>(back) == std::bit_cast<uint64_t>(v) &&
                (text.find('e') == std::string::npos) == plain)
        << std::hexfloat << v << " written " << text;
  }
}

TEST(EncodeTest, RoundTripsThroughTheDecoder) {
  VRSMessage msg;
  VRSAircraft& a = msg.AcList.emplace_back();
  a.Icao = "~3E01B4";
  a.Lat = 0.1 + 0.2;  // needs all 17 digits
  a.Long = -0.0;
  a.Spd = std::numeric_limits<double>::max();
  a.Trak = std::numeric_limits<double>::denorm_min();
  a.Alt = std::numeric_limits<int64_t>::min();
  // The largest int64_t has no exact double, so a detour through floating point would change it.
  a.GAlt = std::numeric_limits<int64_t>::max();
  // Valid multi-byte characters should pass unchanged, while the control byte 0x1b has to be
  // escaped and come back as a single byte.
  a.Call =
      "\xc3\x85\xc3\x84\xc3\x96"
      "12\x1b[2J";
  a.Mlat = a.Tisb = a.Sat = a.Gnd = true;
  a.From = "EGLL London \"Heathrow\"";
  msg.AcList.emplace_back();
  std::string json;
  AppendJSON(&json, msg);
  VRSMessage back;
  feedprobe::Error err = DecodeMessage(json, &back);
  ASSERT_TRUE(err.ok()) << err.message() << "\n" << json;
  EXPECT_EQ(back, msg);
  // Doubles compare -0 equal to 0, so the sign needs a check of its own.
  EXPECT_TRUE(std::signbit(back.AcList[0].Long));
}

TEST(EncodeTest, SetOnlyWritesTheFieldsSetInFieldOrder) {
  VRSMessage msg;
  VRSAircraft& a = msg.AcList.emplace_back();
  a.Icao = "40A1F2";  // a value, but not set: left out
  a.Alt = 0;
  a.Gnd = false;
  a.Lat = -0.0;
  a.Call = "X\"Y";
  // Marked out of field order on purpose: the text must still follow the table, with Lat, Alt,
  // Call and Gnd in turn.
  for (VRSAircraft::Field f : {VRSAircraft::kGnd, VRSAircraft::kCall,
                               VRSAircraft::kAlt, VRSAircraft::kLat}) {
    a.MarkSet(f);
  }
  msg.AcList.emplace_back();  // nothing set
  // The leading x must survive, which shows that the encoder appends.
  std::string out = "x";
  AppendJSON(&out, msg, {.set_only = true});
  EXPECT_EQ(out,
            R"(x{"acList":[{"Lat":-0,"Alt":0,"Call":"X\"Y","Gnd":false},{}]})");
  // The default, by either call, writes all 22 keys whatever is set.
  std::string every, by_default;
  AppendJSON(&every, msg);
  AppendJSON(&by_default, msg, {});
  EXPECT_EQ(by_default, every);
  EXPECT_NE(every.find(R"("Icao":"40A1F2")"), std::string::npos);
}

TEST(EncodeTest, SetOnlyRoundTripsValuesAndPresence) {
  // Several lines are not in the encoder's own form: they have keys in another case, nulls, an
  // unknown key, repeated keys or a lone surrogate. The encoded text is therefore compared with a
  // second encoding and not with the line itself.
  for (
      const char* line : {
          R"({"acList":[{"Icao":"4CA2D1","Alt":0,"Lat":null,"Id":1}]})",
          R"({"acList":[{"LAT":1e0},{"alt":-0,"long":-0,"Gnd":false},null,{}]})",
          R"({"acList":[{"Lat":1.5,"Lat":null,"Call":"\u00c5\ud800"}]})",
          R"({"acList":[{"Alt":1}],"acList":[{"Lat":2},{"Spd":3}]})",
          R"({"acList":[{"Icao":"~3E01B4","Lat":0.30000000000000004,)"
          R"("Long":-0.0,"Alt":-9223372036854775808,"GAlt":0,"Spd":1e308,)"
          R"("Trak":5e-324,"Vsi":7,"Sqk":"","Call":"\u001b","Gnd":true,)"
          R"("TAlt":0,"Mlat":false,"Tisb":true,"Sat":false,"Reg":"R",)"
          R"("Type":"","Mdl":"M","Op":"\"","From":"F","To":"","PosTime":9}]})",
          R"({"acList":[]})",
          "null",
      }) {
    SCOPED_TRACE(line);
    VRSMessage msg;
    ASSERT_TRUE(DecodeMessage(line, &msg).ok());
    std::string json;
    AppendJSON(&json, msg, {.set_only = true});
    VRSMessage back;
    // Decoded over a message with every field set, which must not show.
    std::string full;
    // Four aircraft are as many as the longest list above holds, so a value or mark left behind in
    // a reused element would show up in the comparisons.
    AppendJSON(&full, VRSMessage{std::vector<VRSAircraft>(4)});
    ASSERT_TRUE(DecodeMessage(full, &back).ok());
    const feedprobe::Error err = DecodeMessage(json, &back);
    ASSERT_TRUE(err.ok()) << err.message() << "\n" << json;
    EXPECT_EQ(back, msg) << json;
    // This has to stop the test on a mismatch, since the loop below indexes both lists by the size
    // of one.
    ASSERT_EQ(back.AcList.size(), msg.AcList.size());
    for (size_t i = 0; i < msg.AcList.size(); ++i) {
      // The marks are compared by themselves, so that a field set to its zero value is told apart
      // from one that was absent.
      EXPECT_EQ(back.AcList[i].set_fields, msg.AcList[i].set_fields)
          << "aircraft " << i << " of " << json;
    }
    // Written again, the same text: the form is normalised once.
    std::string again;
    AppendJSON(&again, back, {.set_only = true});
    EXPECT_EQ(again, json);
  }
}

}  // namespace
}  // namespace feedprobe::vrs

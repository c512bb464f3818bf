#include "feedprobe/vrs/encode.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "feedprobe/vrs/decode.h"

namespace feedprobe::vrs {
namespace {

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
  const char* zero =
      "{\"Icao\":\"\",\"Lat\":0,\"Long\":0,\"Alt\":0,\"GAlt\":0,\"Spd\":0,"
      "\"Trak\":0,\"Vsi\":0,\"Sqk\":\"\",\"Call\":\"\",\"Gnd\":false,"
      "\"TAlt\":0,\"Mlat\":false,\"Tisb\":false,\"Sat\":false,\"Reg\":\"\","
      "\"Type\":\"\",\"Mdl\":\"\",\"Op\":\"\",\"From\":\"\",\"To\":\"\","
      "\"PosTime\":0}";
  EXPECT_EQ(out, std::string(
                     "{\"acList\":[{\"Icao\":\"40A1F2\",\"Lat\":53.42139,"
                     "\"Long\":-6.27001,\"Alt\":3475,\"GAlt\":0,"
                     "\"Spd\":212.4,\"Trak\":0,\"Vsi\":0,\"Sqk\":\"\","
                     "\"Call\":\"XAA123\",\"Gnd\":true,\"TAlt\":0,"
                     "\"Mlat\":false,\"Tisb\":false,\"Sat\":false,"
                     "\"Reg\":\"\",\"Type\":\"\",\"Mdl\":\"\",\"Op\":\"\","
                     "\"From\":\"\",\"To\":\"\",\"PosTime\":1700000000123},") +
                     zero + "]}");
}

TEST(EncodeTest, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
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

TEST(EncodeTest, RoundTripsThroughTheDecoder) {
  VRSMessage msg;
  VRSAircraft& a = msg.AcList.emplace_back();
  a.Icao = "~3E01B4";
  a.Lat = 0.1 + 0.2;  // needs all 17 digits
  a.Long = -0.0;
  a.Spd = std::numeric_limits<double>::max();
  a.Trak = std::numeric_limits<double>::denorm_min();
  a.Alt = std::numeric_limits<int64_t>::min();
  a.GAlt = std::numeric_limits<int64_t>::max();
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
  EXPECT_TRUE(std::signbit(back.AcList[0].Long));
}

}  // namespace
}  // namespace feedprobe::vrs

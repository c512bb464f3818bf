#include "cmd/feed-watch/aclist.h"

#include <string>

#include <gtest/gtest.h>

#include "feedprobe/vrs/decode.h"

namespace feed_watch {
namespace {

TEST(CarriesAcListTest, OnlyAnArrayUnderTheKeyTheDecoderMatches) {
  const struct {
    const char* doc;
    bool carries;
  } cases[] = {
      {"{\"acList\":[]}", true},
      {" { \"acList\" : [ ] } ", true},
      {"{\"ACLIST\":[]}", true},
      {"{\"aclist\":[null]}", true},
      {"{\"\\u0061cList\":[]}", true},
      {"{\"acli\\u017ft\":[]}", true},   // long s folds to s
      {"{\"acli\xc5\xbft\":[]}", true},  // the same, raw UTF-8
      {"{\"x\":{\"acList\":[]},\"acList\":[]}", true},
      {"{\"acList\":null,\"acList\":[]}", true},  // the last decides
      {"{}", false},
      {"null", false},
      {" null ", false},
      {"{\"acList\":null}", false},
      {"{\"acList\":[],\"acList\":null}", false},
      {"{\"foo\":1}", false},
      {"{\"x\":{\"acList\":[]}}", false},        // nested: not the message's
      {"{\"x\":\"\\\"acList\\\":[]\"}", false},  // inside a string
      {"{\"x\":[\"]\",{\"acList\":[]}]}", false},
      {"{\"acLis\":[]}", false},
      {"{\"acListt\":[]}", false},
      {"{\"ac\\u004cist\\u0000\":[]}", false},
      {"{\"acl\xc4\xb1st\":[]}", false},  // dotless i does not fold to i
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    // Only documents that decode are asked about.
    feedprobe::vrs::VRSMessage msg;
    ASSERT_TRUE(feedprobe::vrs::DecodeMessage(c.doc, &msg).ok());
    EXPECT_EQ(CarriesAcList(c.doc), c.carries);
  }
}

}  // namespace
}  // namespace feed_watch

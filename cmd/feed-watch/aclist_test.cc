// feed-watch counts a document as a message only when it carries an
// "acList" array (FeedEvent::carries_aclist, from the library's
// LineDecoder); these are the documents it must tell apart.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "feedprobe/io/reader.h"
#include "feedprobe/vrs/lines.h"

namespace feed_watch {
namespace {

// One document, then end of stream.
class OneLine final : public feedprobe::Reader {
 public:
  explicit OneLine(std::string text) : text_(std::move(text)) {}
  feedprobe::Result<size_t> Read(std::span<char> buf) override {
    if (at_ == text_.size()) return {0, feedprobe::Error::EndOfStream()};
    const size_t n = std::min(buf.size(), text_.size() - at_);
    std::memcpy(buf.data(), text_.data() + at_, n);
    at_ += n;
    return {n, feedprobe::Error()};
  }

 private:
  const std::string text_;
  size_t at_ = 0;
};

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
    OneLine src(std::string(c.doc) + "\n");
    feedprobe::vrs::LineDecoder lines(&src);
    feedprobe::vrs::VRSMessage msg;
    feedprobe::vrs::LineFate fate;
    ASSERT_TRUE(lines.Next(&msg, &fate).ok());
    ASSERT_EQ(fate.kind, feedprobe::vrs::LineFate::kMessage);
    EXPECT_EQ(fate.carries_aclist, c.carries);
  }
}

}  // namespace
}  // namespace feed_watch

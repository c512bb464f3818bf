#include "src/text/space.h"

#include <string>

#include <gtest/gtest.h>

namespace feedprobe {
namespace {

TEST(TrimSpaceTest, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\xc2\xa0{}\xc2\x85\r\n", "{}"},
      {"\xe3\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf"
       "\xe2\x81\x9f\xe1\x9a\x80x y\xe2\x80\x80",
       "x y"},
      {"\xef\xbb\xbf{}", "\xef\xbb\xbf{}"},  // U+FEFF is not space
      {"\xe2\x80\x8b{}", "\xe2\x80\x8b{}"},  // nor is U+200B
      {"\xff {} \xc2", "\xff {} \xc2"},      // invalid bytes stop it
      {" \xa0{} ", "\xa0{}"},                // a lone continuation byte
      {"{}\xc2\xa0\xa0", "{}\xc2\xa0\xa0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

}  // namespace
}  // namespace feedprobe

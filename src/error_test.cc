#include "feedprobe/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace feedprobe {
namespace {

TEST(ErrorTest, EmptyErrorIsSuccess) {
  Error err;
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(err.message(), "");
  EXPECT_TRUE(err.Unwrap().ok());
}

TEST(ErrorTest, WrapFormsContextColonCauseAndKeepsCause) {
  Error cause = Error::New("connection reset by peer");
  Error outer = Error::Wrap("VRS parser error from test", cause);
  EXPECT_EQ(outer.message(),
            "VRS parser error from test: connection reset by peer");
  EXPECT_TRUE(outer.Unwrap().SameAs(cause));
  EXPECT_TRUE(outer.Is(cause));
  EXPECT_FALSE(cause.Is(outer));
  Error twice = Error::Wrap("outer", outer);
  EXPECT_EQ(twice.message(),
            "outer: VRS parser error from test: connection reset by peer");
  EXPECT_TRUE(twice.Is(cause));
}

TEST(ErrorTest, IdentityNotText) {
  Error a = Error::New("end of stream");
  EXPECT_FALSE(a.SameAs(Error::EndOfStream()));
  EXPECT_FALSE(a.IsEndOfStream());
  Error copy = Error::EndOfStream();
  EXPECT_TRUE(copy.IsEndOfStream());
  // Wrapping hides end of stream from the identity test, but not from Is().
  Error wrapped = Error::Wrap("read", Error::EndOfStream());
  EXPECT_FALSE(wrapped.IsEndOfStream());
  EXPECT_TRUE(wrapped.Is(Error::EndOfStream()));
}

TEST(ErrorTest, WrapOfEmptyCauseHasNoColon) {
  Error e = Error::Wrap("context", Error());
  EXPECT_EQ(e.message(), "context");
  EXPECT_TRUE(e.Unwrap().ok());
}

TEST(ErrorTest, FromErrnoUsesLowerCaseReason) {
  Error e = Error::FromErrno("connect 127.0.0.1:1", ECONNREFUSED);
  EXPECT_EQ(e.message(), "connect 127.0.0.1:1: connection refused");
}

}  // namespace
}  // namespace feedprobe

/*
 * Checks the error type through its public calls: the text that wrapping forms, identity as
 * opposed to equal text, and codes and offsets that stay readable from the outermost error. The
 * last test runs the VRS decoder on broken input to see that the offset it stores agrees with the
 * one in its text.
 */
#include "feedprobe/error.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/message.h"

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
  // Is() looks from an error down to its causes, not from a cause up to what wraps it.
  EXPECT_FALSE(cause.Is(outer));
  Error twice = Error::Wrap("outer", outer);
  EXPECT_EQ(twice.message(),
            "outer: VRS parser error from test: connection reset by peer");
  EXPECT_TRUE(twice.Is(cause));
}

TEST(ErrorTest, IdentityNotText) {
  // Has the same text as the shared end-of-stream error but a Rep of its own, so a comparison by
  // message would fail this test.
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
  // The system's text starts with a capital, "Connection refused"; only that first letter is
  // lowered.
  Error e = Error::FromErrno("connect 127.0.0.1:1", ECONNREFUSED);
  EXPECT_EQ(e.message(), "connect 127.0.0.1:1: connection refused");
}

// Codes and offsets survive wrapping, so the outermost error tells them;
// errors without either have none, and copies share them.
TEST(ErrorTest, CodeAndOffsetSurviveWrapping) {
  struct Case {
    const char* name;
    Error inner;
    std::error_code code;
    std::optional<size_t> offset;
  };
  const Case cases[] = {
      {"from errno", Error::FromErrno("read", ECONNRESET),
       std::make_error_code(std::errc::connection_reset), std::nullopt},
      {"with a code",
       Error::New("i/o timeout", std::make_error_code(std::errc::timed_out)),
       std::make_error_code(std::errc::timed_out), std::nullopt},
      {"at an offset", Error::AtOffset("invalid JSON at byte 7: x", 7), {}, 7},
      {"plain", Error::New("plain"), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Error twice =
        Error::Wrap("VRS parser error from test",
                    Error::Wrap("read tcp 127.0.0.1:1->127.0.0.1:2", c.inner));
    // The last element is a fresh copy of the double wrap, so a case is checked bare, wrapped
    // twice and copied.
    for (const Error& e : {c.inner, twice, Error(twice)}) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.offset(), c.offset);
    }
  }
  // errno values compare with the portable conditions as well as by value.
  const Error reset = Error::FromErrno("read", ECONNRESET);
  EXPECT_EQ(reset.code().value(), ECONNRESET);
  // An errc is an error condition, so this comparison goes through the category's mapping rather
  // than by category and value.
  EXPECT_NE(reset.code(), std::errc::timed_out);
  EXPECT_FALSE(Error().code());
  EXPECT_FALSE(Error().offset().has_value());
  // Wrapping success gives a failure, but there is no code to take over.
  EXPECT_FALSE(Error::Wrap("context", Error()).code());
}

// The decoder's failures carry the byte offset their message names.
TEST(ErrorTest, DecodeFailuresCarryTheirOffset) {
  struct Case {
    const char* text;
    size_t offset;
  };
  // Offsets count from 0: the stray x in the first text is byte 3, the second fails at its first
  // byte, and in the third the value 1.5 starts at byte 18.
  const Case cases[] = {
      {"{} x", 3}, {"[]", 0}, {R"({"acList":[{"Alt":1.5}]})", 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    vrs::VRSMessage msg;
    const Error err = vrs::DecodeMessage(c.text, &msg);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.offset(), c.offset);
    // The colon keeps offset 3 from matching the start of a longer number such as 30.
    EXPECT_NE(err.message().find("at byte " + std::to_string(c.offset) + ":"),
              std::string_view::npos)
        << err.message();
  }
}

}  // namespace
}  // namespace feedprobe

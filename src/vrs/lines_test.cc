#include "feedprobe/vrs/lines.h"

#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fake_reader.h"

namespace feedprobe::vrs {
namespace {

using feedprobe::Error;
using feedprobe::FakeReader;

std::string Doc(const std::string& icao) {
  return R"({"acList":[{"Icao":")" + icao + R"("}]})";
}

// Each fate as a word, with the line it names: "3 message A", "2 blank",
// "4 oversized", "5 undecodable {nope" (the text), "read 12", "none"; then
// "end" or "error: MESSAGE".
std::vector<std::string> Fates(LineDecoder* d, Wait wait = Wait::kBlock,
                               size_t most = 1000) {
  std::vector<std::string> out;
  VRSMessage msg;
  for (size_t i = 0; i < most; ++i) {
    LineFate f;
    if (Error err = d->Next(&msg, &f, wait); !err.ok()) {
      out.push_back(
          err.IsEndOfStream() ? "end" : "error: " + std::string(err.message()));
      return out;
    }
    const std::string n = std::to_string(f.line) + " ";
    switch (f.kind) {
      case LineFate::kMessage:
        out.push_back(n + "message " +
                      (msg.AcList.empty() ? "-" : msg.AcList[0].Icao));
        break;
      case LineFate::kBlank:
        out.push_back(n + "blank");
        break;
      case LineFate::kOversized:
        out.push_back(n + "oversized");
        break;
      case LineFate::kUndecodable:
        out.push_back(n + "undecodable " + std::string(f.text));
        break;
      case LineFate::kRead:
        out.push_back("read " + std::to_string(f.bytes));
        break;
      case LineFate::kNothingAtHand:
        out.push_back("none");
        break;
    }
  }
  return out;
}

using Want = std::vector<std::string>;

// The fates of a decoder without a source that is given stream in pieces of
// `piece` bytes and then its end, as Fates words them; "none" (all that was
// given is taken) left out.
Want GivenFates(const std::string& stream, size_t piece,
                const ParserOptions& opts) {
  LineDecoder d(opts);
  Want out;
  const auto take = [&] {
    for (const std::string& f : Fates(&d, Wait::kNoWait)) {
      if (f != "none") out.push_back(f);
      if (f == "none" || f == "end" || f.starts_with("error")) return;
    }
  };
  for (size_t at = 0; at < stream.size(); at += piece) {
    // Each piece a copy of its own that dies once taken: a line kept past
    // its piece would read freed memory (as the sanitizers see).
    const std::string part = stream.substr(at, piece);
    d.Give(part);
    take();
  }
  d.End(Error::EndOfStream());
  take();
  return out;
}

TEST(LineDecoderTest, SaysTheFateOfEveryLineInOrder) {
  const std::string big = "{\"acList\":[" + std::string(120, ' ') + "]}";
  struct Case {
    const char* name;
    std::string stream;
    bool keep_unfinished;
    Want want;
  };
  const std::vector<Case> cases = {
      {"messages and blank lines",
       Doc("A") + "\n\n \t\r\n\xc2\xa0\n" + Doc("B") + "\n",
       false,
       {"1 message A", "2 blank", "3 blank", "4 blank", "5 message B", "end"}},
      {"undecodable, trimmed",
       "  {nope \n" + Doc("A") + "\n",
       false,
       {"1 undecodable {nope", "2 message A", "end"}},
      {"over the cap, then a line",
       big + "\n" + Doc("A") + "\n",
       false,
       {"1 oversized", "2 message A", "end"}},
      {"exactly the cap, its newline counted",
       std::string(99, ' ') + "\n" + std::string(100, ' ') + "\n",
       false,
       {"1 blank", "2 oversized", "end"}},
      {"unfinished last line dropped",
       Doc("A") + "\n" + Doc("B"),
       false,
       {"1 message A", "end"}},
      {"unfinished last line kept",
       Doc("A") + "\n" + Doc("B"),
       true,
       {"1 message A", "2 message B", "end"}},
      {"an oversized tail is said though the stream ends inside it",
       Doc("A") + "\n" + big,
       false,
       {"1 message A", "2 oversized", "end"}},
      {"an oversized tail is said once when kept too",
       Doc("A") + "\n" + big,
       true,
       {"1 message A", "2 oversized", "end"}},
      {"empty", "", true, {"end"}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {1, 7, 4096}) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
      FakeReader src;
      src.AddChunked(c.stream, chunk);
      ParserOptions opts;
      opts.max_line_bytes = 100;
      opts.decode_unfinished_last_line = c.keep_unfinished;
      LineDecoder d(&src, opts);
      EXPECT_EQ(Fates(&d), c.want);
      // Given in pieces rather than read, it cuts the same.
      EXPECT_EQ(GivenFates(c.stream, chunk, opts), c.want);
    }
  }
}

// Bytes without a newline, counted, up to `most`, then end of stream.
class Flood final : public feedprobe::Reader {
 public:
  explicit Flood(uint64_t most) : most_(most) {}
  feedprobe::Result<size_t> Read(std::span<char> buf) override {
    if (given >= most_) return {0, Error::EndOfStream()};
    std::memset(buf.data(), 'x', buf.size());
    given += buf.size();
    return {buf.size(), Error()};
  }
  uint64_t given = 0;

 private:
  const uint64_t most_;
};

TEST(LineDecoderTest, AnOversizedLineIsSaidAsItPassesTheCap) {
  // No newline comes: the fate is known all the same, long before the
  // stream ends, and the rest is discarded as it arrives.
  Flood flood(size_t{64} << 20);
  ParserStats stats;
  ParserOptions opts;
  opts.max_line_bytes = size_t{1} << 20;
  opts.stats = &stats;
  LineDecoder d(&flood, opts);
  VRSMessage msg;
  LineFate f;
  ASSERT_TRUE(d.Next(&msg, &f).ok());
  EXPECT_EQ(f.kind, LineFate::kOversized);
  EXPECT_EQ(f.line, 1u);
  EXPECT_GT(flood.given, opts.max_line_bytes);
  EXPECT_LE(flood.given, opts.max_line_bytes + LineDecoder::kBufferSize);
  EXPECT_EQ(stats.oversized, 1u);
  EXPECT_EQ(stats.lines, 1u);
  EXPECT_EQ(stats.bytes, flood.given);
  EXPECT_EQ(Fates(&d), Want{"end"});
  EXPECT_EQ(stats.bytes, size_t{64} << 20);
}

TEST(LineDecoderTest, ReportsReadsAsTheyArriveAndWhatIsAtHand) {
  FakeReader src;
  // A line in three reads with a moment of nothing between, then a blank.
  src.Add("{\"acList\"").Pause().Add(":[]}").Add("\n\n");
  LineDecoder d(&src, {}, /*report_reads=*/true);
  EXPECT_EQ(Fates(&d, Wait::kNoWait),
            (Want{"read 9", "none", "read 4", "read 2", "1 message -",
                  "2 blank", "end"}));
  EXPECT_EQ(d.bytes_read(), 15u);

  FakeReader quiet;
  quiet.Add(Doc("A") + "\n{\"acL").Pause().Add("ist\":[]}\n");
  LineDecoder q(&quiet);
  EXPECT_EQ(Fates(&q, Wait::kNoWait),
            (Want{"1 message A", "none", "2 message -", "end"}));
}

TEST(LineDecoderTest, TellsWhetherADocumentCarriedAnAircraftList) {
  struct Case {
    const char* doc;
    bool carries;
  };
  const std::vector<Case> cases = {
      {R"({"acList":[]})", true},
      {R"({"acList":[{"Icao":"A"}]})", true},
      {R"({"ACLIST":[]})", true},
      {R"({"acli\u017ft":[]})", true},
      {R"({"x":{"acList":[]},"acList":[]})", true},
      {"{}", false},
      {"null", false},
      {R"({"acList":null})", false},
      {R"({"acList":[],"acList":null})", false},
      {R"({"x":{"acList":[]}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    FakeReader src(std::string(c.doc) + "\n");
    LineDecoder d(&src);
    VRSMessage msg;
    LineFate f;
    ASSERT_TRUE(d.Next(&msg, &f).ok());
    ASSERT_EQ(f.kind, LineFate::kMessage);
    EXPECT_EQ(f.carries_aclist, c.carries);
  }
}

TEST(LineDecoderTest, UndecodableLinesGiveTheErrorAndLeaveNothingBehind) {
  // A long list that fails at its end: its memory is let go.
  std::string doc = "{\"acList\":[";
  for (int i = 0; i < 2000; ++i) doc += "{\"Icao\":\"X\"},";
  doc += "tru]}";
  FakeReader src(doc + "\n" + Doc("B") + "\n");
  LineDecoder d(&src);
  VRSMessage msg;
  LineFate f;
  ASSERT_TRUE(d.Next(&msg, &f).ok());
  ASSERT_EQ(f.kind, LineFate::kUndecodable);
  EXPECT_FALSE(f.error.ok());
  ASSERT_TRUE(f.error.offset().has_value());
  EXPECT_EQ(f.text, doc);
  EXPECT_EQ(msg.AcList.capacity(), 0u);
  ASSERT_TRUE(d.Next(&msg, &f).ok());
  ASSERT_EQ(f.kind, LineFate::kMessage);
  ASSERT_EQ(msg.AcList.size(), 1u);
  EXPECT_EQ(msg.AcList[0].Icao, "B");
}

TEST(LineDecoderTest,
     GivenBytesAreCutWhereTheyLieAndOnlyACrossingLineGathered) {
  ParserStats stats;
  ParserOptions opts;
  opts.stats = &stats;
  LineDecoder d(opts);
  VRSMessage msg;
  LineFate f;
  const std::string bad = "{" + std::string(200, 'x') + "}";
  const std::string first = bad + "\n" + bad.substr(0, 50);
  d.Give(first);
  EXPECT_EQ(stats.bytes, first.size());
  ASSERT_TRUE(d.Next(&msg, &f).ok());
  ASSERT_EQ(f.kind, LineFate::kUndecodable);
  EXPECT_EQ(f.text, bad);
  EXPECT_EQ(f.text.data(), first.data());  // where it lies: no copy
  ASSERT_TRUE(d.Next(&msg, &f).ok());
  EXPECT_EQ(f.kind, LineFate::kNothingAtHand);
  std::string spare;
  EXPECT_FALSE(d.SwapGatherBuffer(&spare));  // a line under way keeps it

  const std::string second = bad.substr(50) + "\n" + Doc("A") + "\n";
  d.Give(second);
  ASSERT_TRUE(d.Next(&msg, &f).ok());
  ASSERT_EQ(f.kind, LineFate::kUndecodable);
  EXPECT_EQ(f.text, bad);  // gathered across the two
  ASSERT_TRUE(d.Next(&msg, &f).ok());
  ASSERT_EQ(f.kind, LineFate::kMessage);
  EXPECT_EQ(msg.AcList[0].Icao, "A");
  ASSERT_TRUE(d.Next(&msg, &f).ok());
  EXPECT_EQ(f.kind, LineFate::kNothingAtHand);
  // Nothing under way: the buffer that gathered goes to the spare, an
  // empty one to the decoder, which gathers in it from then on.
  ASSERT_TRUE(d.SwapGatherBuffer(&spare));
  EXPECT_GE(spare.capacity(), bad.size() + 1);
  EXPECT_TRUE(spare.empty());
  std::string none;
  ASSERT_TRUE(d.SwapGatherBuffer(&none));
  EXPECT_LT(none.capacity(), bad.size());

  const Error reset = Error::New("connection reset by peer");
  const std::string unfinished = Doc("B");
  d.Give(unfinished);
  d.End(reset);  // the unfinished line is dropped, then the error, always
  EXPECT_TRUE(d.Next(&msg, &f).SameAs(reset));
  EXPECT_TRUE(d.Next(&msg, &f).SameAs(reset));
  EXPECT_EQ(stats.lines, 3u);
  EXPECT_EQ(d.bytes_read(), first.size() + second.size() + unfinished.size());
}

TEST(LineDecoderTest, GivingOutOfTurnIsSaidAndTakesNothing) {
  const std::string a = Doc("A") + "\n";
  const std::string x7(7, 'x');
  // Each row drives a decoder without a source (max_line_bytes 10 where
  // asked) and notes what Next said, "none N" naming the line under way.
  struct Case {
    const char* name;
    bool small_cap;
    std::function<void(LineDecoder&, Want*)> drive;
    Want want;
    uint64_t bytes;  // counted in the stats
  };
  // One call of Next, noted.
  const auto next = [](LineDecoder& d, Want* out) {
    VRSMessage msg;
    LineFate f;
    if (Error err = d.Next(&msg, &f, Wait::kNoWait); !err.ok()) {
      out->push_back(err.IsEndOfStream() ? "end" : std::string(err.message()));
    } else if (f.kind == LineFate::kNothingAtHand) {
      out->push_back("none " + std::to_string(f.line));
    } else {
      out->push_back(std::to_string(f.line) +
                     (f.kind == LineFate::kMessage     ? " message"
                      : f.kind == LineFate::kOversized ? " oversized"
                                                       : " other"));
    }
  };
  const std::string two = a + a;
  const std::vector<Case> cases = {
      {"bytes given before the last were taken",
       false,
       [&](LineDecoder& d, Want* out) {
         d.Give(two);
         next(d, out);  // takes the first line only
         d.Give(a);
         next(d, out);
         next(d, out);
       },
       {"1 message", "LineDecoder: bytes given before the last were taken",
        "LineDecoder: bytes given before the last were taken"},
       two.size()},
      {"bytes given after End",
       false,
       [&](LineDecoder& d, Want* out) {
         d.Give(a);
         d.End(Error::EndOfStream());
         next(d, out);
         next(d, out);
         d.Give(a);
         next(d, out);
       },
       {"1 message", "end", "LineDecoder: bytes given after End"},
       a.size()},
      {"the first End stands",
       false,
       [&](LineDecoder& d, Want* out) {
         d.Give(a);
         d.End(Error::New("boom"));
         d.End(Error());
         next(d, out);
         next(d, out);
       },
       {"1 message", "boom"},
       a.size()},
      {"the line being discarded is the one under way",
       true,
       [&](LineDecoder& d, Want* out) {
         d.Give(x7);
         next(d, out);
         d.Give(x7);  // passes the cap
         next(d, out);
         d.Give(x7);  // still the oversized line
         next(d, out);
         d.Give("x\n\n");
         next(d, out);
         next(d, out);
       },
       {"none 1", "1 oversized", "none 1", "2 other", "none 3"},
       3 * x7.size() + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParserStats stats;
    ParserOptions opts;
    opts.stats = &stats;
    if (c.small_cap) opts.max_line_bytes = 10;
    LineDecoder d(opts);
    Want got;
    c.drive(d, &got);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(stats.bytes, c.bytes);
    EXPECT_EQ(d.bytes_read(), c.bytes);
  }
}

// A source that claims more than it was asked for.
class Liar final : public feedprobe::Reader {
 public:
  feedprobe::Result<size_t> Read(std::span<char> buf) override {
    return {buf.size() + 1, Error()};
  }
};

TEST(LineDecoderTest, ErrorsOfTheSourceAndOfTheOptions) {
  const Error reset = Error::New("connection reset by peer");
  FakeReader src;
  src.Add(Doc("A") + "\n" + Doc("B")).Fail(reset);
  ParserOptions keep;
  keep.decode_unfinished_last_line = true;
  LineDecoder d(&src, keep);
  VRSMessage msg;
  LineFate f;
  ASSERT_TRUE(d.Next(&msg, &f).ok());
  // The line before the error is dropped, kept or not; the error is the
  // source's own.
  EXPECT_TRUE(d.Next(&msg, &f).SameAs(reset));

  Liar liar;
  LineDecoder lied_to(&liar);
  EXPECT_EQ(Fates(&lied_to),
            Want{"error: read: the reader returned 4097 bytes for a buffer of "
                 "4096"});

  FakeReader unread(Doc("A") + "\n");
  ParserOptions bad;
  bad.max_line_bytes = 0;
  LineDecoder refused(&unread, bad);
  const Error err = refused.Next(&msg, &f);
  EXPECT_EQ(err.message(),
            "parser options: max_line_bytes must be at least 1, not 0");
  EXPECT_EQ(err.code(), std::errc::invalid_argument);
  EXPECT_EQ(unread.reads(), 0);
}

}  // namespace
}  // namespace feedprobe::vrs

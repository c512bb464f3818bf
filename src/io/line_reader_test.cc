/*
 * Feeds scripted sources to a LineReader and compares the lines and the final error with what the
 * script should give. Most tests drain the reader through ReadAll, and several repeat the same
 * data in different chunk sizes, since where a load ends decides whether a line is handed out in
 * place or gathered. The last two tests cover reads that find nothing at hand.
 */
#include "src/io/line_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fake_reader.h"

namespace feedprobe {
namespace {

// Reads every line until the first error; oversized lines show as "<big>".
std::vector<std::string> ReadAll(LineReader& lr, Error* last) {
  std::vector<std::string> lines;
  for (;;) {
    Result<LineReader::Line> r = lr.ReadLine();
    if (!r.err.ok()) {
      *last = r.err;
      return lines;
    }
    // The text is copied because the view lasts only until the next ReadLine. The none flag needs
    // no check, as a waiting call does not set it.
    lines.push_back(r.value.oversized ? "<big>" : std::string(r.value.text));
  }
}

TEST(LineReaderTest, SameLinesWhateverTheChunking) {
  std::string data = "first\n\nsecond line\r\n" + std::string(10000, 'x') +
                     "\nlast without newline";
  // The sizes around 4096 put chunk ends on either side of the buffer's own size. The line of
  // 10000 x's exceeds one load whatever the chunk, so it is gathered each time.
  for (size_t chunk : {1, 2, 3, 7, 4095, 4096, 4097, 100000}) {
    SCOPED_TRACE(chunk);
    FakeReader src;
    src.AddChunked(data, chunk);
    LineReader lr(&src, 1 << 20);
    Error err;
    std::vector<std::string> lines = ReadAll(lr, &err);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "first\n");
    EXPECT_EQ(lines[1], "\n");
    EXPECT_EQ(lines[2], "second line\r\n");
    EXPECT_EQ(lines[3], std::string(10000, 'x') + "\n");
    EXPECT_TRUE(err.IsEndOfStream());
  }
}

TEST(LineReaderTest, AsksForAWholeBufferEachRead) {
  // 10 KB with no newline takes three reads of up to 4096 bytes, then EOF.
  FakeReader src(std::string(10000, 'a'));
  LineReader lr(&src, 1 << 20);
  Error err;
  EXPECT_TRUE(ReadAll(lr, &err).empty());
  EXPECT_EQ(src.reads(), 4);
}

TEST(LineReaderTest, ErrorMidLineDropsThePartialLine) {
  Error boom = Error::New("connection reset by peer");
  FakeReader src;
  // "tw" has been moved to line_ when the failing read comes, and is cleared there. The closing
  // "o\n" is not reached, since ReadAll stops at the first error.
  src.Add("one\ntw").Fail(boom).Add("o\n");
  LineReader lr(&src, 1 << 20);
  Error err;
  std::vector<std::string> lines = ReadAll(lr, &err);
  EXPECT_EQ(lines, std::vector<std::string>{"one\n"});
  EXPECT_TRUE(err.SameAs(boom));
}

TEST(LineReaderTest, OversizedLineIsDroppedAndTheNextLineRead) {
  for (size_t chunk : {1, 100, 4096}) {
    SCOPED_TRACE(chunk);
    FakeReader src;
    src.AddChunked("12345678\n123456789\n" + std::string(5000, 'z') + "\nok\n",
                   chunk);
    // "12345678\n" is exactly 9 bytes and passes; "123456789\n" is 10 and does not. Fed a byte at
    // a time, the second line has 9 bytes gathered when its newline tips it over the bound.
    LineReader lr(&src, /*max_line_bytes=*/9);  // newline included
    Error err;
    EXPECT_EQ(ReadAll(lr, &err), (std::vector<std::string>{
                                     "12345678\n", "<big>", "<big>", "ok\n"}));
    EXPECT_TRUE(err.IsEndOfStream());
  }
}

TEST(LineReaderTest, UnfinishedLastLineHandedOutOnRequest) {
  for (size_t chunk : {1, 3, 4096}) {
    SCOPED_TRACE(chunk);
    {
      FakeReader src;
      src.AddChunked("one\nlast, no newline", chunk);
      LineReader lr(&src, 1 << 20, /*hand_out_unfinished_last_line=*/true);
      Error err;
      EXPECT_EQ(ReadAll(lr, &err),
                (std::vector<std::string>{"one\n", "last, no newline"}));
      EXPECT_TRUE(err.IsEndOfStream());
      // The end stays the end, without asking the source again.
      const int reads = src.reads();
      // Answered from ended_, as was the call that made ReadAll stop.
      EXPECT_TRUE(lr.ReadLine().err.IsEndOfStream());
      EXPECT_EQ(src.reads(), reads);
    }
    {
      // Over the bound, it is reported oversized like any other line.
      FakeReader src;
      src.AddChunked("ok\n" + std::string(5000, 'z'), chunk);
      LineReader lr(&src, 100, true);
      Error err;
      // line_ is already empty when the end comes; line_size_ is what still shows that a line was
      // under way.
      EXPECT_EQ(ReadAll(lr, &err), (std::vector<std::string>{"ok\n", "<big>"}));
      EXPECT_TRUE(err.IsEndOfStream());
    }
  }
  // A newline at the very end leaves nothing unfinished, and a read error
  // that is not the end drops the unfinished line all the same.
  FakeReader whole("a\n");
  LineReader lr_whole(&whole, 1 << 20, true);
  Error err;
  // The call after "a\n" starts with line_size_ at 0, so end of stream is passed on instead of an
  // empty last line.
  EXPECT_EQ(ReadAll(lr_whole, &err), std::vector<std::string>{"a\n"});
  EXPECT_TRUE(err.IsEndOfStream());
  Error boom = Error::New("connection reset by peer");
  FakeReader cut;
  cut.Add("a\nb").Fail(boom);
  LineReader lr_cut(&cut, 1 << 20, true);
  EXPECT_EQ(ReadAll(lr_cut, &err), std::vector<std::string>{"a\n"});
  EXPECT_TRUE(err.SameAs(boom));
}

TEST(LineReaderTest, TryReadLineTakesWhatIsAtHandAndKeepsAPartLine) {
  FakeReader src;
  // The second call gathers "tw" and finds nothing more; the third reads "o\nthree" and completes
  // "two\n". "three" then sits in line_ through two empty calls until its newline arrives.
  src.Add("one\ntw").Pause().Add("o\nthree").Pause().Pause().Add("\n");
  LineReader lr(&src, 1 << 20);
  std::vector<std::string> got;
  for (int i = 0; i < 6; ++i) {
    Result<LineReader::Line> r = lr.TryReadLine();
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    got.push_back(r.value.none ? "<none>" : std::string(r.value.text));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one\n", "<none>", "two\n", "<none>",
                                           "<none>", "three\n"}));
  EXPECT_TRUE(lr.TryReadLine().err.IsEndOfStream());
}

TEST(LineReaderTest, ReadLineWaitsOutWhatTryReadLineFoundMissing) {
  FakeReader src;
  src.Add("a long li").Pause().Add("ne\nnext\n");
  LineReader lr(&src, 1 << 20);
  Result<LineReader::Line> r = lr.TryReadLine();
  ASSERT_TRUE(r.err.ok());
  EXPECT_TRUE(r.value.none);
  Error err;
  // ReadLine resumes the line that TryReadLine began: "ne\n" is appended to the kept "a long li",
  // while "next\n" comes straight from the buffer.
  EXPECT_EQ(ReadAll(lr, &err),
            (std::vector<std::string>{"a long line\n", "next\n"}));
  EXPECT_TRUE(err.IsEndOfStream());
}

}  // namespace
}  // namespace feedprobe

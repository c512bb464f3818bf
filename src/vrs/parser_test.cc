/*
 * Runs Parser over scripted in-memory readers and checks both ways of taking messages from it:
 * ReadMessage, pulled one message at a time until it returns an error, and ParseStream, which
 * pushes into queues until the stream ends or its message queue is closed. The small documents
 * carry an Icao that names the message, so a lost, repeated or reordered message shows up as a
 * difference between two lists of strings. Many streams are replayed in several chunk sizes,
 * because the result must not depend on where a read happens to stop. Where ParseStream runs on
 * the test's own thread, its queues need room for everything it sends, since nobody receives
 * meanwhile; tests of waiting run it on a second thread and join that before their locals go away.
 */
#include "feedprobe/vrs/parser.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fake_reader.h"
#include "support/testing/thread.h"

namespace feedprobe::vrs {
namespace {

using feedprobe::Error;
using feedprobe::FakeReader;

// The Icao of the first aircraft of each message until the first error, or
// "-" for a message without aircraft.
std::vector<std::string> Icaos(Parser& p, Error* last = nullptr) {
  std::vector<std::string> out;
  for (;;) {
    feedprobe::Result<std::unique_ptr<VRSMessage>> r = p.ReadMessage();
    if (!r.err.ok()) {
      // An error comes without a message: ReadMessage never hands over a half-decoded one along
      // with the reason it stopped.
      EXPECT_EQ(r.value, nullptr);
      if (last) *last = r.err;
      return out;
    }
    EXPECT_NE(r.value, nullptr);
    out.push_back(r.value->AcList.empty() ? "-" : r.value->AcList[0].Icao);
  }
}

// Requires the stream to end in order, so lines that were skipped cannot be confused with a parser
// that stopped early on some other error.
std::vector<std::string> IcaosOf(std::string stream, size_t chunk = 4096,
                                 ParserOptions opts = {}) {
  FakeReader src;
  src.AddChunked(stream, chunk);
  Parser p(&src, "test", opts);
  Error err;
  std::vector<std::string> got = Icaos(p, &err);
  EXPECT_TRUE(err.IsEndOfStream()) << err.message();
  return got;
}

// Puts icao in unescaped, so it must hold no quote or backslash. The text around it is 24 bytes:
// Doc("A") is 25 bytes and 26 with its newline, which the byte counts in the ParserStatsTest cases
// rely on.
std::string Doc(const std::string& icao) {
  return "{\"acList\":[{\"Icao\":\"" + icao + "\"}]}";
}

// Only a newline ends a line, white space around a document is trimmed (the Unicode kinds
// included), and a line that does not decode as a whole yields no message and does not stop the
// lines after it.
TEST(ParserTest, LineFramingTable) {
  // The UTF-8 forms of U+00A0, U+0085, U+3000 and U+FEFF. The first three count as white space;
  // the last does not, so a document behind it fails to decode.
  const std::string nbsp = "\xc2\xa0", nel = "\xc2\x85", ideo = "\xe3\x80\x80",
                    bom = "\xef\xbb\xbf";
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> want;
  };
  // A rejected line is lost whole: in "text after the document" the good A before " x" and the
  // pair A, B on one line give nothing, and only C arrives. A document split by a newline is two
  // bad lines, while "null" decodes to a message without aircraft, shown as "-".
  const std::vector<Case> cases = {
      {"lf", Doc("A") + "\n" + Doc("B") + "\n", {"A", "B"}},
      {"crlf", Doc("A") + "\r\n" + Doc("B") + "\r\n", {"A", "B"}},
      {"blank lines",
       "\n \t \n\r\n" + nbsp + ideo + "\n" + Doc("A") + "\n",
       {"A"}},
      {"unicode framing",
       nbsp + nel + "\v" + Doc("A") + "\v" + nel + nbsp + "\n",
       {"A"}},
      {"byte-order mark is not space",
       bom + Doc("A") + "\n" + Doc("B") + "\n",
       {"B"}},
      {"invalid byte stops trimming", "\xff " + Doc("A") + "\n", {}},
      {"unterminated last line dropped", Doc("A") + "\n" + Doc("B"), {"A"}},
      {"empty stream", "", {}},
      {"document over two lines", "{\"acList\":\n[{\"Icao\":\"A\"}]}\n", {}},
      {"text after the document",
       Doc("A") + " x\n" + Doc("A") + Doc("B") + "\n" + Doc("C") + "\n",
       {"C"}},
      {"empty object", "{}\nnull\n", {"-", "-"}},
      {"carriage return does not end a line", "{}\r{}\n", {}},
      {"undecodable lines skipped", "nope\n[1]\n" + Doc("A") + "\n", {"A"}},
  };
  for (const Case& c : cases) {
    // One byte at a time splits the multi-byte spaces and the "\r\n" pairs between reads, 5 cuts
    // inside documents, and 4096 holds any of these streams in one piece.
    for (size_t chunk : {1, 5, 4096}) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
      EXPECT_EQ(IcaosOf(c.stream, chunk), c.want);
    }
  }
}

// Each stream is parsed with and without the option. With it, the tail goes through the same
// trimming and decoding as a line that has its newline, so a tail cut after 20 bytes, just before
// the Icao's letter, is still dropped.
TEST(ParserTest, UnfinishedLastLineDroppedUnlessAskedFor) {
  ParserOptions keep;
  keep.decode_unfinished_last_line = true;
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> dropped;  // by default
    std::vector<std::string> kept;     // with decode_unfinished_last_line
  };
  const std::vector<Case> cases = {
      {"complete document", Doc("A") + "\n" + Doc("B"), {"A"}, {"A", "B"}},
      {"alone in the stream", Doc("A"), {}, {"A"}},
      {"trimmed like any line",
       Doc("A") + "\n\xc2\xa0" + Doc("B") + " \r",
       {"A"},
       {"A", "B"}},
      {"cut inside the document",
       Doc("A") + "\n" + Doc("B").substr(0, 20),
       {"A"},
       {"A"}},
      {"only white space", Doc("A") + "\n \t", {"A"}, {"A"}},
      {"newline at the end", Doc("A") + "\n", {"A"}, {"A"}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {1, 5, 4096}) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
      EXPECT_EQ(IcaosOf(c.stream, chunk), c.dropped);
      EXPECT_EQ(IcaosOf(c.stream, chunk, keep), c.kept);
    }
  }
  // Over the line cap it is passed over, and a read error still drops it.
  keep.max_line_bytes = 100;
  // The tail is 208 bytes against a cap of 100, while Doc("A") at 25 bytes fits.
  EXPECT_EQ(IcaosOf(Doc("A") + "\n{\"x\":\"" + std::string(200, 'x') + "\"}", 7,
                    keep),
            std::vector<std::string>{"A"});
  // Doc("B") is complete here and would be kept at an orderly end of stream. After a read error
  // nobody can tell whether more of the line was to come, so only A is returned.
  Error reset = Error::New("connection reset by peer");
  FakeReader src;
  src.Add(Doc("A") + "\n" + Doc("B")).Fail(reset);
  Parser p(&src, "test", keep);
  Error err;
  EXPECT_EQ(Icaos(p, &err), std::vector<std::string>{"A"});
  EXPECT_TRUE(err.SameAs(reset));
}

// The document is 11 + 4000 * 13 + 17 = 52,028 bytes, so it has to be decoded across many refills
// of the buffer. The assertion on its size keeps the test meaningful should kBufferSize grow.
TEST(ParserTest, LongLineYieldsOneMessage) {
  std::string doc = "{\"acList\":[";
  for (int i = 0; i < 4000; ++i) doc += "{\"Icao\":\"X\"},";
  doc += "{\"Icao\":\"LAST\"}]}";
  ASSERT_GT(doc.size(), 10 * LineDecoder::kBufferSize);
  FakeReader src(doc + "\n");
  Parser p(&src, "test");
  feedprobe::Result<std::unique_ptr<VRSMessage>> r = p.ReadMessage();
  ASSERT_TRUE(r.err.ok());
  EXPECT_EQ(r.value->AcList.size(), 4001u);
  EXPECT_EQ(r.value->AcList.back().Icao, "LAST");
}

// The long line is 224 bytes and arrives 7 at a time, so the cap is passed in the middle of it.
// The parser must then find that line's own newline, or B would be lost with it.
TEST(ParserTest, LineOverTheCapIsPassedOver) {
  ParserOptions opts;
  opts.max_line_bytes = 100;
  std::string big =
      "{\"acList\":[{\"Icao\":\"" + std::string(200, 'F') + "\"}]}";
  EXPECT_EQ(IcaosOf(Doc("A") + "\n" + big + "\n" + Doc("B") + "\n", 7, opts),
            (std::vector<std::string>{"A", "B"}));
}

// The callback runs while a line is being decoded, before it is known whether the line is good.
// The third line breaks at "tru", after its Man was reported, so the callback sees a value whose
// message never arrives.
TEST(ParserTest, UnknownMembersReachTheDecodeCallbackLineByLine) {
  ParserOptions opts;
  std::vector<std::string> seen;
  opts.decode.on_unknown_member = [&](const UnknownMember& m) {
    // The number is the aircraft's index within its own line, and the value is the raw JSON text,
    // which is why strings keep their quotes in the expected list.
    seen.push_back(std::to_string(m.aircraft) + " " + std::string(m.key) + "=" +
                   std::string(m.value));
  };
  const std::string lines =
      R"({"acList":[{"Icao":"A","Man":"Airbus"}]})"
      "\n"
      R"({"acList":[{"Icao":"B","Man":"Boeing"},{"Icao":"C","Trt":7}]})"
      "\n"
      R"({"acList":[{"Icao":"D","Man":1.5}],"x":tru})"
      "\n";
  EXPECT_EQ(IcaosOf(lines, 5, opts), (std::vector<std::string>{"A", "B"}));
  // The third line fails after its first member; the caller learns that
  // from its error.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"0 Man=\"Airbus\"", "0 Man=\"Boeing\"",
                                      "1 Trt=7", "0 Man=1.5"}));
}

// 50,000 undecodable lines alternate with 50,000 blank ones before the only message. Parser::Next
// goes round a loop for a line passed over and keeps the same msg_, so a long run of them needs
// neither stack nor a new message per line.
TEST(ParserTest, ManySkippedLinesInARow) {
  std::string stream;
  for (int i = 0; i < 100000; ++i) stream += (i % 2 ? "\n" : "{bad\n");
  EXPECT_EQ(IcaosOf(stream + Doc("A") + "\n"), std::vector<std::string>{"A"});
}

// ReadMessage returns the reader's own error, which a caller can compare with SameAs; the prefix
// with the source's name is added by ParseStream alone.
TEST(ParserTest, ReadMessagePassesTheReadErrorOnUnwrapped) {
  Error reset = Error::New("connection reset by peer");
  FakeReader src;
  src.Add(Doc("A") + "\n" + Doc("B")).Fail(reset);
  Parser p(&src, "test");
  Error err;
  EXPECT_EQ(Icaos(p, &err), std::vector<std::string>{"A"});
  EXPECT_TRUE(err.SameAs(reset));
}

// The cases fill this by position, so the order of the fields matters.
struct Counts {
  uint64_t bytes, lines, blank, undecodable, oversized, messages;
  friend bool operator==(const Counts&, const Counts&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Counts; it makes a failed comparison name the counter that differs.
void PrintTo(const Counts& c, std::ostream* os) {
  *os << "{bytes " << c.bytes << ", lines " << c.lines << ", blank " << c.blank
      << ", undecodable " << c.undecodable << ", oversized " << c.oversized
      << ", messages " << c.messages << "}";
}

// In each case lines equals blank + undecodable + oversized + messages. For example the blank
// lines take 1 + 4 + 3 = 8 bytes, which with the 26 of a makes 34 bytes in 4 lines, 3 of them
// blank.
TEST(ParserStatsTest, CountsEveryLineOnceByWhatBecameOfIt) {
  const std::string a = Doc("A") + "\n";  // 26 bytes
  // Valid JSON of 133 bytes before its newline, so it is the cap of 100 and not a decoding failure
  // that rejects it.
  const std::string big = "{\"acList\":[" + std::string(120, ' ') + "]}\n";
  struct Case {
    const char* name;
    std::string stream;
    Counts want;
  };
  const std::vector<Case> cases = {
      {"messages", a + a, {52, 2, 0, 0, 0, 2}},
      {"blank and white space", "\n \t\r\n\xc2\xa0\n" + a, {34, 4, 3, 0, 0, 1}},
      {"undecodable", "nope\n" + a + "{\n", {33, 3, 0, 2, 0, 1}},
      {"over the cap, whatever it holds",
       big + "\n" + a,
       {big.size() + 27, 3, 1, 0, 1, 1}},
      {"unterminated tail counts as bytes only",
       a + "{\"acList\"",
       {35, 1, 0, 0, 0, 1}},
      {"empty", "", {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {1, 7, 4096}) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
      FakeReader src;
      src.AddChunked(c.stream, chunk);
      // Made anew for each round, because a parser adds to the counts it finds.
      ParserStats stats;
      ParserOptions opts;
      opts.max_line_bytes = 100;
      opts.stats = &stats;
      Parser p(&src, "test", opts);
      // A statement of its own: the parser must have reached the end of the stream before the
      // counters are read, and the braces below are evaluated from left to right.
      const uint64_t messages = Icaos(p).size();
      EXPECT_EQ((Counts{stats.bytes, stats.lines, stats.blank,
                        stats.undecodable, stats.oversized, messages}),
                c.want);
    }
  }
}

// Two parsers share one ParserStats, as a caller that reconnects would do, and the second carries
// on from the first one's counts.
TEST(ParserStatsTest, ParsersInTurnAddUpAndTimeEachDecode) {
  ParserStats stats;
  std::vector<std::chrono::nanoseconds> decodes;
  stats.decode_time = [&](std::chrono::nanoseconds d) { decodes.push_back(d); };
  ParserOptions opts;
  opts.stats = &stats;
  // A first connection that fails mid-line, a second that ends in order.
  FakeReader first;
  first.Add(Doc("A") + "\n\nnope\n" + Doc("B")).Fail(Error::New("reset"));
  FakeReader second(Doc("C") + "\n");
  std::vector<std::string> got;
  for (FakeReader* src : {&first, &second}) {
    Parser p(src, "test", opts);
    for (const std::string& icao : Icaos(p)) got.push_back(icao);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"A", "C"}));
  // In order: A's line, the blank line, "nope", the unfinished B without a newline, and C's line.
  // B counts here but not in lines.
  EXPECT_EQ(stats.bytes, 26u + 1 + 5 + 25 + 26);
  EXPECT_EQ(stats.lines, 4u);
  EXPECT_EQ(stats.blank, 1u);
  EXPECT_EQ(stats.undecodable, 1u);
  // Every line that went to the decoder, the failed one included.
  EXPECT_EQ(decodes.size(), 3u);
  // Zero is allowed, since a decode can be shorter than the clock's step.
  for (std::chrono::nanoseconds d : decodes) EXPECT_GE(d.count(), 0);
}

// C has no newline and is dropped. The end of the stream itself is no error to report, so the
// error queue stays empty.
TEST(ParseStreamTest, EndOfStreamSendsNothing) {
  FakeReader src(Doc("A") + "\n" + Doc("B") + "\n" + Doc("C"));
  MessageQueue msgs(100);
  ErrorQueue errs(10);
  // The temporary pointer lives until the end of the full expression, so the parser outlasts the
  // call.
  NewParser(&src, "test")->ParseStream(&msgs, &errs);
  EXPECT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs.Receive()->AcList[0].Icao, "A");
  EXPECT_EQ(msgs.Receive()->AcList[0].Icao, "B");
  EXPECT_EQ(errs.size(), 0u);
}

// ParseStream flushes its batch before it sends the error, so both messages are queued although
// the read failed in the middle of a third line. Unwrapping once must give back the reader's error
// itself.
TEST(ParseStreamTest, ReadErrorIsWrappedOnceAfterTheQueuedMessages) {
  Error reset = Error::New("read tcp: connection reset by peer");
  FakeReader src;
  src.Add(Doc("A") + "\n" + Doc("B") + "\n{\"acList\":[").Fail(reset);
  MessageQueue msgs(100);
  ErrorQueue errs(10);
  NewParser(&src, "feed-7")->ParseStream(&msgs, &errs);
  ASSERT_EQ(msgs.size(), 2u);
  ASSERT_EQ(errs.size(), 1u);
  Error err = errs.Receive();
  EXPECT_EQ(err.message(),
            "VRS parser error from feed-7: read tcp: connection reset by peer");
  EXPECT_TRUE(err.Unwrap().SameAs(reset));
  EXPECT_FALSE(err.IsEndOfStream());
}

// Only a bare end of stream counts as the orderly end; under a wrapper it is reported like any
// other failure.
TEST(ParseStreamTest, WrappedEndOfStreamIsAnErrorNotTheEnd) {
  FakeReader src;
  src.Fail(Error::Wrap("proxy", Error::EndOfStream()));
  MessageQueue msgs(100);
  ErrorQueue errs(10);
  NewParser(&src, "test")->ParseStream(&msgs, &errs);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs.Receive().message(),
            "VRS parser error from test: proxy: end of stream");
}

// The parser takes both spares at once and reverses them, so the older one is used first, for A.
// The null one is replaced by a new message, which survives the bad line and then takes B; C finds
// no spare left and gets another new one.
TEST(ParseStreamTest, DecodesIntoSparesWithNothingOfTheirOwnLeft) {
  FakeReader src(Doc("A") + "\n{bad\n" + Doc("B") + "\n" + Doc("C") + "\n");
  MessageQueue msgs(100);
  ErrorQueue errs(10);
  MessageQueue spares(4);
  auto old = std::make_unique<VRSMessage>();
  old->AcList.resize(3);
  // Values the new documents do not mention, in more aircraft than they have, so that anything
  // left over makes the comparison with want fail.
  for (VRSAircraft& a : old->AcList) {
    a.Icao = "OLD";
    a.Call = std::string(100, 'x');
    a.Alt = 7;
  }
  // Kept only to compare addresses: the queue and then the parser own the message from here on.
  const VRSMessage* reused = old.get();
  ASSERT_TRUE(spares.TrySend(std::move(old)));
  ASSERT_TRUE(spares.TrySend(nullptr));  // a spare that holds nothing
  NewParser(&src, "test")->ParseStream(&msgs, &errs, &spares);
  ASSERT_EQ(msgs.size(), 3u);
  std::unique_ptr<VRSMessage> a = msgs.Receive();
  EXPECT_EQ(a.get(), reused);
  VRSMessage want;
  want.AcList.resize(1);
  for (const char* icao : {"A", "B", "C"}) {
    SCOPED_TRACE(icao);
    if (a == nullptr) a = msgs.Receive();
    want.AcList[0].Icao = icao;
    EXPECT_EQ(*a, want);
    a.reset();
  }
  EXPECT_EQ(spares.size(), 0u);
}

// With a capacity of 2, the first message waits in the batch, the second fills it to the capacity
// and both are sent, and the third is flushed at once and blocks in the send.
TEST(ParseStreamTest, FullQueueStopsTheReading) {
  FakeReader src;
  for (int i = 0; i < 50; ++i) src.Add(Doc(std::to_string(i)) + "\n");
  MessageQueue msgs(2);
  ErrorQueue errs(10);
  std::unique_ptr<Parser> p = NewParser(&src, "test");
  feedprobe::sync::Thread task =
      feedprobe::testing::StartThread([&] { p->ParseStream(&msgs, &errs); });
  while (msgs.size() < 2) std::this_thread::yield();
  // Time for the parser to read the third line, and to read too far if a full queue did not hold
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Two queued, one decoded and waiting to be sent: three lines read.
  EXPECT_EQ(src.reads(), 3);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(msgs.Receive()->AcList[0].Icao, std::to_string(i));
  }
  task.Join();
  EXPECT_EQ(errs.size(), 0u);
}

// By default ParseStream leaves its queues open; asked to, it closes both
// once it is done, after what it sent. A message queue that someone else
// closes ends it, reading no further.
TEST(ParseStreamTest, ClosesItsQueuesOnlyWhenAskedAndEndsOnAClosedQueue) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close_queues" : "default");
    FakeReader src;
    src.Add(Doc("A") + "\n").Fail(Error::New("reset"));
    MessageQueue msgs(100);
    ErrorQueue errs(10);
    ParserOptions opts;
    opts.close_queues = close;
    NewParser(&src, "test", opts)->ParseStream(&msgs, &errs);
    EXPECT_EQ(msgs.closed(), close);
    EXPECT_EQ(errs.closed(), close);
    // Also holds for the closed queues: what was sent before Close can still be received.
    EXPECT_EQ(msgs.Receive()->AcList[0].Icao, "A");
    EXPECT_EQ(errs.Receive().message(), "VRS parser error from test: reset");
  }
  FakeReader src;
  for (int i = 0; i < 50; ++i) src.Add(Doc(std::to_string(i)) + "\n");
  MessageQueue msgs(2);
  ErrorQueue errs(10);
  std::unique_ptr<Parser> p = NewParser(&src, "test");
  feedprobe::sync::Thread task =
      feedprobe::testing::StartThread([&] { p->ParseStream(&msgs, &errs); });
  while (msgs.size() < 2) std::this_thread::yield();
  // The pending SendAll then reports fewer messages sent than the batch holds, which makes
  // ParseStream return without reading on and without sending an error.
  msgs.Close();  // while the parser waits for room
  task.Join();
  // At most, not exactly, 3: the queue may be closed before the third line has been read.
  EXPECT_LE(src.reads(), 3);
  EXPECT_EQ(errs.size(), 0u);

  // A receiver that gives up closes the message queue and then the source
  // (to end a read under way). The read error that follows is no news to
  // it, and sending it could wait for ever on a full error queue.
  FakeReader cut;
  cut.Fail(Error::New("use of closed network connection"));
  MessageQueue given_up(2);
  // Closed before the parser starts, so its batch is empty and flush succeeds; it is the separate
  // check of closed() that keeps the read error from being sent.
  given_up.Close();
  ErrorQueue unread(10);
  NewParser(&cut, "test")->ParseStream(&given_up, &unread);
  EXPECT_EQ(unread.size(), 0u);
}

// Every seventh document is followed by a blank and an undecodable line, so batches form around
// lines that yield nothing. Pauses after no chunk, every chunk or every third vary how much is at
// hand, and the order must hold throughout.
TEST(ParseStreamTest, BatchesKeepTheStreamOrderWhateverIsAtHand) {
  std::string stream;
  std::vector<std::string> want;
  for (int i = 0; i < 300; ++i) {
    stream += Doc(std::to_string(i)) + (i % 7 == 0 ? "\n\n{bad\n" : "\n");
    want.push_back(std::to_string(i));
  }
  for (size_t chunk : {1, 100, 4096, 100000}) {
    for (int pause_every : {0, 1, 3}) {
      SCOPED_TRACE(::testing::Message()
                   << "chunk " << chunk << ", pause every " << pause_every);
      FakeReader src;
      for (size_t at = 0, n = 0; at < stream.size(); at += chunk, ++n) {
        src.Add(stream.substr(at, chunk));
        if (pause_every > 0 && n % pause_every == 0) src.Pause();
      }
      // More room than the 300 messages need, as they are received only after ParseStream returns.
      MessageQueue msgs(500);
      ErrorQueue errs(10);
      NewParser(&src, "test")->ParseStream(&msgs, &errs);
      std::vector<std::string> got;
      while (auto m = msgs.TryReceive()) got.push_back((*m)->AcList[0].Icao);
      EXPECT_EQ(got, want);
      EXPECT_EQ(errs.size(), 0u);
    }
  }
}

// Hands out its bytes as at hand, then waits in Read until Finish().
class WaitingReader final : public feedprobe::Reader {
 public:
  explicit WaitingReader(std::string data) : data_(std::move(data)) {}

  // Zero bytes without an error means nothing at hand, not the end; only Read reports the end.
  feedprobe::Result<size_t> TryRead(std::span<char> buf) override {
    const size_t n = std::min(buf.size(), data_.size() - at_);
    std::copy_n(data_.data() + at_, n, buf.data());
    at_ += n;
    return {n, Error()};
  }
  // Hands out remaining data first, even after Finish, so the end of the stream never overtakes
  // it. The predicate covers a Finish that came before the wait as well as spurious wake-ups.
  feedprobe::Result<size_t> Read(std::span<char> buf) override {
    if (feedprobe::Result<size_t> r = TryRead(buf); r.value > 0) return r;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return finished_; });
    return {0, Error::EndOfStream()};
  }
  // The flag changes under the mutex, so a Read that has just found it false cannot miss the
  // notification before it sleeps.
  void Finish() {
    {
      std::lock_guard lock(mu_);
      finished_ = true;
    }
    cv_.notify_all();
  }

 private:
  const std::string data_;
  // Not guarded by mu_: only the thread that reads may touch it.
  size_t at_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
};

// Once TryRead runs dry, Next returns no message, and ParseStream must flush its five before it
// blocks in Read. The partial document keeps the parser waiting in mid-line.
TEST(ParseStreamTest, NothingIsHeldBackWhileTheSourceWaits) {
  std::string stream;
  for (int i = 0; i < 5; ++i) stream += Doc(std::to_string(i)) + "\n";
  WaitingReader src(stream + Doc("partial"));
  MessageQueue msgs(100);
  ErrorQueue errs(10);
  std::unique_ptr<Parser> p = NewParser(&src, "test");
  feedprobe::sync::Thread task =
      feedprobe::testing::StartThread([&] { p->ParseStream(&msgs, &errs); });
  // The parser now waits for the rest of the last line; what it decoded
  // before must be queued already.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The deadline turns a batch that is held back into a failed expectation instead of an endless
  // wait.
  while (msgs.size() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(msgs.size(), 5u);
  src.Finish();
  task.Join();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(msgs.Receive()->AcList[0].Icao, std::to_string(i));
  }
}

}  // namespace
}  // namespace feedprobe::vrs

namespace feedprobe::vrs {
namespace {

TEST(ParseStreamTest, QueueCostIsTheMemoryAMessageHolds) {
  // Each line fills a list of 20,000 entries, then empties it: few values,
  // megabytes of capacity. A queue with a 1 MiB budget takes only one such
  // message at a time.
  std::string line = "{\"acList\":[{}";
  // Together with the one above, 20,000 empty entries: about 60 KB of text per line.
  for (int i = 1; i < 20000; ++i) line += ",{}";
  line += "],\"acList\":[]}\n";
  FakeReader src(line + line + line);
  MessageQueue msgs(100, /*byte_budget=*/1 << 20);
  ErrorQueue errs(10);
  std::unique_ptr<Parser> p = NewParser(&src, "test");
  feedprobe::sync::Thread task =
      feedprobe::testing::StartThread([&] { p->ParseStream(&msgs, &errs); });
  // Each round waits for a message, then allows 20 ms in which a second could slip in if the cost
  // were taken from the empty list's values rather than its capacity.
  for (int i = 0; i < 3; ++i) {
    while (msgs.size() == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(msgs.Receive()->AcList.empty());
  }
  task.Join();
}

}  // namespace
}  // namespace feedprobe::vrs

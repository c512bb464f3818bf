// The library against callers and Readers that break its rules, and against
// feeds that would amplify into memory: every case ends in an error value
// or within a ceiling, never in a crash, a hang or an allocation nobody
// asked for.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "feedprobe/io/decompress.h"
#include "feedprobe/io/reader.h"
#include "feedprobe/net/dial.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/feed_set.h"
#include "feedprobe/vrs/limits.h"
#include "feedprobe/vrs/parser.h"
#include "feedprobe/vrs/session.h"
#include "src/io/line_reader.h"
#include "support/testing/sanitized.h"
#include "support/testing/server.h"
#include "support/testing/subprocess.h"
#include "support/testing/thread.h"

namespace feedprobe::vrs {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::string_view kLine = "{\"acList\":[{\"Icao\":\"ABC123\"}]}\n";

// A Reader that hands out `first` (one read), then answers every Read and
// TryRead with `count` bytes and no error, whatever the buffer.
class LyingReader final : public Reader {
 public:
  LyingReader(std::string first, size_t count)
      : first_(std::move(first)), count_(count) {}
  Result<size_t> Read(std::span<char> buf) override { return Take(buf); }
  Result<size_t> TryRead(std::span<char> buf) override { return Take(buf); }

 private:
  Result<size_t> Take(std::span<char> buf) {
    if (!first_.empty()) {
      const size_t n = std::min(buf.size(), first_.size());
      first_.copy(buf.data(), n);
      first_.erase(0, n);
      return {n, Error()};
    }
    // A count the buffer holds is no lie (the decompressor reads into a
    // buffer larger than the parser's): those bytes are written, and hold
    // no newline, so the lie comes at the parser's next read.
    if (count_ <= buf.size()) std::fill_n(buf.data(), count_, 'x');
    return {count_, Error()};
  }
  std::string first_;
  size_t count_;
};

struct LieCase {
  const char* name;
  size_t count;
  const char* want;
};

const LieCase kLies[] = {
    {"no bytes and no error", 0,
     "read: the reader returned no bytes and no error"},
    {"one byte past the buffer", LineReader::kBufferSize + 1,
     "read: the reader returned 4097 bytes for a buffer of 4096"},
    {"the largest count", static_cast<size_t>(-1),
     "read: the reader returned 18446744073709551615 bytes for a buffer of "
     "4096"},
};

// ReadMessage keeps "exactly one is set": the good line first, then the
// lie as an error, never a null message with an empty error or a crash.
TEST(ReaderMisuseTest, ALyingReaderIsAnErrorOfReadMessage) {
  for (const LieCase& c : kLies) {
    if (c.count == static_cast<size_t>(-1) && sizeof(size_t) != 8) continue;
    SCOPED_TRACE(c.name);
    LyingReader reader(std::string(kLine), c.count);
    std::unique_ptr<Parser> parser = NewParser(&reader, "liar");
    Result<std::unique_ptr<VRSMessage>> r = parser->ReadMessage();
    ASSERT_TRUE(r.err.ok()) << r.err.message();
    ASSERT_NE(r.value, nullptr);
    EXPECT_EQ(r.value->AcList.at(0).Icao, "ABC123");
    r = parser->ReadMessage();
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(r.err.message(), c.want);
    EXPECT_EQ(r.err.code(), std::errc::io_error);
  }
}

// ParseStream reads with TryRead between lines: a count too large there is
// the same error, sent after the message before it.
TEST(ReaderMisuseTest, ALyingReaderIsAnErrorOfParseStream) {
  for (const LieCase& c : kLies) {
    if (c.count == 0) continue;  // TryRead may return 0: nothing at hand
    if (c.count == static_cast<size_t>(-1) && sizeof(size_t) != 8) continue;
    SCOPED_TRACE(c.name);
    LyingReader reader(std::string(kLine), c.count);
    std::unique_ptr<Parser> parser = NewParser(&reader, "liar");
    MessageQueue msgs(4);
    ErrorQueue errs(1);
    parser->ParseStream(&msgs, &errs);
    std::optional<std::unique_ptr<VRSMessage>> m = msgs.TryReceive();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ((*m)->AcList.at(0).Icao, "ABC123");
    std::optional<Error> err = errs.TryReceive();
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message(),
              std::string("VRS parser error from liar: ") + c.want);
  }
}

// The same lies told to a decompressing reader, while it tells the format
// from the first bytes (a lone 0x1f could begin gzip's magic) or once the
// stream is known to be plain: an error, never an overrun of its buffer or
// a spin on reads of nothing.
TEST(ReaderMisuseTest, ALyingReaderUnderTheDecompressorIsAnError) {
  for (const std::string& first : {std::string(kLine), std::string("\x1f")}) {
    for (const LieCase& c : kLies) {
      if (c.count == static_cast<size_t>(-1) && sizeof(size_t) != 8) continue;
      SCOPED_TRACE(std::string(c.name) +
                   (first == kLine ? ", plain" : ", telling the format"));
      LyingReader reader(first, c.count);
      std::unique_ptr<Reader> unpacked = NewDecompressingReader(&reader);
      std::unique_ptr<Parser> parser = NewParser(unpacked.get(), "liar");
      Result<std::unique_ptr<VRSMessage>> r = parser->ReadMessage();
      if (first == kLine) {
        ASSERT_TRUE(r.err.ok()) << r.err.message();
        r = parser->ReadMessage();
      }
      EXPECT_EQ(r.value, nullptr);
      EXPECT_EQ(r.err.message().substr(0, 25), "read: the reader returned")
          << r.err.message();
      EXPECT_EQ(r.err.code(), std::errc::io_error);
      // Final: the source is not asked again.
      char tail[8];
      EXPECT_EQ(unpacked->Read(tail).err.message(), r.err.message());
    }
  }
}

TEST(OptionsMisuseTest, ParserOptionsOutOfRangeFailTheFirstRead) {
  struct Case {
    const char* name;
    void (*set)(ParserOptions*);
    std::string want;  // empty: the options are sound
  };
  const std::string least = std::to_string(sizeof(VRSMessage));
  const Case cases[] = {
      {"no line fits", [](ParserOptions* o) { o->max_line_bytes = 0; },
       "parser options: max_line_bytes must be at least 1, not 0"},
      {"no budget", [](ParserOptions* o) { o->decode.max_decoded_bytes = 0; },
       "parser options: decode.max_decoded_bytes must be at least " + least +
           ", not 0"},
      {"a budget below the record",
       [](ParserOptions* o) {
         o->decode.max_decoded_bytes = sizeof(VRSMessage) - 1;
       },
       "parser options: decode.max_decoded_bytes must be at least " + least +
           ", not " + std::to_string(sizeof(VRSMessage) - 1)},
      {"the least line", [](ParserOptions* o) { o->max_line_bytes = 1; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParserOptions opts;
    c.set(&opts);
    EXPECT_EQ(CheckParserOptions(opts).message(), c.want);
    if (c.want.empty()) continue;
    LyingReader reader(std::string(kLine), 0);
    std::unique_ptr<Parser> parser = NewParser(&reader, "file", opts);
    for (int i = 0; i < 2; ++i) {  // and goes on saying so
      Result<std::unique_ptr<VRSMessage>> r = parser->ReadMessage();
      EXPECT_EQ(r.value, nullptr);
      EXPECT_EQ(r.err.message(), c.want);
      EXPECT_EQ(r.err.code(), std::errc::invalid_argument);
    }
    MessageQueue msgs(1);
    ErrorQueue errs(1);
    opts.close_queues = true;
    std::unique_ptr<Parser> streamer = NewParser(&reader, "file", opts);
    streamer->ParseStream(&msgs, &errs);
    EXPECT_EQ(msgs.size(), 0U);
    EXPECT_TRUE(msgs.closed());
    std::optional<Error> err = errs.TryReceive();
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->message(), "VRS parser error from file: " + c.want);
  }
}

TEST(OptionsMisuseTest, SessionRefusesBadOptionsAndAddressesAtStart) {
  struct Case {
    const char* name;
    std::string addr;
    void (*set)(SessionOptions*);
    std::string want;
  };
  const std::string ok = "127.0.0.1:1";
  const std::string queue =
      "session options: queue_capacity must be between 1 and 1048576, not ";
  const Case cases[] = {
      {"no queue", ok, [](SessionOptions* o) { o->queue_capacity = 0; },
       queue + "0"},
      {"a queue of 1e8", ok,
       [](SessionOptions* o) { o->queue_capacity = 100000000; },
       queue + "100000000"},
      {"a queue of 2^62", ok,
       [](SessionOptions* o) { o->queue_capacity = size_t{1} << 62; },
       queue + "4611686018427387904"},
      {"no byte budget", ok, [](SessionOptions* o) { o->max_queued_bytes = 0; },
       "session options: max_queued_bytes must be at least 1, not 0"},
      {"no backoff", ok,
       [](SessionOptions* o) {
         o->reconnect = true;
         o->backoff_min = nanoseconds(0);
       },
       "session options: backoff_min must be more than 0, not 0ns"},
      {"a negative backoff", ok,
       [](SessionOptions* o) { o->backoff_min = seconds(-1); },
       "session options: backoff_min must be more than 0, not -1000000000ns"},
      {"max below min", ok,
       [](SessionOptions* o) {
         o->backoff_min = seconds(2);
         o->backoff_max = seconds(1);
       },
       "session options: backoff_max must be at least backoff_min "
       "(2000000000ns), not 1000000000ns"},
      {"a backoff past a day", ok,
       [](SessionOptions* o) { o->backoff_max = nanoseconds::max(); },
       "session options: backoff_max must be at most 86400000000000ns, not " +
           std::to_string(nanoseconds::max().count()) + "ns"},
      {"a negative dial time-out", ok,
       [](SessionOptions* o) { o->dial.timeout = seconds(-1); },
       "session options: dial options: timeout must not be negative, not "
       "-1000000000ns"},
      {"a bad parser option", ok,
       [](SessionOptions* o) { o->parser.max_line_bytes = 0; },
       "session options: parser options: max_line_bytes must be at least 1, "
       "not 0"},
      {"port 70000, reconnecting", "127.0.0.1:70000",
       [](SessionOptions* o) { o->reconnect = true; },
       "dial tcp: address 127.0.0.1:70000: invalid port"},
      {"port -1, reconnecting", "127.0.0.1:-1",
       [](SessionOptions* o) { o->reconnect = true; },
       "dial tcp: address 127.0.0.1:-1: invalid port"},
      {"port x", "127.0.0.1:x", [](SessionOptions*) {},
       "dial tcp: address 127.0.0.1:x: invalid port"},
      {"no port", "127.0.0.1", [](SessionOptions* o) { o->reconnect = true; },
       "dial tcp: address 127.0.0.1: missing port in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionOptions opts;
    c.set(&opts);
    Result<std::unique_ptr<Session>> s = Session::Start(c.addr, opts);
    EXPECT_EQ(s.value, nullptr);
    EXPECT_EQ(s.err.message(), c.want);
    if (c.want.starts_with("session options")) {
      EXPECT_EQ(s.err.code(), std::errc::invalid_argument);
    }
  }
  // The bounds themselves are sound.
  SessionOptions edge;
  edge.queue_capacity = Session::kMaxQueueCapacity;
  edge.max_queued_bytes = 1;
  edge.backoff_min = nanoseconds(1);
  edge.backoff_max = Session::kMaxBackoff;
  EXPECT_TRUE(CheckSessionOptions(edge).ok());
}

TEST(OptionsMisuseTest, FeedSetRefusesBadOptionsAndAddresses) {
  struct SetCase {
    const char* name;
    void (*set)(FeedSetOptions*);
    std::string want;
  };
  const SetCase set_cases[] = {
      {"no decode thread", [](FeedSetOptions* o) { o->decode_threads = 0; },
       "feed set options: decode_threads must be between 1 and 64, not 0"},
      {"too many decode threads",
       [](FeedSetOptions* o) { o->decode_threads = 65; },
       "feed set options: decode_threads must be between 1 and 64, not 65"},
      {"no room for an event", [](FeedSetOptions* o) { o->queue_capacity = 0; },
       "feed set options: queue_capacity must be between 1 and 1048576, not "
       "0"},
      {"no byte budget", [](FeedSetOptions* o) { o->max_queued_bytes = 0; },
       "feed set options: max_queued_bytes must be at least 1, not 0"},
      {"less than one read pending",
       [](FeedSetOptions* o) { o->max_pending_bytes = 4095; },
       "feed set options: max_pending_bytes must be at least 4096, not 4095"},
  };
  for (const SetCase& c : set_cases) {
    SCOPED_TRACE(c.name);
    FeedSetOptions opts;
    c.set(&opts);
    Result<std::unique_ptr<FeedSet>> s = FeedSet::Start(opts);
    EXPECT_EQ(s.value, nullptr);
    EXPECT_EQ(s.err.message(), c.want);
    EXPECT_EQ(s.err.code(), std::errc::invalid_argument);
  }

  Result<std::unique_ptr<FeedSet>> set = FeedSet::Start();
  ASSERT_TRUE(set.err.ok()) << set.err.message();
  struct FeedCase {
    const char* name;
    std::string addr;
    void (*set)(FeedOptions*);
    std::string want;
  };
  const std::string port1 = "127.0.0.1:1";
  const FeedCase feed_cases[] = {
      {"no backoff", port1,
       [](FeedOptions* o) { o->backoff_min = nanoseconds(0); },
       "feed options: backoff_min must be more than 0, not 0ns"},
      {"max below min", port1,
       [](FeedOptions* o) {
         o->backoff_min = seconds(2);
         o->backoff_max = seconds(1);
       },
       "feed options: backoff_max must be at least backoff_min "
       "(2000000000ns), not 1000000000ns"},
      {"a backoff past a day", port1,
       [](FeedOptions* o) { o->backoff_max = hours(25); },
       "feed options: backoff_max must be at most 86400000000000ns, not "
       "90000000000000ns"},
      {"a bad dial option", port1,
       [](FeedOptions* o) { o->dial.keep_alive_count = 0; },
       "feed options: dial options: keep_alive_count must be between 1 and "
       "127, not 0"},
      {"a bad parser option", port1,
       [](FeedOptions* o) { o->parser.max_line_bytes = 0; },
       "feed options: parser options: max_line_bytes must be at least 1, not "
       "0"},
      {"port 70000", "127.0.0.1:70000", [](FeedOptions*) {},
       "dial tcp: address 127.0.0.1:70000: invalid port"},
      {"no port", "127.0.0.1", [](FeedOptions*) {},
       "dial tcp: address 127.0.0.1: missing port in address"},
  };
  for (const FeedCase& c : feed_cases) {
    SCOPED_TRACE(c.name);
    FeedOptions opts;
    c.set(&opts);
    Result<uint64_t> id = set.value->Add(c.addr, opts);
    EXPECT_EQ(id.value, 0u);
    EXPECT_EQ(id.err.message(), c.want);
    EXPECT_EQ(id.err.code(), std::errc::invalid_argument);
  }
  // Nothing was added: the set holds no feed to remove.
  const Error none = set.value->Remove(1);
  EXPECT_EQ(none.message(), "remove feed 1: no such feed");
  EXPECT_EQ(none.code(), std::errc::invalid_argument);
}

TEST(ThreadMisuseTest, AFeedSetClosedOrDestroyedWithEventsWaiting) {
  for (const bool close_first : {true, false}) {
    SCOPED_TRACE(close_first ? "closed, then destroyed" : "destroyed");
    std::unique_ptr<testing::TestServer> server = testing::TestServer::Start();
    ASSERT_NE(server, nullptr);
    Result<std::unique_ptr<FeedSet>> set = FeedSet::Start();
    ASSERT_TRUE(set.err.ok());
    const std::string addr = "127.0.0.1:" + std::to_string(server->port());
    Result<uint64_t> id = set.value->Add(addr, {});
    ASSERT_TRUE(id.err.ok());
    ASSERT_TRUE(server->Accept(milliseconds(20000)));
    std::string lines;
    for (int i = 0; i < 100; ++i)
      lines += R"({"acList":[{"Icao":"A"}]})"
               "\n";
    server->Send(lines);
    // Events wait, untaken, messages among them.
    FeedEvent first;
    ASSERT_TRUE(set.value->NextUntil(
        std::chrono::steady_clock::now() + seconds(20), &first));
    EXPECT_EQ(first.kind, FeedEvent::kConnected);
    if (close_first) {
      set.value->Close();
      set.value->Close();  // harmless
      const Result<uint64_t> late = set.value->Add(addr, {});
      EXPECT_EQ(late.err.message(), "add feed: the feed set is closed");
      EXPECT_EQ(set.value->Remove(id.value).message(),
                "remove feed " + std::to_string(id.value) +
                    ": the feed set is closed");
      // What was queued may still be taken; then the end.
      FeedEvent e;
      for (e = set.value->Next(); e.kind != FeedEvent::kDone;
           e = set.value->Next()) {
        EXPECT_EQ(e.feed, id.value);
      }
    }
    set.value.reset();  // no leak, no thread left behind (the sanitizers)
  }
}

TEST(OptionsMisuseTest, DialRefusesBadOptionsAndPortsAtOnce) {
  struct Case {
    const char* name;
    std::string addr;
    void (*set)(net::DialOptions*);
    std::string want;
  };
  const std::string ok = "127.0.0.1:1";
  const std::string idle =
      "dial tcp: dial options: keep_alive_idle must be between 1s and 32767s, "
      "not ";
  const std::string count =
      "dial tcp: dial options: keep_alive_count must be between 1 and 127, "
      "not ";
  const Case cases[] = {
      {"a negative time-out", ok,
       [](net::DialOptions* o) { o->timeout = nanoseconds(-1); },
       "dial tcp: dial options: timeout must not be negative, not -1ns"},
      {"no idle time", ok,
       [](net::DialOptions* o) { o->keep_alive_idle = seconds(0); },
       idle + "0s"},
      {"an idle time Linux refuses", ok,
       [](net::DialOptions* o) { o->keep_alive_idle = seconds(32768); },
       idle + "32768s"},
      {"a negative interval", ok,
       [](net::DialOptions* o) { o->keep_alive_interval = seconds(-5); },
       "dial tcp: dial options: keep_alive_interval must be between 1s and "
       "32767s, not -5s"},
      {"no probes", ok, [](net::DialOptions* o) { o->keep_alive_count = 0; },
       count + "0"},
      {"too many probes", ok,
       [](net::DialOptions* o) { o->keep_alive_count = 128; }, count + "128"},
      {"port 70000", "127.0.0.1:70000", [](net::DialOptions*) {},
       "dial tcp: address 127.0.0.1:70000: invalid port"},
      {"port -1", "127.0.0.1:-1", [](net::DialOptions*) {},
       "dial tcp: address 127.0.0.1:-1: invalid port"},
      {"port x", "localhost:x", [](net::DialOptions*) {},
       "dial tcp: address localhost:x: invalid port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::DialOptions opts;
    c.set(&opts);
    Result<std::unique_ptr<net::Conn>> r = net::Dial(c.addr, opts);
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(r.err.message(), c.want);
  }
  // Keep-alive's numbers do not matter while it is off.
  net::DialOptions off;
  off.keep_alive = false;
  off.keep_alive_count = 0;
  EXPECT_TRUE(net::CheckDialOptions(off).ok());
}

// A Reader whose first Read waits until it is let go, so that a second
// thread can be sent into the parser meanwhile.
class GateReader final : public Reader {
 public:
  Result<size_t> Read(std::span<char> buf) override {
    std::unique_lock lock(mu_);
    if (!given_) {
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
      given_ = true;
      const size_t n = std::min(buf.size(), kLine.size());
      kLine.copy(buf.data(), n);
      return {n, Error()};
    }
    return {0, Error::EndOfStream()};
  }
  void WaitEntered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return entered_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
  bool given_ = false;
};

TEST(ThreadMisuseTest, ASecondThreadInTheParserFailsAndTheFirstGoesOn) {
  GateReader reader;
  std::unique_ptr<Parser> parser = NewParser(&reader, "gate");
  Result<std::unique_ptr<VRSMessage>> first;
  sync::Thread t = testing::StartThread([&] { first = parser->ReadMessage(); });
  reader.WaitEntered();

  Result<std::unique_ptr<VRSMessage>> second = parser->ReadMessage();
  EXPECT_EQ(second.value, nullptr);
  EXPECT_EQ(second.err.message(),
            "read message: the parser is in use by another thread");
  EXPECT_EQ(second.err.code(), std::errc::device_or_resource_busy);
  MessageQueue msgs(1);
  ErrorQueue errs(1);
  parser->ParseStream(&msgs, &errs);
  std::optional<Error> err = errs.TryReceive();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(),
            "VRS parser error from gate: read message: the parser is in use "
            "by another thread");

  reader.Open();
  t.Join();
  ASSERT_TRUE(first.err.ok()) << first.err.message();
  EXPECT_EQ(first.value->AcList.at(0).Icao, "ABC123");
  // Free again once the first call is over.
  EXPECT_TRUE(parser->ReadMessage().err.IsEndOfStream());
}

TEST(BoundsTest, TheDefaultsAreTheNamedBounds) {
  EXPECT_EQ(DecodeOptions{}.max_decoded_bytes, kDefaultMaxDecodedBytes);
  EXPECT_EQ(ParserOptions{}.max_line_bytes, kDefaultMaxLineBytes);
  EXPECT_EQ(ParserOptions{}.decode.max_decoded_bytes, kDefaultMaxDecodedBytes);
  EXPECT_EQ(SessionOptions{}.max_queued_bytes, kDefaultMaxQueuedBytes);
  // A message of two aircraft of a third of the budget each: the queue
  // takes the first three only (an empty queue would take the fourth).
  MessageQueue q(10);
  const size_t third = kDefaultMaxQueuedBytes / 3;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(q.TrySend(nullptr, third));
  EXPECT_FALSE(q.TrySend(nullptr, third));
}

// {"acList":[{},{},...]} with `entries` empty aircraft.
std::string EmptyAircraft(size_t entries) {
  std::string text = "{\"acList\":[{}";
  text.reserve(text.size() + 3 * entries + 3);
  for (size_t i = 1; i < entries; ++i) text += ",{}";
  text += "]}";
  return text;
}

// An "acList" past the budget fails where it passes it, and the list's
// capacity stays within the budget: doubling past the guess that the first
// entry gives (2048 entries to 4096) would hold a third more than it.
TEST(BoundsTest, TheAircraftListGrowsNoFurtherThanTheBudget) {
  constexpr size_t kRoom = 3000;  // entries
  const size_t budget = sizeof(VRSMessage) + kRoom * sizeof(VRSAircraft);
  VRSMessage msg;
  Error err =
      DecodeMessage(EmptyAircraft(5000), &msg, {.max_decoded_bytes = budget});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.offset(), std::string_view("{\"acList\":[").size() + 3 * kRoom);
  EXPECT_LE(msg.AcList.capacity(), kRoom);
  // Under the budget the same list decodes in full.
  ASSERT_TRUE(
      DecodeMessage(EmptyAircraft(kRoom), &msg, {.max_decoded_bytes = budget})
          .ok());
  EXPECT_EQ(msg.AcList.size(), kRoom);
}

// --- Memory ceilings: a reader in a process of its own, its peak taken by
// getrusage there.

struct Ceiling {
  size_t peak = 0;
  std::string out;
};

std::unique_ptr<testing::Subprocess> StartChild(std::vector<std::string> args) {
  args.insert(args.begin(), FP_MEMORY_CEILING_CHILD);
  // No wrapper: valgrind's own memory would be measured.
  return testing::Subprocess::Start(std::move(args), {.wrap = false});
}

Ceiling Finish(testing::Subprocess* p) {
  (void)p->Wait(milliseconds(60000));
  Ceiling c;
  c.out = p->out();
  const size_t at = c.out.find("peak_rss_bytes ");
  if (at != std::string::npos) c.peak = std::stoull(c.out.substr(at + 15));
  return c;
}

// A server that sends lines decoding to far more than they are, to a
// default Session whose receiver takes nothing for 2 s: the lines over the
// decoded budget are passed over, those under it wait in the queue up to its
// byte budget, and the reader then stops.
TEST(MemoryCeilingTest, AnAmplifyingFeedToAnUnreadSessionStaysBounded) {
#ifdef FP_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory makes the resident set "
                  "meaningless";
#endif
  struct Case {
    const char* name;
    size_t entries;  // per line
  };
  const Case cases[] = {
      {"6 MB lines of 2,000,000 aircraft, over the decoded budget", 2000000},
      {"510 KB lines of 170,000 aircraft, just under it", 170000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<testing::TestServer> server = testing::TestServer::Start();
    ASSERT_NE(server, nullptr);
    std::unique_ptr<testing::Subprocess> child =
        StartChild({"feed", std::to_string(server->port()), "2000"});
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(server->Accept(seconds(20)));
    const std::string line = EmptyAircraft(c.entries) + "\n";
    // Until the child stops reading for good: gone, or stalled for 5 s
    // (it waits 2 s before it stops).
    while (server->SendFor(line, seconds(5)) == line.size()) {
    }
    Ceiling got = Finish(child.get());
    EXPECT_NE(got.out.find("peak_rss_bytes"), std::string::npos) << got.out;
    EXPECT_LT(got.peak, size_t{512} << 20) << got.out;
  }
}

// One line of 5,000,000 empty aircraft (15 MB) read from a file by a
// default Parser: passed over within the decoded budget, the next line
// decodes.
TEST(MemoryCeilingTest, AnAmplifyingLineInAFileStaysBounded) {
#ifdef FP_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory makes the resident set "
                  "meaningless";
#endif
  std::unique_ptr<testing::Subprocess> child = StartChild({"file", "5000000"});
  ASSERT_NE(child, nullptr);
  Ceiling got = Finish(child.get());
  EXPECT_NE(got.out.find("decoded 1 ABC123\n"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("peak_rss_bytes"), std::string::npos) << got.out;
  EXPECT_LT(got.peak, size_t{300} << 20) << got.out;
}

}  // namespace
}  // namespace feedprobe::vrs

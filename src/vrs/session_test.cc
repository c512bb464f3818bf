/*
 * Drives real sessions against a loopback server and checks the order of their events, the text
 * and code of their errors, and how quickly they stop. The fixture owns a listener and a server
 * thread that hands each accepted connection to a function supplied by the test. Tests collect
 * events with a deadline, so a session that hangs shows up as a failure and does not block the
 * run.
 */
#include "feedprobe/vrs/session.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feedprobe/net/conn.h"
#include "support/net/listen.h"
#include "support/testing/thread.h"

namespace feedprobe::vrs {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One message with a single acList entry, the size that Kinds() checks for.
constexpr char kLine[] = "{\"acList\":[{\"Icao\":\"ABC123\"}]}\n";

// A loopback server whose test says what it does with each connection.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, which addr_ then names.
    Result<std::unique_ptr<net::Listener>> l = net::Listen("127.0.0.1:0");
    ASSERT_TRUE(l.err.ok()) << l.err.message();
    listener_ = std::move(l.value);
    addr_ = "127.0.0.1:" + std::to_string(listener_->Port());
  }
  void TearDown() override {
    (void)listener_->Close();
    // Joined after the listener is closed, so that a server thread still in Accept() gets an error
    // and returns.
    server_.Join();
  }

  // Serves `connections` clients in turn, each with serve.
  void Serve(int connections, std::function<void(net::Conn&)> serve) {
    // The thread takes its own copy of serve. Clients are handled strictly one after another: the
    // next is accepted only when serve has returned for the one before.
    server_ = testing::StartThread([this, connections, serve] {
      for (int i = 0; i < connections; ++i) {
        Result<std::unique_ptr<net::Conn>> c = listener_->Accept();
        if (!c.err.ok()) return;
        serve(*c.value);
      }
    });
  }

  // Short waits keep reconnecting tests quick, and a seed other than 0 keeps Run() from drawing a
  // random one.
  static SessionOptions Fast() {
    SessionOptions opts;
    opts.source_id = "test";
    opts.backoff_min = milliseconds(20);
    opts.backoff_max = milliseconds(40);
    opts.backoff_seed = 1;
    return opts;
  }

  std::unique_ptr<Session> Start(SessionOptions opts) {
    Result<std::unique_ptr<Session>> s = Session::Start(addr_, opts);
    EXPECT_TRUE(s.err.ok()) << s.err.message();
    return std::move(s.value);
  }

  // The kinds of the next n events (kDone where none came within 20 s).
  static std::vector<SessionEvent::Kind> Kinds(Session* s, int n,
                                               Error* last_error = nullptr) {
    std::vector<SessionEvent::Kind> kinds;
    for (int i = 0; i < n; ++i) {
      SessionEvent e;
      // A timeout leaves the list shorter than n, so the caller's ElementsAre fails.
      if (!s->NextUntil(Clock::now() + seconds(20), &e)) break;
      if (e.kind == SessionEvent::kMessage) {
        EXPECT_NE(e.message, nullptr);
        if (e.message != nullptr) {
          EXPECT_EQ(e.message->AcList.size(), 1u);
        }
      }
      if (e.kind == SessionEvent::kError && last_error != nullptr) {
        *last_error = e.error;
      }
      kinds.push_back(e.kind);
    }
    return kinds;
  }

  std::unique_ptr<net::Listener> listener_;
  std::string addr_;
  sync::Thread server_;
};

using K = SessionEvent::Kind;

TEST_F(SessionTest, EndOfStreamAndReadErrorsAreDistinctEvents) {
  // The counter sits behind a shared_ptr because std::function copies the lambda, and all copies
  // must count the same connections. The first client sees 0 and an orderly close, the second sees
  // 1 and a reset.
  Serve(2, [served = std::make_shared<int>(0)](net::Conn& c) {
    if ((*served)++ == 1) (void)c.SetResetOnClose();
    (void)c.Write(std::string_view(std::string(kLine) + kLine));
    (void)c.Close();
  });
  {
    SCOPED_TRACE("closed in order");
    std::unique_ptr<Session> s = Start(Fast());
    EXPECT_THAT(Kinds(s.get(), 5),
                ::testing::ElementsAre(K::kConnected, K::kMessage, K::kMessage,
                                       K::kEndOfStream, K::kDone));
  }
  {
    SCOPED_TRACE("reset");
    std::unique_ptr<Session> s = Start(Fast());
    Error err;
    EXPECT_THAT(Kinds(s.get(), 5, &err),
                ::testing::ElementsAre(K::kConnected, K::kMessage, K::kMessage,
                                       K::kError, K::kDone));
    // The code must survive the wrapping that ReadConn() does, while the message gains the prefix
    // with the source id "test". The pattern leaves the addresses open, since the ports differ
    // from run to run.
    EXPECT_EQ(err.code(), std::errc::connection_reset);
    EXPECT_THAT(std::string(err.message()),
                ::testing::MatchesRegex("VRS parser error from test: read tcp "
                                        ".*: read: connection reset by peer"));
  }
}

TEST_F(SessionTest, ConnectFailureIsAnErrorEventThenDone) {
  (void)listener_->Close();  // the port now refuses
  // Nothing is served here, so the dial fails. Run() passes a dial error on without the parser
  // prefix, and with reconnect off the queue closes right after it.
  std::unique_ptr<Session> s = Start(Fast());
  Error err;
  EXPECT_THAT(Kinds(s.get(), 2, &err),
              ::testing::ElementsAre(K::kError, K::kDone));
  EXPECT_EQ(err.code(), std::errc::connection_refused) << err.message();
  EXPECT_EQ(err.message(),
            "dial tcp " + addr_ + ": connect: connection refused");
}

// Stop() from another thread ends the session promptly whatever its thread
// is blocked in, and the receiver blocked in Next() learns it.
TEST_F(SessionTest, StopEndsTheSessionWhereverItWaits) {
  struct Case {
    const char* name;
    size_t capacity;  // of the event queue
    int take;         // events the receiver takes before Stop()
  };
  // In this order: the server is silent to the first client and floods the
  // second.
  const Case cases[] = {
      {"reading a silent server", 100, 1},
      {"sending into a full queue", 1, 0},
  };
  Serve(2, [served = std::make_shared<int>(0)](net::Conn& c) {
    // The flood goes to the second client, whose queue holds one event. kConnected fills that
    // queue and nobody takes it, so the session blocks sending its first message.
    if ((*served)++ == 1) {
      std::string lines;
      for (int i = 0; i < 1000; ++i) lines += kLine;
      (void)c.Write(lines);  // fails once the client is gone
    }
    Error err;
    char buf[16];
    while (err.ok()) err = c.Read(buf).err;  // until the client closes
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionOptions opts = Fast();
    opts.queue_capacity = c.capacity;
    std::unique_ptr<Session> s = Start(opts);
    // In the silent case this takes kConnected, after which the session has nothing to do but wait
    // in its read.
    for (int i = 0; i < c.take; ++i) {
      SessionEvent e;
      ASSERT_TRUE(s->NextUntil(Clock::now() + seconds(20), &e));
    }
    // Lets the session's thread block.
    std::this_thread::sleep_for(milliseconds(100));
    // The measured time covers Stop(), the drain to kDone and the join in the destructor.
    Clock::time_point start = Clock::now();
    sync::Thread stopper = testing::StartThread([&] { s->Stop(); });
    // Events queued before the stop may come first, then kDone.
    SessionEvent e;
    do {
      ASSERT_TRUE(s->NextUntil(Clock::now() + seconds(20), &e));
    } while (e.kind == SessionEvent::kMessage ||
             e.kind == SessionEvent::kConnected);
    // The loop also ends on kError, so this checks that the read cut short by Stop() was not
    // reported as a failure.
    EXPECT_EQ(e.kind, SessionEvent::kDone);
    stopper.Join();
    s.reset();  // joins the session's thread
    EXPECT_LT(Clock::now() - start, seconds(2));
  }
}

TEST_F(SessionTest, StopEndsADialThatHasNoAnswer) {
  // A listener with a full backlog of its own connections answers no SYN.
  Result<std::unique_ptr<net::Listener>> full = net::Listen("127.0.0.1:0", 0);
  ASSERT_TRUE(full.err.ok());
  const std::string silent = "127.0.0.1:" + std::to_string(full.value->Port());
  // Holds the connections that succeeded, since closing them could free room in the backlog.
  std::vector<std::unique_ptr<net::Conn>> queued;
  // Some of these dials are expected to get no answer; the 200 ms timeout bounds each, and a
  // failure is simply ignored.
  for (int i = 0; i < 4; ++i) {
    Result<std::unique_ptr<net::Conn>> r =
        net::Dial(silent, {.timeout = milliseconds(200)});
    if (r.value) queued.push_back(std::move(r.value));
  }
  Result<std::unique_ptr<Session>> s = Session::Start(silent, Fast());
  ASSERT_TRUE(s.err.ok());
  // Gives the session time to be inside its dial before it is destroyed.
  std::this_thread::sleep_for(milliseconds(100));
  const Clock::time_point start = Clock::now();
  // The destructor stops and joins. Run() passes the stop event to the dial as its cancel, so the
  // join need not wait for the dial's own timeout.
  s.value.reset();
  EXPECT_LT(Clock::now() - start, seconds(2));
}

TEST_F(SessionTest, ReconnectsWithBackoffAfterEndOfStreamAndErrors) {
  Serve(3, [](net::Conn& c) {
    (void)c.Write(std::string_view(kLine));
    (void)c.Close();
  });
  SessionOptions opts = Fast();
  opts.reconnect = true;
  std::unique_ptr<Session> s = Start(opts);
  // Three connections of three events each make nine. No kDone comes between them, because with
  // reconnect on the queue stays open.
  EXPECT_THAT(
      Kinds(s.get(), 9),
      ::testing::ElementsAre(K::kConnected, K::kMessage, K::kEndOfStream,
                             K::kConnected, K::kMessage, K::kEndOfStream,
                             K::kConnected, K::kMessage, K::kEndOfStream));
  // The server is gone: each attempt fails, at least backoff_min/2 apart.
  server_.Join();
  (void)listener_->Close();
  Clock::time_point last = Clock::now();
  for (int i = 0; i < 3; ++i) {
    Error err;
    EXPECT_THAT(Kinds(s.get(), 1, &err), ::testing::ElementsAre(K::kError));
    EXPECT_EQ(err.code(), std::errc::connection_refused) << err.message();
    const Clock::time_point now = Clock::now();
    // The first failure is not timed, because last was set at an arbitrary point of a backoff
    // already under way. Between later ones the wait is at least half of the 20 ms minimum, hence
    // 10 ms.
    if (i > 0) {
      EXPECT_GE(now - last, milliseconds(10));
    }
    last = now;
  }
  s->Stop();
  SessionEvent e;
  // More attempts may have failed before Stop() took effect, so their queued errors are skipped on
  // the way to kDone.
  do {
    ASSERT_TRUE(s->NextUntil(Clock::now() + seconds(20), &e));
  } while (e.kind == SessionEvent::kError);
  EXPECT_EQ(e.kind, SessionEvent::kDone);
}

}  // namespace
}  // namespace feedprobe::vrs

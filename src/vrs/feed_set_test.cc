/*
 * Runs a set that reads many line-based JSON feeds over TCP and hands out their events through one
 * queue, against scripted servers on loopback. A test starts its servers, adds their addresses to
 * a set, then takes events until a condition holds or a deadline passes. Many tests fold the
 * events into a list of words per feed, so that order and content are checked by comparing
 * vectors. Others look from outside: at thread and descriptor counts, resident memory, poll on the
 * set's descriptor, and the time Close takes. Server callbacks often wait on an event that the
 * test sets, which fixes what has happened before the next line is sent.
 */
#include "feedprobe/vrs/feed_set.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "feedprobe/net/conn.h"
#include "feedprobe/sync/stop_event.h"
#include "support/net/listen.h"
#include "support/testing/sanitized.h"
#include "support/testing/thread.h"

namespace feedprobe::vrs {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Line("A") gives {"acList":[{"Icao":"A"}]} and a newline, 26 bytes in all. The tail is an
// ordinary literal because \n in a raw string would stay two characters. The text is not escaped,
// so icao must hold no quote or backslash.
std::string Line(const std::string& icao) {
  return R"({"acList":[{"Icao":")" + icao + "\"}]}\n";
}

// A loopback server that serves each client with serve, on a thread.
class Server {
 public:
  // The socket is listening before the thread starts, so a client may connect as soon as the
  // constructor returns. The callback is copied into the thread, but what it captures by reference
  // must be declared before the Server, whose destructor joins the thread.
  explicit Server(std::function<void(net::Conn&)> serve, int clients = 1) {
    // Port 0 lets the kernel pick a free port, which is read back below, so tests running side by
    // side do not collide.
    Result<std::unique_ptr<net::Listener>> l = net::Listen("127.0.0.1:0");
    EXPECT_TRUE(l.err.ok()) << l.err.message();
    listener_ = std::move(l.value);
    addr_ = "127.0.0.1:" + std::to_string(listener_->Port());
    thread_ = testing::StartThread([this, serve, clients] {
      // Clients are served one after another, and each connection lives for one turn of the loop.
      // Returning from serve is therefore what ends the stream for the client.
      for (int i = 0; i < clients; ++i) {
        Result<std::unique_ptr<net::Conn>> c = listener_->Accept();
        if (!c.err.ok()) return;
        serve(*c.value);
      }
    });
  }
  // The close comes before the join because a thread still short of its clients leaves the loop
  // only when Accept returns an error. The join also waits for a running serve, so a callback
  // waiting on an event holds the destructor until that event is set or its wait runs out.
  ~Server() {
    (void)listener_->Close();
    thread_.Join();
  }
  const std::string& addr() const { return addr_; }

 private:
  std::unique_ptr<net::Listener> listener_;
  std::string addr_;
  sync::Thread thread_;
};

// Without reconnecting, a feed has one dial and one stream, so its first "end" or "error" is also
// its last word and a test can wait for it.
FeedOptions Once() {
  FeedOptions o;
  o.reconnect = false;
  o.backoff_seed = 1;
  return o;
}

// The ASSERT macros return void and cannot be used in a function with a result, so a failed start
// is only recorded here.
std::unique_ptr<FeedSet> StartSet(const FeedSetOptions& opts = {}) {
  Result<std::unique_ptr<FeedSet>> s = FeedSet::Start(opts);
  EXPECT_TRUE(s.err.ok()) << s.err.message();
  return std::move(s.value);
}

// What each feed said, as words ("connected", "A", "end", "error",
// "removed"; reads and blank lines left out), until `until` says the words
// are complete or 20 s pass.
using Words = std::map<uint64_t, std::vector<std::string>>;
// The condition is checked before each take, so nothing is consumed beyond the event that met it,
// and a later call goes on from there. Each call starts from an empty map: words returned earlier
// are not seen again. After a time-out the words are merely incomplete, and the caller's checks
// must notice.
Words Collect(FeedSet* set, const std::function<bool(const Words&)>& until) {
  Words words;
  const Clock::time_point deadline = Clock::now() + seconds(20);
  while (!until(words)) {
    FeedEvent e;
    if (!set->NextUntil(deadline, &e)) break;
    // The lookup creates the feed's entry even if the event adds no word, as a read does. A feed
    // may thus be present with an empty list, and a feed that is absent had no event at all.
    std::vector<std::string>& w = words[e.feed];
    switch (e.kind) {
      case FeedEvent::kConnected:
        w.push_back("connected");
        break;
      case FeedEvent::kMessage:
        w.push_back(e.message->AcList.empty() ? "-"
                                              : e.message->AcList[0].Icao);
        break;
      case FeedEvent::kPassedOver:
        if (e.fate != LineFate::kBlank) w.push_back("passed over");
        break;
      case FeedEvent::kEndOfStream:
        w.push_back("end");
        break;
      case FeedEvent::kError:
        w.push_back("error");
        break;
      case FeedEvent::kRemoved:
        w.push_back("removed");
        break;
      case FeedEvent::kRead:
        break;
      // A closed set has nothing more to give, and a break here would leave only the switch, not
      // the loop.
      case FeedEvent::kDone:
        return words;
    }
  }
  return words;
}

// Only the last word counts, so a reconnecting feed that has gone on to "connected" after an "end"
// is not ended. The empty check guards back(), since a feed may have an entry without words.
bool Ended(const std::vector<std::string>& w) {
  return !w.empty() &&
         (w.back() == "end" || w.back() == "error" || w.back() == "removed");
}

// Three decoding threads share four feeds, so lines of one feed may be decoded at the same time
// and must still come out in the order sent. Nothing is asked of the order between feeds.
TEST(FeedSetTest, EachFeedsEventsKeepTheirOrder) {
  constexpr int kFeeds = 4;
  constexpr int kLines = 300;
  std::vector<std::unique_ptr<Server>> servers;
  for (int f = 0; f < kFeeds; ++f) {
    servers.push_back(std::make_unique<Server>([f](net::Conn& c) {
      std::string all;
      for (int i = 0; i < kLines; ++i) {
        all += Line(std::to_string(f) + "-" + std::to_string(i));
        // This holds for i = 0, 50, 100, 150, 200 and 250, so each feed carries six blank lines
        // and six malformed ones. Its full list is 1 + 300 + 6 + 1 = 308 words.
        if (i % 50 == 0) all += "\n{nope\n";
      }
      (void)c.Write(all);
    }));
  }
  std::unique_ptr<FeedSet> set = StartSet({.decode_threads = 3});
  // Events carry the id the set gave out, so this maps it back to the server's index, which is the
  // prefix of that server's lines.
  std::map<uint64_t, int> which;
  for (int f = 0; f < kFeeds; ++f) {
    Result<uint64_t> id = set->Add(servers[f]->addr(), Once());
    ASSERT_TRUE(id.err.ok()) << id.err.message();
    which[id.value] = f;
  }
  const Words words = Collect(set.get(), [&](const Words& w) {
    int ended = 0;
    // Ended counts as 0 or 1. A feed not heard from has no entry, so the sum reaches kFeeds only
    // when all four have finished.
    for (const auto& [id, list] : w) ended += Ended(list);
    return ended == kFeeds;
  });
  ASSERT_EQ(words.size(), size_t{kFeeds});
  for (const auto& [id, got] : words) {
    SCOPED_TRACE("feed " + std::to_string(id));
    std::vector<std::string> want = {"connected"};
    for (int i = 0; i < kLines; ++i) {
      want.push_back(std::to_string(which[id]) + "-" + std::to_string(i));
      if (i % 50 == 0) want.push_back("passed over");  // the blank is not
    }
    want.push_back("end");
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(set->refused(), 0u);
}

TEST(FeedSetTest, FeedsComeAndGoWhileItRuns) {
  // A server that sends until its client goes.
  auto forever = [](net::Conn& c) {
    // A failed write, once the client has gone, is the only way out of this loop. The set must
    // therefore drop the connection before the server's destructor can finish its join.
    for (int i = 0; c.Write(Line("X" + std::to_string(i))).err.ok(); ++i) {
      std::this_thread::sleep_for(milliseconds(1));
    }
  };
  Server first(forever);
  std::unique_ptr<FeedSet> set = StartSet();
  Result<uint64_t> a = set->Add(first.addr(), Once());
  ASSERT_TRUE(a.err.ok());
  Words w = Collect(set.get(), [&](const Words& w) {
    // Five words are "connected" and X0 to X3. The server has no end of its own, so the wait is by
    // count.
    return w.count(a.value) != 0 && w.at(a.value).size() >= 5;
  });
  ASSERT_GE(w[a.value].size(), 5u);
  EXPECT_EQ(w[a.value][0], "connected");
  EXPECT_EQ(w[a.value][1], "X0");

  ASSERT_TRUE(set->Remove(a.value).ok());
  // The second removal comes before any further event is taken: the id is unknown from the moment
  // Remove succeeds, not from when kRemoved is received.
  const Error again = set->Remove(a.value);
  EXPECT_EQ(again.message(),
            "remove feed " + std::to_string(a.value) + ": no such feed");
  EXPECT_EQ(again.code(), std::errc::invalid_argument);
  // Messages queued before the removal may still come first, so only the last word is checked.
  w = Collect(set.get(), [&](const Words& w) {
    return w.count(a.value) != 0 && Ended(w.at(a.value));
  });
  EXPECT_EQ(w[a.value].back(), "removed");

  // One added afterwards is read as the first was; nothing more comes of
  // the one removed.
  Server second([](net::Conn& c) { (void)c.Write(Line("B1") + Line("B2")); });
  Result<uint64_t> b = set->Add(second.addr(), Once());
  ASSERT_TRUE(b.err.ok());
  EXPECT_NE(b.value, a.value);
  w = Collect(set.get(), [&](const Words& w) {
    return w.count(b.value) != 0 && Ended(w.at(b.value));
  });
  EXPECT_EQ(w[b.value],
            (std::vector<std::string>{"connected", "B1", "B2", "end"}));
  // Even a read would have made an entry, so this shows that no event of any kind followed the
  // removal.
  EXPECT_EQ(w.count(a.value), 0u);
}

// A listening socket whose backlog is full: a connect to it hangs (its
// SYN is dropped) until the dial's time-out, all on loopback.
class FullBacklog {
 public:
  // The address starts with port 0, and getsockname reads back the port chosen. Linux lets a queue
  // with backlog 0 hold one connection, so three connects that nobody accepts are more than enough
  // to fill it. They are non-blocking because the ones that find no room would otherwise hang the
  // constructor.
  FullBacklog() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&sa), len), 0);
    EXPECT_EQ(listen(listener_, 0), 0);
    EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len),
              0);
    addr_ = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    for (int i = 0; i < 3; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)connect(fd, reinterpret_cast<sockaddr*>(&sa), len);
      fillers_.push_back(fd);
    }
  }
  ~FullBacklog() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }
  const std::string& addr() const { return addr_; }

 private:
  int listener_ = -1;
  // These stay open as long as the object, since they are what keeps the queue full.
  std::vector<int> fillers_;
  std::string addr_;
};

TEST(FeedSetTest, AHungConnectDelaysNoOtherFeedNorTheClose) {
  FullBacklog hung;
  Server good([](net::Conn& c) { (void)c.Write(Line("G1") + Line("G2")); });
  std::unique_ptr<FeedSet> set = StartSet();
  FeedOptions slow = Once();
  // The time-out is far longer than the 20 s Collect may take, so no stuck feed can fail by itself
  // during the test, and only Close can end these dials.
  slow.dial.timeout = seconds(120);
  std::vector<uint64_t> stuck;
  for (int i = 0; i < 3; ++i) {
    Result<uint64_t> id = set->Add(hung.addr(), slow);
    ASSERT_TRUE(id.err.ok());
    stuck.push_back(id.value);
  }
  Result<uint64_t> g = set->Add(good.addr(), Once());
  ASSERT_TRUE(g.err.ok());
  const Words w = Collect(set.get(), [&](const Words& w) {
    return w.count(g.value) != 0 && Ended(w.at(g.value));
  });
  EXPECT_EQ(w.at(g.value),
            (std::vector<std::string>{"connected", "G1", "G2", "end"}));
  for (uint64_t id : stuck) EXPECT_EQ(w.count(id), 0u) << id;
  // Every dial still hangs: closing cancels them, within a bounded time.
  const Clock::time_point start = Clock::now();
  set->Close();
  EXPECT_LT(Clock::now() - start, seconds(5));
  // The cancelled dials leave no events behind: the first thing taken after the close is already
  // kDone.
  EXPECT_EQ(set->Next().kind, FeedEvent::kDone);
}

// The entries of a /proc/self directory: the process's threads ("task")
// or open descriptors ("fd").
size_t Entries(const char* dir) {
  std::error_code ec;
  size_t n = 0;
  for (std::filesystem::directory_iterator
           it(std::string("/proc/self/") + dir, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
}

// The process must be allowed more than 1200 open descriptors, since every hung connect holds a
// socket at the same time.
TEST(FeedSetTest, ThousandsOfHungConnectsTakeNoThreadAndEndAtOnce) {
  constexpr int kFeeds = 1200;
  FullBacklog hung;
  const size_t fds_before = Entries("fd");
  std::unique_ptr<FeedSet> set = StartSet({.decode_threads = 2});
  // Counted after the start, so the set's own threads are included and any growth later would come
  // from the dials.
  const size_t threads = Entries("task");
  FeedOptions slow = Once();
  slow.dial.timeout = seconds(120);
  std::vector<uint64_t> ids;
  for (int i = 0; i < kFeeds; ++i) {
    Result<uint64_t> id = set->Add(hung.addr(), slow);
    ASSERT_TRUE(id.err.ok()) << id.err.message();
    ids.push_back(id.value);
  }
  // Every feed's connect is under way once its socket is open.
  const Clock::time_point deadline = Clock::now() + seconds(20);
  // Add may return before the feed's socket exists, so the count is polled rather than read once.
  while (Entries("fd") < fds_before + kFeeds && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_GE(Entries("fd"), fds_before + kFeeds);
  EXPECT_LE(Entries("task"), threads);

  // Half are removed: each ends with kRemoved and nothing else.
  for (int i = 0; i < kFeeds / 2; ++i) ASSERT_TRUE(set->Remove(ids[i]).ok());
  // Any event makes an entry, so the wait ends when 600 different feeds have spoken. An event from
  // a feed that was not removed would take one of those places and fail the check of its words.
  const Words w = Collect(
      set.get(), [&](const Words& w) { return w.size() == kFeeds / 2; });
  ASSERT_EQ(w.size(), size_t{kFeeds / 2});
  for (const auto& [id, words] : w) {
    ASSERT_EQ(words, std::vector<std::string>{"removed"}) << "feed " << id;
  }
  // The others still hang: closing ends them at once, and every socket.
  const Clock::time_point start = Clock::now();
  set->Close();
  EXPECT_LT(Clock::now() - start, seconds(2));
  EXPECT_EQ(set->Next().kind, FeedEvent::kDone);
  EXPECT_LE(Entries("fd"), fds_before + 4);  // the set's own descriptors
}

TEST(FeedSetTest, DialsOnTheLoopFailAsDialDoes) {
  FullBacklog hung;
  Server good([](net::Conn& c) { (void)c.Write(Line("N1")); });
  const std::string port = good.addr().substr(good.addr().rfind(':') + 1);
  // Nobody listens on 127.0.0.2 (a loopback address), nor on the port of
  // a listener just closed.
  Result<std::unique_ptr<net::Listener>> gone = net::Listen("127.0.0.1:0");
  ASSERT_TRUE(gone.err.ok());
  const std::string closed_port = std::to_string(gone.value->Port());
  (void)gone.value->Close();
  // A lookup that hangs until the test ends; its thread may outlive the
  // set, so it owns what it waits on.
  auto never = std::make_shared<sync::StopEvent>();
  // Capturing the shared pointer by value keeps the event alive in each copy of the function. The
  // 30 s wait only has to outlast the 300 ms dial time-out.
  net::LookupFunc lookup = [never](const std::string& host) {
    Result<std::vector<std::string>> r;
    if (host == "second.test") r.value = {"127.0.0.2", "127.0.0.1"};
    if (host == "fail.test") r.err = Error::New("no such host");
    if (host == "hangs.test") (void)never->WaitFor(seconds(30));
    return r;
  };
  struct Case {
    std::string addr;
    std::string want;  // "N1" for the message, else the error
  };
  // The wording shows the stage that failed: a lookup error names the host without its port, a
  // connect error the full address.
  const std::vector<Case> cases = {
      {"second.test:" + port, "N1"},
      {"127.0.0.1:" + closed_port,
       "dial tcp 127.0.0.1:" + closed_port + ": connect: connection refused"},
      {"fail.test:" + port, "dial tcp: lookup fail.test: no such host"},
      {"hangs.test:80", "dial tcp: lookup hangs.test: i/o timeout"},
      {hung.addr(), "dial tcp " + hung.addr() + ": i/o timeout"},
      {"[::1%nosuchif]:80", "dial tcp: lookup ::1%nosuchif: no such host"},
  };
  std::unique_ptr<FeedSet> set = StartSet();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    FeedOptions opts = Once();
    // Two cases run into this limit and the cases go one after another, so it is kept short.
    opts.dial.timeout = milliseconds(300);
    opts.dial.lookup = lookup;
    Result<uint64_t> id = set->Add(c.addr, opts);
    ASSERT_TRUE(id.err.ok()) << id.err.message();
    std::string got;
    const Clock::time_point deadline = Clock::now() + seconds(20);
    for (;;) {
      FeedEvent e;
      ASSERT_TRUE(set->NextUntil(deadline, &e));
      // Each feed finishes before the next is added, so an event with another id would be a
      // leftover from an earlier case.
      ASSERT_EQ(e.feed, id.value);
      // The text survives the end-of-stream event, which sets nothing, while an error replaces it.
      // One string can thus be compared in both kinds of case.
      if (e.kind == FeedEvent::kMessage) got = e.message->AcList[0].Icao;
      if (e.kind == FeedEvent::kError) got = e.error.message();
      if (e.kind == FeedEvent::kError || e.kind == FeedEvent::kEndOfStream) {
        break;
      }
    }
    EXPECT_EQ(got, c.want);
  }
  // Lets the hung lookup return now instead of sleeping out its 30 s.
  never->Stop();
}

TEST(FeedSetTest, HungLookupsTakeTwoThreadsAndAreAbandonedAtClose) {
  // Owned by the lookups, whose threads outlive the set.
  struct Hang {
    sync::StopEvent release;
    std::atomic<int> calls{0};
  };
  auto hang = std::make_shared<Hang>();
  // The count goes up before the wait, so it tells how many lookups have begun, not how many have
  // finished.
  net::LookupFunc lookup = [hang](const std::string&) {
    ++hang->calls;
    (void)hang->release.WaitFor(seconds(30));
    return Result<std::vector<std::string>>{{"127.0.0.1"}, Error()};
  };
  std::unique_ptr<FeedSet> set = StartSet();
  const size_t threads = Entries("task");
  FeedOptions opts = Once();
  opts.dial.timeout = seconds(120);
  opts.dial.lookup = lookup;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(
        set->Add("name" + std::to_string(i) + ".test:80", opts).err.ok());
  }
  const Clock::time_point deadline = Clock::now() + seconds(20);
  while (hang->calls.load() < 2 && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  // The loop above stops at two calls, so this pause gives a third the chance to show itself. The
  // other 48 feeds must be waiting for a lookup thread.
  std::this_thread::sleep_for(milliseconds(50));  // no third comes
  EXPECT_EQ(hang->calls.load(), 2);
  EXPECT_LE(Entries("task"), threads + 2);
  const Clock::time_point start = Clock::now();
  set->Close();
  EXPECT_LT(Clock::now() - start, seconds(2));
  EXPECT_EQ(set->Next().kind, FeedEvent::kDone);
  // The set is destroyed while two lookups still wait, so they return after it is gone and must
  // work without it.
  set.reset();
  hang->release.Stop();  // the lookups end, the others never begin
}

// Each case leaves one limit tight and the other at its default, so each has to cause the refusals
// alone.
TEST(FeedSetTest, WhatDoesNotFitIsRefusedAndCounted) {
  constexpr int kLines = 400;
  struct Case {
    const char* name;
    FeedSetOptions opts;
  };
  const std::vector<Case> cases = {
      {"by count", {.queue_capacity = 4}},
      {"by held bytes", {.max_queued_bytes = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server([](net::Conn& conn) {
      std::string all;
      for (int i = 0; i < kLines; ++i) all += Line("R" + std::to_string(i));
      (void)conn.Write(all);
    });
    std::unique_ptr<FeedSet> set = StartSet(c.opts);
    ASSERT_TRUE(set->Add(server.addr(), Once()).err.ok());
    // Nothing is taken until all but what the queue holds has been refused
    // (however slow the machine): the set never waits for the receiver.
    constexpr uint64_t kAllButQueued = kLines - 4;
    const Clock::time_point deadline = Clock::now() + seconds(20);
    // With 400 lines and at most 4 held, at least 396 must be refused. Nothing is taken in this
    // loop, so the count can rise only if the set goes on reading with a full queue.
    while (set->refused() < kAllButQueued && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_GE(set->refused(), kAllButQueued);
    uint64_t refused = 0;
    int messages = 0;
    for (;;) {
      FeedEvent e;
      ASSERT_TRUE(set->NextUntil(deadline, &e));
      // Refusals are reported on events of whatever kind gets through. Added up to the end of the
      // stream they must match the set's own total, so none goes untold.
      refused += e.refused;
      if (e.kind == FeedEvent::kMessage) ++messages;
      if (e.kind == FeedEvent::kEndOfStream) break;
    }
    EXPECT_LT(messages, 5);
    EXPECT_EQ(refused, set->refused());
  }
}

// The resident memory of the process, from /proc/self/statm.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST(FeedSetTest, AFloodingFeedCostsNoOtherFeedAnEvent) {
  constexpr int kExactLines = 60;
  // The flood: batches of lines as fast as the set reads them, until told;
  // every byte written counted.
  sync::StopEvent stop_flood;
  std::atomic<uint64_t> flooded{0};
  // The batch is 2000 lines of 30 bytes, 60000 in all. The zero wait only asks whether to stop. A
  // batch is added to the count before the connection can close, so the count is final by the time
  // the set reports the end of the stream.
  Server flood([&](net::Conn& c) {
    std::string batch;
    while (batch.size() < 60000) batch += Line("FLOOD");
    while (!stop_flood.WaitFor(std::chrono::nanoseconds(0)) &&
           c.Write(batch).err.ok()) {
      flooded += batch.size();
    }
  });
  // The exact feed: a line at a time while it floods, far below its share
  // of the queue.
  Server exact([](net::Conn& c) {
    for (int i = 0; i < kExactLines; ++i) {
      if (!c.Write(Line("E" + std::to_string(i))).err.ok()) return;
      std::this_thread::sleep_for(milliseconds(1));
    }
  });
  std::unique_ptr<FeedSet> set = StartSet({.queue_capacity = 64});
  // Taken before the flood begins, so the later difference shows what the flood left behind. It is
  // compared only in builds without sanitizers, whose own bookkeeping takes up memory.
  const size_t memory_before = ResidentBytes();
  Result<uint64_t> f = set->Add(flood.addr(), Once());
  ASSERT_TRUE(f.err.ok());
  const Clock::time_point deadline = Clock::now() + seconds(20);
  // The queue fills with the flood before the exact feed comes.
  while (set->refused() == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  Result<uint64_t> e = set->Add(exact.addr(), Once());
  ASSERT_TRUE(e.err.ok());
  std::map<uint64_t, uint64_t> bytes;
  std::map<uint64_t, uint64_t> refused;
  std::vector<std::string> words;
  bool flood_ended = false;
  // A receiver slower than the flood, till both feeds end.
  while (!flood_ended) {
    FeedEvent ev;
    // One deadline covers the whole exchange, and the number of words is printed to show how far
    // the exact feed had come.
    ASSERT_TRUE(set->NextUntil(deadline, &ev)) << words.size();
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    bytes[ev.feed] += ev.bytes;
    refused[ev.feed] += ev.refused;
    if (ev.feed == f.value) {
      // The loop ends only here. The exact feed's end stops the flood's writer, its connection
      // closes, and the flood's own end then arrives behind whatever was still queued.
      flood_ended = ev.kind == FeedEvent::kEndOfStream;
      ASSERT_NE(ev.kind, FeedEvent::kError) << ev.error.message();
      continue;
    }
    if (ev.kind == FeedEvent::kConnected) words.push_back("connected");
    if (ev.kind == FeedEvent::kMessage) {
      words.push_back(ev.message->AcList[0].Icao);
    }
    if (ev.kind == FeedEvent::kEndOfStream) {
      words.push_back("end");
      stop_flood.Stop();
    }
  }
  std::vector<std::string> want = {"connected"};
  std::string sent;
  for (int i = 0; i < kExactLines; ++i) {
    want.push_back("E" + std::to_string(i));
    sent += Line("E" + std::to_string(i));
  }
  want.push_back("end");
  EXPECT_EQ(words, want);
  // Bytes are summed over all events of a feed, so equality with the text sent shows that no read
  // was lost or counted twice.
  EXPECT_EQ(bytes[e.value], sent.size());
  EXPECT_EQ(refused[e.value], 0u);
  // The flood lost messages, not bytes: every read is counted.
  EXPECT_GT(refused[f.value], 0u);
  EXPECT_EQ(refused[f.value], set->refused());
  EXPECT_EQ(bytes[f.value], flooded.load());
  // What was dropped was freed: the queue holds 64 events at most.
#ifndef FP_SANITIZED
  EXPECT_LT(ResidentBytes(), memory_before + (size_t{64} << 20));
#else
  (void)memory_before;
#endif
}

// No event is taken while feeds are added and removed, so their final events pile up. The set has
// to limit that by refusing new feeds, since dropping a kRemoved would leave a removal unreported.
TEST(FeedSetTest, FeedsAddedAndRemovedUntoldAreBounded) {
  // Nobody listens on the port of a listener just closed: every dial
  // fails, a kError each, then kRemoved.
  Result<std::unique_ptr<net::Listener>> gone = net::Listen("127.0.0.1:0");
  ASSERT_TRUE(gone.err.ok());
  const std::string addr = "127.0.0.1:" + std::to_string(gone.value->Port());
  (void)gone.value->Close();
  constexpr size_t kCapacity = 32;
  std::unique_ptr<FeedSet> set = StartSet({.queue_capacity = kCapacity});
  size_t added = 0;
  Error refused;
  // The upper bound only keeps a set that never refuses from looping forever. The expected stop is
  // the 33rd Add, after 32 feeds were added and removed.
  for (int i = 0; i < 100000 && refused.ok(); ++i) {
    Result<uint64_t> id = set->Add(addr, Once());
    refused = id.err;
    if (!id.err.ok()) break;
    ++added;
    ASSERT_TRUE(set->Remove(id.value).ok());
  }
  EXPECT_EQ(added, kCapacity);
  EXPECT_EQ(refused.message(),
            "add feed: 32 removed feeds' events wait to be taken");
  EXPECT_EQ(refused.code(), std::errc::no_buffer_space);
  // Each feed ends with kRemoved; once those are taken a feed may be added
  // again.
  const Words w = Collect(set.get(), [&](const Words& w) {
    size_t ended = 0;
    for (const auto& [id, list] : w)
      ended += !list.empty() && list.back() == "removed";
    return ended == kCapacity;
  });
  EXPECT_EQ(w.size(), kCapacity);
  for (const auto& [id, list] : w) {
    SCOPED_TRACE("feed " + std::to_string(id));
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), "removed");
    EXPECT_LE(list.size(), 2u);  // its dial's error, if it came first
  }
  EXPECT_TRUE(set->Add(addr, Once()).err.ok());
}

TEST(FeedSetTest, ALineOverTheCapIsPassedOverBeforeItsNewlineComes) {
  const std::string flood(size_t{3} << 19, 'x');  // 1.5 MiB, no newline
  sync::StopEvent done;
  Server server([&](net::Conn& c) {
    (void)c.Write(Line("A") + flood);
    (void)done.WaitFor(seconds(20));  // the line never ends
  });
  std::unique_ptr<FeedSet> set = StartSet();
  FeedOptions opts = Once();
  // The cap is 1 MiB, or 1,048,576 bytes, and the unfinished line is 1,572,864 bytes. It crosses
  // the cap while a third of it is still to be read.
  opts.parser.max_line_bytes = size_t{1} << 20;
  Result<uint64_t> id = set->Add(server.addr(), opts);
  ASSERT_TRUE(id.err.ok());
  std::vector<std::string> got;
  uint64_t bytes = 0;
  const Clock::time_point deadline = Clock::now() + seconds(20);
  // Both conditions are needed: the line is given up at the cap, but reads of the rest may still
  // follow and must be counted too. The total is 26 + 1,572,864 = 1,572,890 bytes.
  while (got.size() < 3 || bytes < Line("A").size() + flood.size()) {
    FeedEvent e;
    ASSERT_TRUE(set->NextUntil(deadline, &e)) << got.size() << " " << bytes;
    if (e.kind == FeedEvent::kRead) bytes += e.bytes;
    if (e.kind == FeedEvent::kConnected) got.push_back("connected");
    if (e.kind == FeedEvent::kMessage) {
      got.push_back(e.message->AcList[0].Icao);
      EXPECT_GT(e.decode_time.count(), 0);
    }
    if (e.kind == FeedEvent::kPassedOver) {
      EXPECT_EQ(e.fate, LineFate::kOversized);
      // Lines are counted from 1, and "A" was the first.
      EXPECT_EQ(e.line, 2u);
      got.push_back("oversized");
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"connected", "A", "oversized"}));
  EXPECT_EQ(bytes, Line("A").size() + flood.size());
  // Releases the server's callback, or the join in its destructor would wait out the rest of the
  // 20 s.
  done.Stop();
}

// A time-out of 0 makes this a probe that does not wait. An error or hang-up on the descriptor
// also counts, since only poll's result is looked at.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST(FeedSetTest, ItsDescriptorIsReadableWhileEventsWait) {
  Server server([](net::Conn& c) { (void)c.Write(Line("A")); });
  std::unique_ptr<FeedSet> set = StartSet();
  EXPECT_FALSE(Readable(set->fd()));
  ASSERT_TRUE(set->Add(server.addr(), Once()).err.ok());
  pollfd p{set->fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1);
  std::vector<FeedEvent::Kind> kinds;
  while (Readable(set->fd())) {
    FeedEvent e;
    // The deadline has already come, so this succeeds only if a readable descriptor means an event
    // can be taken without waiting.
    ASSERT_TRUE(set->NextUntil(Clock::now(), &e));
    kinds.push_back(e.kind);
    if (e.kind == FeedEvent::kEndOfStream) break;
    // The queue may run empty before the stream ends. Waiting here for the next event keeps the
    // loop condition from ending the test early.
    if (!Readable(set->fd())) {
      ASSERT_EQ(poll(&p, 1, 20000), 1);
    }
  }
  EXPECT_EQ(kinds.front(), FeedEvent::kConnected);
  EXPECT_EQ(kinds.back(), FeedEvent::kEndOfStream);
  EXPECT_FALSE(Readable(set->fd()));
  // Once closed it stays readable, and says so.
  set->Close();
  EXPECT_TRUE(Readable(set->fd()));
  EXPECT_EQ(set->Next().kind, FeedEvent::kDone);
  EXPECT_TRUE(Readable(set->fd()));
}

TEST(FeedSetTest, AMessageGivenBackIsDecodedIntoAgain) {
  sync::StopEvent next;
  Server server([&](net::Conn& c) {
    (void)c.Write(Line("A") + Line("A2"));
    (void)next.WaitFor(seconds(20));
    (void)c.Write(Line("B") + Line("C"));
  });
  std::unique_ptr<FeedSet> set = StartSet({.decode_threads = 1});
  ASSERT_TRUE(set->Add(server.addr(), Once()).err.ok());
  const Clock::time_point deadline = Clock::now() + seconds(20);
  // Passes over events of other kinds and returns null when the deadline comes first.
  auto message = [&] {
    FeedEvent e;
    while (set->NextUntil(deadline, &e)) {
      if (e.kind == FeedEvent::kMessage) return std::move(e.message);
    }
    return std::unique_ptr<VRSMessage>();
  };
  std::unique_ptr<VRSMessage> a = message();
  ASSERT_NE(a, nullptr);
  // The returned message is destroyed at once and not given back, so `a` is the only one the set
  // can reuse. Taking it also shows that both early lines are decoded before the next are
  // released.
  ASSERT_NE(message(), nullptr);  // A2
  // Kept to compare addresses only, as the message itself goes back to the set on the next line.
  VRSMessage* const given = a.get();
  set->Recycle(std::move(a));
  next.Stop();
  // The decoding may have taken a fresh message to find nothing at hand
  // just as `a` came back; then that one is on top and `a` comes next.
  std::unique_ptr<VRSMessage> b = message();
  std::unique_ptr<VRSMessage> c = message();
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(b.get() == given || c.get() == given);
  VRSMessage* const reused = b.get() == given ? b.get() : c.get();
  // One entry, and the new line's, shows that decoding replaced the old content instead of adding
  // to it.
  EXPECT_EQ(reused->AcList.size(), 1u);
  EXPECT_EQ(reused->AcList[0].Icao, b.get() == given ? "B" : "C");
}

TEST(FeedSetTest, AMessageGivenBackForItsFeedIsThatFeedsNextOne) {
  // Two feeds, each a line, then another once told; one message given
  // back for its feed, which the other feed's next line does not take.
  sync::StopEvent go_a, go_z;
  Server a_server([&](net::Conn& c) {
    (void)c.Write(Line("A"));
    (void)go_a.WaitFor(seconds(20));
    (void)c.Write(Line("A2"));
  });
  Server z_server([&](net::Conn& c) {
    (void)c.Write(Line("Z"));
    (void)go_z.WaitFor(seconds(20));
    (void)c.Write(Line("Z2"));
  });
  std::unique_ptr<FeedSet> set = StartSet({.decode_threads = 1});
  const Result<uint64_t> a = set->Add(a_server.addr(), Once());
  const Result<uint64_t> z = set->Add(z_server.addr(), Once());
  ASSERT_TRUE(a.err.ok() && z.err.ok());
  const Clock::time_point deadline = Clock::now() + seconds(20);
  std::map<uint64_t, std::vector<std::unique_ptr<VRSMessage>>> got;
  // The n-th message of feed (from 1), whichever feed's came first.
  const auto nth_of = [&](uint64_t feed, size_t n) -> VRSMessage* {
    FeedEvent e;
    while (got[feed].size() < n && set->NextUntil(deadline, &e)) {
      if (e.kind == FeedEvent::kMessage) {
        got[e.feed].push_back(std::move(e.message));
      }
    }
    return got[feed].size() >= n ? got[feed][n - 1].get() : nullptr;
  };
  ASSERT_NE(nth_of(a.value, 1), nullptr);
  ASSERT_NE(nth_of(z.value, 1), nullptr);
  VRSMessage* const given = got[a.value].back().get();
  // The moved-from pointer stays in the vector as null, so the feed still counts one message and
  // A2 is its second.
  set->Recycle(a.value, std::move(got[a.value].back()));
  // Z2 must be decoded while the message given back lies waiting. Were A2 released first, it would
  // take that message and the check on z2 would show nothing.
  go_z.Stop();
  VRSMessage* const z2 = nth_of(z.value, 2);
  ASSERT_NE(z2, nullptr);
  EXPECT_NE(z2, given);
  go_a.Stop();
  VRSMessage* const a2 = nth_of(a.value, 2);
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(a2, given);
  EXPECT_EQ(a2->AcList[0].Icao, "A2");
  // For a feed the set does not hold: taken as for any feed, not kept.
  set->Recycle(99, std::make_unique<VRSMessage>());
  set->Recycle(a.value, nullptr);
}

TEST(FeedSetTest, ReconnectsWithBackoffAfterTheStreamEnds) {
  // Two clients, because each reconnect is a new connection to the same listener.
  Server server([](net::Conn& c) { (void)c.Write(Line("C")); }, 2);
  std::unique_ptr<FeedSet> set = StartSet();
  FeedOptions opts;
  opts.backoff_min = milliseconds(10);
  opts.backoff_max = milliseconds(20);
  opts.backoff_seed = 1;
  Result<uint64_t> id = set->Add(server.addr(), opts);
  ASSERT_TRUE(id.err.ok());
  const Words w = Collect(set.get(), [&](const Words& w) {
    // Six words are two full rounds. Collect stops at the sixth, which matters because the kernel
    // may complete a third connect that the server never accepts, and its "connected" would
    // otherwise join the list.
    return w.count(id.value) != 0 && w.at(id.value).size() >= 6;
  });
  EXPECT_EQ(w.at(id.value),
            (std::vector<std::string>{"connected", "C", "end", "connected", "C",
                                      "end"}));
}

}  // namespace
}  // namespace feedprobe::vrs

// Runs the built feed-watch against HTTP clients that misbehave while it
// watches a feed: requests sent a line at a time, oversized headers, more
// idle or drip-fed connections than it takes. The feed keeps flowing,
// /metrics keeps answering within its deadline (past the connection cap,
// newcomers take the slots of those idle longest), and memory stays where
// it was.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/feed-watch/watch_testing.h"

namespace feed_watch {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Eventually;
using testing::HttpGet;
using testing::HttpReply;
using testing::HttpRequest;
using testing::Metric;
using testing::Served;
using testing::StartSim;
using testing::StartWatch;
using Clock = std::chrono::steady_clock;

constexpr int kConns = 8;

// A raw client connection to the watcher.
class Client {
 public:
  // rcvbuf: the receive buffer's size, 0 for the system's.
  explicit Client(int port, int rcvbuf = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  // False once the server has gone away.
  bool Send(std::string_view data) {
    return send(fd_, data.data(), data.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(data.size());
  }
  // Whether the server closed the connection (after anything it sent)
  // within timeout.
  bool ClosedWithin(milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 ||
          poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return false;
      }
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      received_.append(buf, static_cast<size_t>(n));
    }
  }
  const std::string& received() const { return received_; }
  // Whether the server has closed the connection, without waiting.
  bool Closed() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char buf[4096];
    return recv(fd_, buf, sizeof buf, MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

class HostileHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = StartSim({"-interval", "10ms", "-aircraft", "10"});
    ASSERT_TRUE(sim_->ok());
    watch_ = StartWatch(
        {"-feed", "sim=127.0.0.1:" + std::to_string(sim_->port()),
         "-http-timeout", "1s", "-http-conns", std::to_string(kConns)});
    ASSERT_TRUE(watch_->ok()) << watch_->proc().err();
    ASSERT_TRUE(Eventually([&] { return Messages() > 0; }, seconds(10)));
  }
  void TearDown() override {
    if (watch_ != nullptr && watch_->ok()) {
      EXPECT_EQ(watch_->Stop(), 0);
    }
  }

  double Messages() {
    return Metric(watch_->port(), "feed_messages_total{feed=\"sim\"}");
  }
  // /metrics answers at once and the feed has moved on since `before`.
  void ExpectServedAndFlowing(double before) {
    const Clock::time_point start = Clock::now();
    (void)Messages();
    EXPECT_LT(Clock::now() - start, milliseconds(500));
    // A test may take less than a document's interval: the feed has moved
    // on, or does so soon.
    EXPECT_TRUE(Eventually([&] { return Messages() > before; }, seconds(5)));
  }
  size_t PeakRss() {
    feedprobe::Result<size_t> rss = watch_->proc().PeakRss();
    EXPECT_TRUE(rss.err.ok());
    return rss.value;
  }

  std::unique_ptr<Served> sim_;
  std::unique_ptr<Served> watch_;
};

TEST_F(HostileHttpTest, SlowlorisHoldsSlotsNotTheServer) {
  const int port = watch_->port();
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < kConns - 2; ++i) {
    slow.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->Send("GET /metrics HTTP/1.1\r\nHost: x\r\n"));
  }
  // A header line every 300 ms keeps each of them within the idle time-out.
  double before = Messages();
  for (int round = 0; round < 6; ++round) {
    for (auto& c : slow) c->Send("X-Slow: " + std::to_string(round) + "\r\n");
    std::this_thread::sleep_for(milliseconds(300));
    ExpectServedAndFlowing(before);
    before = Messages();
  }
  // Once they fall silent, the time-out ends them.
  for (auto& c : slow) EXPECT_TRUE(c->ClosedWithin(seconds(5)));
}

// Eight times as many clients as slots, each sending its request a byte at
// a time and connecting again whenever it is closed: every scrape is still
// answered within the request deadline (-http-timeout) and a second.
TEST_F(HostileHttpTest, DripFeedersCannotHoldOffAScrape) {
  const int port = watch_->port();
  constexpr int kDrippers = 64;
  std::vector<std::unique_ptr<Client>> drip(kDrippers);
  std::atomic<bool> done{false};
  std::atomic<int> reconnects{0};
  std::thread dripper([&] {
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    std::vector<size_t> sent(kDrippers);
    while (!done.load()) {
      for (int i = 0; i < kDrippers; ++i) {
        if (drip[i] == nullptr || drip[i]->Closed()) {
          if (drip[i] != nullptr) ++reconnects;
          drip[i] = std::make_unique<Client>(port);
          sent[i] = 0;
        }
        const size_t k = sent[i]++;
        drip[i]->Send(k < request.size() ? request.substr(k, 1) : "a");
      }
      std::this_thread::sleep_for(milliseconds(200));
    }
  });
  std::this_thread::sleep_for(milliseconds(500));
  const Clock::time_point end = Clock::now() + seconds(6);
  int scrapes = 0;
  while (Clock::now() < end) {
    const Clock::time_point start = Clock::now();
    const HttpReply r = HttpGet(port, "/metrics", seconds(10));
    EXPECT_EQ(r.status, 200) << "scrape " << scrapes;
    // -http-timeout 1s, plus a second.
    EXPECT_LT(Clock::now() - start, seconds(2)) << "scrape " << scrapes;
    ++scrapes;
    std::this_thread::sleep_for(milliseconds(100));
  }
  done = true;
  dripper.join();
  EXPECT_GT(scrapes, 10);
  // They were closed (for the deadline or for a newcomer) and came back.
  EXPECT_GT(reconnects.load(), kDrippers);
}

TEST_F(HostileHttpTest, OversizedHeadersAreRefusedWithBoundedMemory) {
  const int port = watch_->port();
  const size_t rss_before = PeakRss();
  const double before = Messages();
  // One huge header line, then a great many small ones: 4 MB each.
  const std::string huge = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " +
                           std::string(4 << 20, 'a') + "\r\n\r\n";
  std::string many = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
  while (many.size() < (4u << 20))
    many += "X-Many: aaaaaaaaaaaaaaaaaaaaaaaa\r\n";
  many += "\r\n";
  for (const std::string* request :
       {&huge, const_cast<const std::string*>(&many)}) {
    for (int i = 0; i < 4; ++i) {
      const HttpReply r = HttpRequest(port, *request, seconds(5));
      // Refused with 431, or cut off before the reply was read.
      EXPECT_TRUE(r.status == 431 || r.status == 0) << r.status << r.head;
    }
  }
  ExpectServedAndFlowing(before);
  EXPECT_LT(PeakRss(), rss_before + (8 << 20));
}

TEST_F(HostileHttpTest, IdleConnectionsHoldSlotsOnlyUntilTheTimeOut) {
  const int port = watch_->port();
  const size_t rss_before = PeakRss();
  double before = Messages();
  // Room is left for one more: /metrics is answered while they idle.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < kConns - 1; ++i) {
    idle.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  std::this_thread::sleep_for(milliseconds(100));
  ExpectServedAndFlowing(before);
  before = Messages();
  // Past the cap each newcomer takes the slot of the one idle longest, so
  // a scrape behind them is answered within the deadline and a second.
  std::vector<std::unique_ptr<Client>> over;
  for (int i = 0; i < 2 * kConns; ++i) {
    over.push_back(std::make_unique<Client>(port));
  }
  const Clock::time_point asked = Clock::now();
  const HttpReply late = HttpGet(port, "/metrics", seconds(10));
  EXPECT_EQ(late.status, 200);
  EXPECT_LT(Clock::now() - asked, seconds(2));
  EXPECT_LT(PeakRss(), rss_before + (8 << 20));
  for (auto& c : idle) EXPECT_TRUE(c->ClosedWithin(seconds(5)));
  for (auto& c : over) EXPECT_TRUE(c->ClosedWithin(seconds(5)));
  // The feed went on all the while (a document every 10 ms).
  ExpectServedAndFlowing(before + 50);
}

// Requests RFC 9112 calls malformed, and paths that only look like one the
// watcher serves; and kept connections.
TEST(HttpRulesTest, MalformedRequestsAndKeptConnections) {
  std::unique_ptr<Served> watch = StartWatch({"-feed", "127.0.0.1:1"});
  ASSERT_TRUE(watch->ok()) << watch->proc().err();
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
       "Content-Length: 1\r\nConnection: close\r\n\r\n",
       400},
      {"GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"
       "Content-Length: 0\r\nConnection: close\r\n\r\n",
       503},
      {"GET /metrics%00x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       404},
      {"GET /metrics%00 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
      {"GET /healt%68z HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(HttpRequest(watch->port(), c.request, seconds(5)).status,
              c.status);
  }
  // Two requests on one connection, both answered, the first without
  // "Connection: close".
  Client kept(watch->port());
  ASSERT_TRUE(
      kept.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
                "GET /healthz HTTP/1.1\r\nHost: x\r\n"
                "Connection: close\r\n\r\n"));
  EXPECT_TRUE(kept.ClosedWithin(seconds(5)));
  const std::string& got = kept.received();
  const size_t second = got.find("HTTP/1.1 503", 1);
  ASSERT_NE(second, std::string::npos) << got;
  EXPECT_EQ(got.substr(0, second).find("Connection: close"), std::string::npos)
      << got;
  EXPECT_EQ(watch->Stop(), 0);
}

// 40 clients ask for a page of some 6 MB and never read: they share one
// rendered page, and /healthz is answered within -http-timeout and a
// second however many of them hold their connections.
TEST(HttpPageTest, ClientsThatNeverReadALargePageLeaveHealthzAnswered) {
  const std::string path = ::testing::TempDir() + "http_hostile_" +
                           std::to_string(getpid()) + ".feeds";
  {
    std::ofstream feeds(path);
    for (int i = 0; i < 3000; ++i) {
      feeds << "feed-with-a-longish-name-" << i << "=127.0.0.1:1\n";
    }
  }
  std::unique_ptr<Served> watch =
      StartWatch({"-feeds", path, "-backoff-min", "1h", "-backoff-max", "1h",
                  "-http-timeout", "3s", "-http-conns", "16"});
  std::remove(path.c_str());
  ASSERT_TRUE(watch->ok()) << watch->proc().err();
  const int port = watch->port();
  const size_t page = HttpGet(port, "/metrics", seconds(10)).body.size();
  ASSERT_GT(page, size_t{5} << 20);
  const double rss_before = Metric(port, "process_resident_memory_bytes");

  std::vector<std::unique_ptr<Client>> stuck;
  for (int i = 0; i < 40; ++i) {
    stuck.push_back(std::make_unique<Client>(port, 4096));
    ASSERT_TRUE(stuck.back()->connected());
    ASSERT_TRUE(stuck.back()->Send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  std::this_thread::sleep_for(milliseconds(300));
  for (int i = 0; i < 10; ++i) {
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(HttpGet(port, "/healthz", seconds(10)).status, 503) << i;
    EXPECT_LT(Clock::now() - start, seconds(4)) << i;
  }
  // Far less than a page for each of them.
  EXPECT_LT(Metric(port, "process_resident_memory_bytes"),
            rss_before + 10.0 * static_cast<double>(page));
  // Past -http-timeout (3s) each is cut off, mid-answer: what it reads
  // then is what the socket buffers held.
  std::this_thread::sleep_for(seconds(4));
  for (auto& c : stuck) {
    EXPECT_TRUE(c->ClosedWithin(seconds(8)));
    EXPECT_LT(c->received().size(), page);
  }
  EXPECT_EQ(watch->Stop(), 0);
}

}  // namespace
}  // namespace feed_watch

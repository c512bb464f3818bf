/*
 * Tests a TCP connection over loopback with both ends in one process. The fixture dials a listener
 * on a port the system picks, and keeps the dialled end as client_ and the accepted one as
 * server_. The tests move data, half-close an end, or close the client while another thread reads
 * from it, and check the bytes, the end of stream and the errors.
 */
#include "feedprobe/net/conn.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feedprobe/net/dial.h"
#include "support/net/listen.h"
#include "support/testing/thread.h"

namespace feedprobe::net {
namespace {

using ::testing::HasSubstr;

// Both ends of one loopback connection.
class ConnTest : public ::testing::Test {
 protected:
  void SetUp() override { Connect(&client_, &server_); }

  static void Connect(std::unique_ptr<Conn>* client,
                      std::unique_ptr<Conn>* server) {
    Result<std::unique_ptr<Listener>> l = Listen("127.0.0.1:0");
    // A fatal failure here returns from Connect only, but as it happens during SetUp() the test
    // body is not run.
    ASSERT_TRUE(l.err.ok()) << l.err.message();
    // The kernel completes the handshake for a listening socket by itself, so one thread can dial
    // first and accept afterwards.
    Result<std::unique_ptr<Conn>> c =
        Dial("127.0.0.1:" + std::to_string(l.value->Port()));
    ASSERT_TRUE(c.err.ok()) << c.err.message();
    Result<std::unique_ptr<Conn>> s = l.value->Accept();
    ASSERT_TRUE(s.err.ok()) << s.err.message();
    *client = std::move(c.value);
    *server = std::move(s.value);
  }

  std::string ClosedText() const {
    return "read tcp " + client_->LocalAddr() + "->" + client_->RemoteAddr() +
           ": use of closed network connection";
  }

  // Reads on another thread while this one closes the client.
  Result<size_t> ReadWhileClosing() {
    std::atomic<bool> reading{false};
    Result<size_t> r;
    feedprobe::sync::Thread reader = feedprobe::testing::StartThread([&] {
      char buf[16];
      // Set before the call, so it tells only that the thread is about to read; hence the sleep in
      // the closing thread.
      reading.store(true);
      r = client_->Read(buf);
    });
    while (!reading.load()) std::this_thread::yield();
    // Give the reader time to block in the kernel; either way it must fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(client_->Close().ok());
    // The reader writes r, so r may be looked at only after this join.
    reader.Join();
    return r;
  }

  std::unique_ptr<Conn> client_;
  std::unique_ptr<Conn> server_;
};

TEST_F(ConnTest, EndsAgreeOnAddresses) {
  EXPECT_EQ(client_->LocalAddr(), server_->RemoteAddr());
  EXPECT_EQ(client_->RemoteAddr(), server_->LocalAddr());
}

// Far more than a socket buffer, so Write must go on after partial sends.
TEST_F(ConnTest, LargeWriteArrivesWhole) {
  std::string data(4 << 20, '\0');
  // A period of 251 does not divide block sizes that are powers of two, so a lost or repeated
  // block would shift the pattern and show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  // Needs a thread of its own: once the socket buffers are full, Write blocks until the other end
  // reads.
  feedprobe::sync::Thread writer = feedprobe::testing::StartThread([&] {
    Result<size_t> w = server_->Write(data);
    EXPECT_TRUE(w.err.ok()) << w.err.message();
    EXPECT_EQ(w.value, data.size());
    // Ends the stream; without it the read loop below would wait for ever.
    EXPECT_TRUE(server_->CloseWrite().ok());
  });
  std::string got;
  char buf[65536];
  Error end;
  for (;;) {
    Result<size_t> r = client_->Read(buf);
    if (!r.err.ok()) {
      end = r.err;
      break;
    }
    ASSERT_GT(r.value, 0u);
    got.append(buf, r.value);
  }
  writer.Join();
  EXPECT_TRUE(end.IsEndOfStream()) << end.message();
  // EXPECT_EQ would print both 4 MiB strings on a mismatch.
  EXPECT_TRUE(got == data) << "got " << got.size() << " bytes";
}

TEST_F(ConnTest, CloseWriteEndsPeerStreamButKeepsReading) {
  ASSERT_TRUE(client_->CloseWrite().ok());
  char buf[16];
  EXPECT_TRUE(server_->Read(buf).err.IsEndOfStream());
  ASSERT_TRUE(server_->Write(std::string_view("late")).err.ok());
  Result<size_t> r = client_->Read(buf);
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(std::string(buf, r.value), "late");
}

TEST_F(ConnTest, TryReadTakesWhatIsThereAndNeverWaits) {
  char buf[16];
  Result<size_t> r = client_->TryRead(buf);
  EXPECT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(r.value, 0u) << "nothing sent yet";
  ASSERT_TRUE(server_->Write(std::string_view("abc")).err.ok());
  // Loopback delivers at once, but give it time on a loaded machine.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    r = client_->TryRead(buf);
  } while (r.err.ok() && r.value == 0 &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  EXPECT_EQ(std::string(buf, r.value), "abc");
  ASSERT_TRUE(server_->CloseWrite().ok());
  // Zero bytes without an error means that the end has not arrived yet, so the loop tries again
  // until an error or the deadline.
  do {
    r = client_->TryRead(buf);
  } while (r.err.ok() && std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(r.err.IsEndOfStream()) << r.err.message();
  ASSERT_TRUE(client_->Close().ok());
  // ErrClosed() comes wrapped in the operation and addresses, so Is() is needed to find it.
  EXPECT_TRUE(client_->TryRead(buf).err.Is(ErrClosed()));
}

TEST_F(ConnTest, CloseWakesBlockedRead) {
  Result<size_t> r = ReadWhileClosing();
  EXPECT_EQ(r.value, 0u);
  EXPECT_TRUE(r.err.Is(ErrClosed())) << r.err.message();
  EXPECT_FALSE(r.err.IsEndOfStream());
}

TEST_F(ConnTest, ResetOnCloseStillWakesOwnBlockedRead) {
  ASSERT_TRUE(client_->SetResetOnClose().ok());
  Result<size_t> r = ReadWhileClosing();
  EXPECT_TRUE(r.err.Is(ErrClosed())) << r.err.message();
  char buf[16];
  // The client's close sends a RST, which the peer must see as a failure and not as an orderly end
  // of stream.
  Result<size_t> peer = server_->Read(buf);
  EXPECT_THAT(std::string(peer.err.message()),
              HasSubstr("connection reset by peer"));
}

}  // namespace
}  // namespace feedprobe::net

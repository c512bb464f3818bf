// TestServer: a scripted TCP server on a loopback address for integration
// tests. The test accepts, sends, closes or resets in the order it needs, on
// one thread at a time: it may hand the sending to a thread of its own while
// it collects the client's output, and take it back after joining it.
#ifndef FEEDPROBE_SUPPORT_TESTING_SERVER_H_
#define FEEDPROBE_SUPPORT_TESTING_SERVER_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace feedprobe::testing {

class TestServer {
 public:
  // Listens on ip ("127.0.0.1" or "::1") with a free port; nullptr when the
  // address is not available on this machine. backlog 0 with one client
  // parked in the queue makes later connection attempts go unanswered.
  static std::unique_ptr<TestServer> Start(const char* ip = "127.0.0.1",
                                           int backlog = 16);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }

  // Waits for one client; false on time-out. Each send to it goes out at
  // once (no Nagle delay), so separate sends reach it as separate segments.
  bool Accept(std::chrono::milliseconds timeout);
  // Sends all of data to the accepted client (ignoring failures).
  void Send(std::string_view data);
  // Sends data until all of it is sent, the client is gone, or no byte could
  // be sent for `stall` (the client stopped reading and the socket buffers
  // are full). Returns the number of bytes sent.
  size_t SendFor(std::string_view data, std::chrono::milliseconds stall);
  // Waits until every byte sent has been acknowledged by the client's side,
  // so that a reset cannot discard it; false on time-out.
  bool WaitDelivered(std::chrono::milliseconds timeout);
  // What the client sends within the timeout (less if it closes first).
  std::string Receive(std::chrono::milliseconds timeout);
  // Ends the client connection in order (FIN).
  void Close();
  // Ends the client connection with a reset (RST).
  void Reset();
  // From now on drops every segment that comes from the client, before TCP
  // sees it, as a server whose host has gone away does: no reset, no answer
  // to keep-alive probes, no acknowledgement. False if that cannot be set.
  bool Vanish();
  // Fills a backlog-0 listen queue with one connection of our own, so that
  // further connection attempts go unanswered (their SYNs are dropped).
  bool FillBacklog();
  // Stops listening (the port then refuses).
  void StopListening();

 private:
  TestServer() = default;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  int parked_fd_ = -1;
  int port_ = 0;
};

}  // namespace feedprobe::testing

#endif  // FEEDPROBE_SUPPORT_TESTING_SERVER_H_

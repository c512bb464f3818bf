// TestServer: a scripted TCP server on a loopback address for integration
// tests. Everything runs on the calling thread: the test accepts, sends,
// closes or resets in the order it needs.
#ifndef FP_INTERNAL_TESTING_SERVER_H_
#define FP_INTERNAL_TESTING_SERVER_H_

#include <chrono>
#include <memory>
#include <string_view>

namespace fp::testing {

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

  // Waits for one client; false on time-out.
  bool Accept(std::chrono::milliseconds timeout);
  // Sends all of data to the accepted client (ignoring failures).
  void Send(std::string_view data);
  // Ends the client connection in order (FIN).
  void Close();
  // Ends the client connection with a reset (RST).
  void Reset();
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

}  // namespace fp::testing

#endif  // FP_INTERNAL_TESTING_SERVER_H_

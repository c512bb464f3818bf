// Subprocess: runs a command for an integration test, with its standard
// output and standard error captured through pipes.
//
// The output is collected while the test waits, so a child never blocks on
// a full pipe. A Subprocess that is destroyed while its child still runs
// kills the child (SIGKILL) and reaps it.
#ifndef FP_INTERNAL_TESTING_SUBPROCESS_H_
#define FP_INTERNAL_TESTING_SUBPROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fp::testing {

class Subprocess {
 public:
  // Starts argv[0] (a path) with the arguments argv[1..]. Returns nullptr
  // if the command cannot be started.
  static std::unique_ptr<Subprocess> Start(std::vector<std::string> argv);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig);

  // Collects output until stdout holds `needle` (true) or the timeout
  // passes or the child closes its output (false).
  bool WaitForStdout(std::string_view needle,
                     std::chrono::milliseconds timeout);

  // Collects output for the given time (for "prints nothing more" checks).
  void CollectFor(std::chrono::milliseconds duration);

  struct Exit {
    bool exited = false;  // false: killed by a signal (or timed out)
    int code = -1;        // exit status, or the signal number
    bool timed_out = false;
  };
  // Waits for the child to end, collecting its output; kills it when the
  // timeout passes.
  Exit Wait(std::chrono::milliseconds timeout);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  Subprocess() = default;
  // Polls the pipes once for up to `wait`; false when both are closed.
  bool Pump(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  std::string out_;
  std::string err_;
};

}  // namespace fp::testing

#endif  // FP_INTERNAL_TESTING_SUBPROCESS_H_

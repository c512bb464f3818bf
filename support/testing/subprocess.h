// Subprocess: runs a command for an integration test, with its standard
// output and standard error captured through pipes (or, on request, a
// pseudo-terminal, a pipe nobody reads, a pipe nobody can read, or no
// descriptor at all), and on request its standard input fed through a pipe.
//
// The output is collected while the test waits, so a child never blocks on
// a full pipe unless the test asks for that. A Subprocess that is destroyed
// while its child still runs kills the child (SIGKILL) and reaps it.
//
// When the environment variable FP_TEST_WRAPPER is set, its words (split at
// white space, no quoting) are put before the command, so that a whole test
// suite can run its commands under a tool such as
// "valgrind --error-exitcode=99 --log-file=/tmp/vg.%p". The tool must run
// the command in its own process (valgrind does), so that pid(), Signal()
// and the /proc readings below still concern the command itself.
//
// In a cross build (FP_COMMAND_EMULATOR, set by the build from its
// emulator) the commands are programs for another machine: the emulator's
// words are put before every command, wrapped or not, after those of
// FP_TEST_WRAPPER. The emulator runs the command in its own process too;
// the /proc readings then include the emulator's own memory and time.
//
// A Subprocess is used from one thread at a time.
#ifndef FEEDPROBE_SUPPORT_TESTING_SUBPROCESS_H_
#define FEEDPROBE_SUPPORT_TESTING_SUBPROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "feedprobe/error.h"

namespace feedprobe::testing {

// Where one output stream of the child goes.
enum class Sink {
  // A pipe that the Subprocess reads while the test waits.
  kCapture,
  // A pseudo-terminal in raw mode (no newline translation, no echo), read
  // like kCapture; isatty() is true in the child. Standard output only.
  kTerminal,
  // A pipe that nobody reads until ResumeStdout(): once its buffer is full
  // the child's writes block. Standard output only.
  kStalled,
  // A pipe whose reading end is already closed: a write raises SIGPIPE.
  kBroken,
  // No descriptor at all: the child starts with the descriptor closed.
  kClosed,
  // /dev/full: every write fails with ENOSPC. Standard output only.
  kFull,
};

struct SubprocessOptions {
  Sink out = Sink::kCapture;
  Sink err = Sink::kCapture;
  // Sets O_NONBLOCK on the open file of a standard output pipe (kCapture,
  // kStalled), as a parent that shares the pipe with an event loop leaves
  // it: a write that finds the pipe full fails with EAGAIN.
  bool out_nonblocking = false;
  // Standard input is a pipe that the test fills with WriteStdin and ends
  // with CloseStdin; otherwise the child inherits the test's own.
  bool in_pipe = false;
  // NAME=VALUE settings added to the child's environment (set directly, not
  // through env(1), so that they also reach a command run under an emulator).
  std::vector<std::string> env = {};
  // Applies FP_TEST_WRAPPER. Off for checks that a wrapper would distort
  // (the emulator of a cross build is applied all the same).
  bool wrap = true;
};

class Subprocess {
 public:
  using Options = SubprocessOptions;

  // Starts argv[0] (a path, or a name looked up in PATH) with the arguments
  // argv[1..]. Returns nullptr if the command cannot be started.
  static std::unique_ptr<Subprocess> Start(std::vector<std::string> argv);
  static std::unique_ptr<Subprocess> Start(std::vector<std::string> argv,
                                           const Options& opts);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig);
  // Whether FP_TEST_WRAPPER was applied (tests may then allow more time).
  bool wrapped() const { return wrapped_; }

  // Collects output until stdout holds `needle` (true) or the timeout
  // passes or the child closes its output (false).
  bool WaitForStdout(std::string_view needle,
                     std::chrono::milliseconds timeout);

  // Collects output for the given time (for "prints nothing more" checks).
  void CollectFor(std::chrono::milliseconds duration);

  // Closes the reading end of a captured stream, as a reader that goes away
  // does (`feed-probe | head -1`): the child's next write raises SIGPIPE.
  void CloseStdout();
  void CloseStderr();

  // Starts reading a kStalled standard output; from then on it is read like
  // kCapture.
  void ResumeStdout();

  // Writes all of data into the stdin pipe (in_pipe), waiting while it is
  // full. The child must still hold its end open.
  void WriteStdin(std::string_view data);
  // Closes the stdin pipe: the child reads end of stream.
  void CloseStdin();

  // CPU time (user and system) that the child has used so far.
  Result<std::chrono::nanoseconds> CpuTime() const;
  // The child's peak resident set size so far (VmHWM), in bytes.
  Result<size_t> PeakRss() const;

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
  // Polls the streams being read once for up to `wait`; false when none is
  // left to read.
  bool Pump(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool out_stalled_ = false;  // out_fd_ is held open but not read
  bool reaped_ = false;
  bool wrapped_ = false;
  std::string out_;
  std::string err_;
};

}  // namespace feedprobe::testing

#endif  // FEEDPROBE_SUPPORT_TESTING_SUBPROCESS_H_

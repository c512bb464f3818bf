/*
 * Runs a command through posix_spawnp with its standard streams wired to pipes, a pseudo-terminal,
 * a device or nothing, and collects what it prints while the test waits. Start builds each stream
 * as an Ends pair; the parent halves pass to the Subprocess, and the child halves close when Start
 * returns. No background thread reads: output reaches out_ and err_ only inside Pump, which
 * WaitForStdout, CollectFor and Wait call in their loops. A descriptor field of -1 means the
 * stream is absent or finished, and reaped_ tells Signal and the destructor that pid_ is no longer
 * theirs to use.
 */
#include "support/testing/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/io/write.h"

extern char** environ;

namespace feedprobe::testing {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A descriptor closed when it goes out of scope, unless released.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Takes over the descriptor of o and leaves o empty. Without the self-check, an assignment to
  // itself would close fd_ and then keep the closed number.
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) close(fd_);
      fd_ = o.Release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The two ends of one output stream: the one the child writes to, and the
// one this process keeps for reading (either may be absent).
struct Ends {
  Fd child;
  Fd parent;
};

// A pseudo-terminal in raw mode: the master to read, the slave for the child.
bool OpenTerminal(Ends* ends) {
  // O_CLOEXEC, here and on the other descriptors, keeps the originals out of the child, which gets
  // only the copies made by dup2.
  Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0 || grantpt(master.get()) != 0 ||
      unlockpt(master.get()) != 0) {
    return false;
  }
  char name[128];
  if (ptsname_r(master.get(), name, sizeof name) != 0) return false;
  Fd slave(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.get() < 0) return false;
  termios t{};
  if (tcgetattr(slave.get(), &t) != 0) return false;
  // Raw mode is set before the child exists, so that even its first newline arrives untranslated,
  // as "\n" and not "\r\n".
  cfmakeraw(&t);
  if (tcsetattr(slave.get(), TCSANOW, &t) != 0) return false;
  // Handed over only after every step has worked; on an earlier return the local descriptors close
  // themselves and *ends stays empty.
  ends->parent = std::move(master);
  ends->child = std::move(slave);
  return true;
}

// Fills the ends that the sink needs; false when one cannot be opened. kClosed succeeds with both
// ends empty, and Start then closes the child's descriptor instead of replacing it.
bool OpenSink(Sink sink, Ends* ends) {
  switch (sink) {
    case Sink::kClosed:
      return true;
    case Sink::kTerminal:
      return OpenTerminal(ends);
    case Sink::kFull:
      ends->child = Fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
      return ends->child.get() >= 0;
    case Sink::kCapture:
    case Sink::kStalled:
    case Sink::kBroken: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) return false;
      ends->parent = Fd(p[0]);
      ends->child = Fd(p[1]);
      // The reading end goes before the child starts, so its very first write already finds no
      // reader.
      if (sink == Sink::kBroken) ends->parent = Fd();
      return true;
    }
  }
  return false;
}

// The words of text (which may be null), split at white space.
std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  if (text == nullptr) return words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(std::move(w));
  return words;
}

#ifdef FP_COMMAND_EMULATOR
constexpr const char* kEmulator = FP_COMMAND_EMULATOR;
#else
constexpr const char* kEmulator = nullptr;
#endif

Result<std::string> ReadProcFile(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  std::ifstream in(path);
  if (!in) return {{}, Error::FromErrno("open " + path, errno)};
  std::ostringstream text;
  text << in.rdbuf();
  return {text.str(), Error()};
}

}  // namespace

std::unique_ptr<Subprocess> Subprocess::Start(std::vector<std::string> argv) {
  return Start(std::move(argv), Options());
}

std::unique_ptr<Subprocess> Subprocess::Start(std::vector<std::string> argv,
                                              const Options& opts) {
  if (opts.err == Sink::kTerminal || opts.err == Sink::kStalled ||
      opts.err == Sink::kFull) {
    return nullptr;
  }
  Ends in, out, err;
  if (!OpenSink(opts.out, &out) || !OpenSink(opts.err, &err)) return nullptr;
  // The flag belongs to the open file, so it survives the dup2 into the child. The reading end of
  // a pipe is a separate open file and stays blocking.
  if (opts.out_nonblocking &&
      (out.child.get() < 0 ||
       fcntl(out.child.get(), F_SETFL, O_NONBLOCK) != 0)) {
    return nullptr;
  }
  if (opts.in_pipe) {
    int p[2];
    // Close-on-exec matters most for the writing end: a child that inherited it would keep its own
    // stdin open and never read end of stream.
    if (pipe2(p, O_CLOEXEC) != 0) return nullptr;
    in.child = Fd(p[0]);
    in.parent = Fd(p[1]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (opts.in_pipe) {
    posix_spawn_file_actions_adddup2(&actions, in.child.get(), STDIN_FILENO);
  }
  if (opts.out == Sink::kClosed) {
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out.child.get(), STDOUT_FILENO);
  }
  if (opts.err == Sink::kClosed) {
    posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, err.child.get(), STDERR_FILENO);
  }
  // The child starts with default signal actions and an empty mask, whatever
  // the test process has blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto p = std::unique_ptr<Subprocess>(new Subprocess);
  const std::vector<std::string> emulator = Words(kEmulator);
  // The emulator goes in first and the wrapper then in front of it: wrapper "w x", emulator "e"
  // and command "cmd a" give w x e cmd a.
  argv.insert(argv.begin(), emulator.begin(), emulator.end());
  if (opts.wrap) {
    const std::vector<std::string> wrapper = Words(getenv("FP_TEST_WRAPPER"));
    p->wrapped_ = !wrapper.empty();
    argv.insert(argv.begin(), wrapper.begin(), wrapper.end());
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // args points into the strings of argv, so argv must not change from here until the spawn.
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_settings = opts.env;
  std::vector<char*> envp;
  envp.reserve(env_settings.size() + 1);
  // The test's settings precede the inherited ones, so that a lookup taking the first match, as
  // getenv does, finds them when a name occurs twice.
  for (std::string& e : env_settings) envp.push_back(e.data());
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  int rc = posix_spawnp(&p->pid_, args[0], &actions, &attr, args.data(),
                        envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // From here p owns the parent ends. The child ends close on return; if this process kept a
  // writing end open, Pump would never see end of stream.
  p->in_fd_ = in.parent.Release();
  p->out_fd_ = out.parent.Release();
  p->err_fd_ = err.parent.Release();
  p->out_stalled_ = opts.out == Sink::kStalled;
  // No child exists after a failed spawn, so reaped_ keeps the destructor from signalling whatever
  // pid_ holds.
  if (rc != 0) {
    p->reaped_ = true;
    return nullptr;
  }
  return p;
}

Subprocess::~Subprocess() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  if (in_fd_ >= 0) close(in_fd_);
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void Subprocess::Signal(int sig) {
  // Once reaped, the number may be given to an unrelated process, so nothing is sent.
  if (!reaped_) kill(pid_, sig);
}

void Subprocess::CloseStdout() {
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
  out_stalled_ = false;
}

void Subprocess::CloseStderr() {
  if (err_fd_ >= 0) close(err_fd_);
  err_fd_ = -1;
}

void Subprocess::ResumeStdout() { out_stalled_ = false; }

void Subprocess::WriteStdin(std::string_view data) {
  if (in_fd_ >= 0) (void)WriteAll(in_fd_, data);
}

// Wait does not do this, so a child that reads its input to the end needs this call first.
void Subprocess::CloseStdin() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

// Does one poll and at most one read per ready stream. The return value says whether any stream
// was being read, not whether data came, so callers keep their own deadlines.
bool Subprocess::Pump(milliseconds wait) {
  pollfd fds[2];
  int* owners[2];
  std::string* sinks[2];
  int n = 0;
  if (out_fd_ >= 0 && !out_stalled_) {
    fds[n] = {out_fd_, POLLIN, 0};
    owners[n] = &out_fd_;
    sinks[n++] = &out_;
  }
  if (err_fd_ >= 0) {
    fds[n] = {err_fd_, POLLIN, 0};
    owners[n] = &err_fd_;
    sinks[n++] = &err_;
  }
  if (n == 0) return false;
  // A timeout or an interrupted poll is no end of stream: the caller may try again.
  if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait.count())) <= 0) {
    return true;
  }
  for (int i = 0; i < n; ++i) {
    // Any event leads to a read, a hang-up too: the read yields what is still buffered first, and
    // 0 only after that.
    if (fds[i].revents == 0) continue;
    char buf[65536];
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    if (got > 0) {
      sinks[i]->append(buf, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      // A terminal whose other side is closed reads EIO: its end too.
      close(*owners[i]);
      *owners[i] = -1;
    }
  }
  return true;
}

bool Subprocess::WaitForStdout(std::string_view needle, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The whole of out_ is searched each time, so text collected before the call counts, and so does
  // a needle split over two reads.
  while (out_.find(needle) == std::string::npos) {
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !Pump(std::min(left, milliseconds(100)))) {
      return out_.find(needle) != std::string::npos;
    }
  }
  return true;
}

void Subprocess::CollectFor(milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  for (;;) {
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    // With no stream left to poll, the rest of the time is slept, so the full duration passes
    // either way.
    if (!Pump(left)) {
      std::this_thread::sleep_for(left);
      return;
    }
  }
}

Result<std::chrono::nanoseconds> Subprocess::CpuTime() const {
  Result<std::string> stat = ReadProcFile(pid_, "stat");
  if (!stat.err.ok()) return {{}, stat.err};
  // Fields after the command name, which is in parentheses and may hold
  // blanks: state, ppid, ..., utime (the 12th), stime (the 13th).
  const size_t paren = stat.value.rfind(')');
  if (paren == std::string::npos) return {{}, Error::New("bad stat line")};
  std::istringstream in(stat.value.substr(paren + 1));
  std::string field;
  long long utime = -1, stime = -1;
  for (int i = 1; i <= 13 && in >> field; ++i) {
    if (i == 12) utime = std::stoll(field);
    if (i == 13) stime = std::stoll(field);
  }
  if (utime < 0 || stime < 0) return {{}, Error::New("bad stat line")};
  const long ticks = sysconf(_SC_CLK_TCK);
  // Ticks become nanoseconds, multiplied first to keep fractions: 150 + 50 ticks at 100 per second
  // give 2,000,000,000 ns.
  return {std::chrono::nanoseconds((utime + stime) * 1'000'000'000LL / ticks),
          Error()};
}

Result<size_t> Subprocess::PeakRss() const {
  Result<std::string> status = ReadProcFile(pid_, "status");
  if (!status.err.ok()) return {{}, status.err};
  const size_t at = status.value.find("VmHWM:");
  if (at == std::string::npos) return {{}, Error::New("no VmHWM line")};
  // The 6 skips "VmHWM:" itself. The kernel counts in units of 1024 bytes, so 2048 there returns
  // 2097152.
  std::istringstream in(status.value.substr(at + 6));
  size_t kib = 0;
  if (!(in >> kib)) return {{}, Error::New("bad VmHWM line")};
  return {kib * 1024, Error()};
}

Subprocess::Exit Subprocess::Wait(milliseconds timeout) {
  Exit exit;
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    // Asked before the deadline is checked, so a child that has already ended is not reported as
    // timed out, even with a timeout of 0.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (Clock::now() > deadline) {
      // The second waitpid blocks until the kill has taken effect and fills status, so code is
      // normally SIGKILL's number here.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      exit.timed_out = true;
      break;
    }
    if (!Pump(milliseconds(20))) usleep(10000);
  }
  reaped_ = true;
  // The child is gone: read what it left in the pipes.
  const auto drain_deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < drain_deadline && Pump(milliseconds(100))) {
  }
  if (WIFEXITED(status)) {
    exit.exited = true;
    exit.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.code = WTERMSIG(status);
  }
  return exit;
}

}  // namespace feedprobe::testing

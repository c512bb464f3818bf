/*
 * Spawns a child with stdout and stderr on two pipes and gathers what it prints into two strings.
 * Reading happens on the caller's thread in Pump, which the waiting methods call in a loop, so
 * output moves only while one of them runs. A descriptor of -1 marks a pipe that has ended, and
 * reaped_ records that the pid no longer belongs to this object, which stops later signals and
 * waits.
 */
#include "internal/testing/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace fp::testing {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
}  // namespace

std::unique_ptr<Subprocess> Subprocess::Start(std::vector<std::string> argv) {
  int out[2], err[2];
  // Close-on-exec keeps these descriptors out of the child; the copies that adddup2 makes on 1 and
  // 2 lack the flag and survive.
  if (pipe2(out, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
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
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  auto p = std::unique_ptr<Subprocess>(new Subprocess);
  int rc =
      posix_spawn(&p->pid_, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write ends, or its reads would not see end of file when the child
  // exits.
  close(out[1]);
  close(err[1]);
  p->out_fd_ = out[0];
  p->err_fd_ = err[0];
  // No child exists, so marking it reaped keeps the destructor from signalling an unspecified pid;
  // it still closes both read ends.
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
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void Subprocess::Signal(int sig) {
  // A reaped pid may be reused by the system, so signalling it could hit another process.
  if (!reaped_) kill(pid_, sig);
}

bool Subprocess::Pump(milliseconds wait) {
  // poll ignores negative descriptors, so a closed pipe can keep its slot.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  int n = poll(fds, 2, static_cast<int>(wait.count()));
  // A time-out or an interrupted poll still counts as open; callers check their own deadlines.
  if (n <= 0) return true;
  std::string* sinks[2] = {&out_, &err_};
  int* fdp[2] = {&out_fd_, &err_fd_};
  for (int i = 0; i < 2; ++i) {
    // Any event leads to a read, including a hang-up without data, which then returns 0 and closes
    // the pipe.
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buf[65536];
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    if (got > 0) {
      sinks[i]->append(buf, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      close(*fdp[i]);
      *fdp[i] = -1;
    }
  }
  return true;
}

bool Subprocess::WaitForStdout(std::string_view needle, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Searching all the output so far finds text split between reads, such as "rea" then "dy", and
  // text collected by earlier calls.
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
    if (!Pump(left)) return;
  }
}

Subprocess::Exit Subprocess::Wait(milliseconds timeout) {
  Exit exit;
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (Clock::now() > deadline) {
      // SIGKILL cannot be caught, so the blocking waitpid ends soon; the result is normally exited
      // false with code 9.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      exit.timed_out = true;
      break;
    }
    // With both pipes closed Pump returns at once, so the 10 ms sleep prevents a busy loop.
    if (!Pump(milliseconds(20))) usleep(10000);
  }
  reaped_ = true;
  // The child is gone: read what it left in the pipes.
  const auto drain_deadline = Clock::now() + std::chrono::seconds(2);
  // A descendant may still hold a write end open, so end of file might not come; the deadline
  // bounds the drain.
  while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < drain_deadline) {
    Pump(milliseconds(100));
  }
  if (WIFEXITED(status)) {
    exit.exited = true;
    exit.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.code = WTERMSIG(status);
  }
  return exit;
}

}  // namespace fp::testing

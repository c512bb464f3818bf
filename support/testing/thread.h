// StartThread: sync::Thread::Start for tests, where a thread that cannot be
// started leaves nothing to test: it ends the test binary with the reason
// (a crash that ctest reports) instead of returning an error.
#ifndef FEEDPROBE_SUPPORT_TESTING_THREAD_H_
#define FEEDPROBE_SUPPORT_TESTING_THREAD_H_

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "feedprobe/sync/thread.h"

namespace feedprobe::testing {

inline sync::Thread StartThread(std::function<void()> body) {
  Result<sync::Thread> t = sync::Thread::Start(std::move(body));
  if (!t.err.ok()) {
    std::fprintf(stderr, "%s\n", std::string(t.err.message()).c_str());
    std::abort();
  }
  return std::move(t.value);
}

}  // namespace feedprobe::testing

#endif  // FEEDPROBE_SUPPORT_TESTING_THREAD_H_

// DeadlineAfter: the steady-clock deadline a timeout from now stands for,
// without overflow.
//
// now + timeout overflows (undefined behaviour, and in practice a deadline
// in the past) for timeouts near the largest a duration holds, the natural
// way to say "no limit". DeadlineAfter saturates instead: a timeout that
// reaches past the clock's range gives time_point::max(), which every wait
// of this library takes as "without limit", and a timeout of zero or less
// gives now, a deadline that has already passed. Any duration type is
// taken as it is, so that std::chrono::hours::max() does not overflow in
// its conversion to nanoseconds either. It allocates nothing and cannot
// fail.
#ifndef FEEDPROBE_SYNC_DEADLINE_H_
#define FEEDPROBE_SYNC_DEADLINE_H_

#include "feedprobe/export.h"

#include <chrono>
#include <ratio>
#include <type_traits>

namespace feedprobe::sync {

/// now + timeout, saturated: time_point::max() when the sum is past the
/// clock's range, now when timeout <= 0 (or is not a number).
template <typename Rep, typename Period>
std::chrono::steady_clock::time_point DeadlineAfter(
    std::chrono::duration<Rep, Period> timeout,
    std::chrono::steady_clock::time_point now) {
  using std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;
  if (!(timeout > timeout.zero())) return now;  // also NaN
  // What can still be added to now; a clock before its epoch has all.
  const nanoseconds room = now.time_since_epoch() < nanoseconds::zero()
                               ? nanoseconds::max()
                               : TimePoint::max() - now;
  nanoseconds step;
  if constexpr (std::is_floating_point_v<Rep>) {
    const std::chrono::duration<long double, std::nano> exact = timeout;
    // 2^63 ns: every value below it converts to nanoseconds.
    if (exact.count() >= 0x1p63L) return TimePoint::max();
    step = std::chrono::duration_cast<nanoseconds>(exact);
  } else if constexpr (std::ratio_less_equal_v<Period, std::nano>) {
    step = std::chrono::duration_cast<nanoseconds>(timeout);  // divides
  } else {
    // Compared in the caller's own, coarser unit, which cannot overflow:
    // room rounded down to it converts back to nanoseconds exactly.
    using Given = std::chrono::duration<Rep, Period>;
    if (std::chrono::floor<Given>(room) < timeout) return TimePoint::max();
    step = std::chrono::duration_cast<nanoseconds>(timeout);
  }
  if (step >= room) return TimePoint::max();
  return now + step;
}

/// DeadlineAfter(timeout, steady_clock::now()).
template <typename Rep, typename Period>
std::chrono::steady_clock::time_point DeadlineAfter(
    std::chrono::duration<Rep, Period> timeout) {
  return DeadlineAfter(timeout, std::chrono::steady_clock::now());
}

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_DEADLINE_H_

/*
 * Measures limits on the steady clock, so setting the wall clock does not move them; Deadline and
 * PollFor both get their remaining time from MsUntil.
 */
#include "platform/deadline.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vinv {

int MsUntil(SteadyTime end, SteadyTime now) {
  if (end <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
  // A wait beyond INT_MAX ms, about 24 days, is cut to it instead of overflowing.
  return static_cast<int>(std::min<long long>(left, INT_MAX));
}

std::string DurationText(int ms) {
  // 90000 is no whole number of minutes, so it gives "90 s"; the lower bounds keep 0 at "0 ms".
  if (ms >= 60000 && ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
  if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

Deadline Deadline::After(int limit_ms) {
  Deadline d;
  // A negative limit becomes 0, already reached, since a negative limit_ms_ means unset.
  d.limit_ms_ = std::max(0, limit_ms);
  d.end_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(d.limit_ms_);
  return d;
}

int Deadline::LeftMs() const {
  if (!IsSet()) return -1;
  return MsUntil(end_, std::chrono::steady_clock::now());
}

std::string Deadline::ReachedText() const {
  return "run took longer than " + DurationText(limit_ms_);
}

Deadline Deadline::Later(int ms) const {
  Deadline d = *this;
  if (!IsSet()) return d;
  d.end_ += std::chrono::milliseconds(ms);
  d.limit_ms_ += ms;
  return d;
}

int PollFor(int fd, short events, int timeout_ms, short* revents) {
  // Fixed once before the loop, so a signal does not restart the time-out.
  const SteadyTime end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd p{fd, events, 0};
    const int wait = timeout_ms < 0 ? -1 : MsUntil(end, std::chrono::steady_clock::now());
    const int rc = ::poll(&p, 1, wait);
    if (rc < 0 && errno == EINTR) continue;
    if (rc > 0) *revents = p.revents;
    return rc;
  }
}

}  // namespace vinv

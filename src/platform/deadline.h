// Time-bounded waits: a deadline that bounds a whole run, and poll() that
// keeps to its time-out through signals. Time left is always rounded up, so a
// wait never ends before its limit.
#pragma once

#include <chrono>
#include <string>

namespace vinv {

using SteadyTime = std::chrono::steady_clock::time_point;

// Milliseconds from `now` until `end`, rounded up; 0 once `end` has passed.
int MsUntil(SteadyTime end, SteadyTime now);

// "10 min", "30 s", "300 ms": the largest unit that divides ms.
std::string DurationText(int ms);

class Deadline {
 public:
  // No deadline: waits bounded by it are not bounded.
  Deadline() = default;
  // limit_ms from now.
  static Deadline After(int limit_ms);

  bool IsSet() const { return limit_ms_ >= 0; }
  // What is left, rounded up: 0 once passed, -1 without a deadline.
  int LeftMs() const;
  // "run took longer than 10 min", for the failure of a wait it ended.
  std::string ReachedText() const;
  // The same end, ms later; unset stays unset.
  Deadline Later(int ms) const;

 private:
  SteadyTime end_{};
  int limit_ms_ = -1;
};

// poll() on one descriptor that survives signals, counting down what is left
// of timeout_ms (negative: no time-out). Returns poll's result; revents is set
// when it is positive.
int PollFor(int fd, short events, int timeout_ms, short* revents);

}  // namespace vinv

// The process's signals that concern the run's writes.
#pragma once

#include <ctime>

#include "platform/deadline.h"

namespace vinv {

// A write into a pipe whose reader is gone (SIGPIPE) or past the file-size
// limit (SIGXFSZ, ulimit -f) would end the process without a word. Ignored,
// the write fails with EPIPE or EFBIG and the run reports it like any other.
void IgnoreWriteSignals();

// A blocking write (a pipe, terminal or socket whose reader has stopped
// reading) has no time-out of its own. While a WakeTimer lives, this thread
// gets a signal that does not restart system calls at `end`, so the blocked
// call returns EINTR; and again every few milliseconds after, for a call that
// blocks anew just after a wake. Without a deadline it does nothing.
class WakeTimer {
 public:
  explicit WakeTimer(const Deadline& end);
  ~WakeTimer();
  WakeTimer(const WakeTimer&) = delete;
  WakeTimer& operator=(const WakeTimer&) = delete;

 private:
  timer_t timer_{};
  bool armed_ = false;
};

}  // namespace vinv

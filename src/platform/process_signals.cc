#include "platform/process_signals.h"

#include <unistd.h>

#include <csignal>

namespace vinv {
namespace {

constexpr int kWakeSignal = SIGALRM;
constexpr long kRewakeNs = 20L * 1000 * 1000;

void Woken(int /*signal*/) {}

// Once per process, before the first timer can fire: the default action of
// the signal would end the process.
bool WakeHandlerInstalled() {
  static const bool installed = [] {
    struct sigaction wake = {};
    wake.sa_handler = Woken;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;  // no SA_RESTART: the blocked call returns EINTR
    return ::sigaction(kWakeSignal, &wake, nullptr) == 0;
  }();
  return installed;
}

}  // namespace

void IgnoreWriteSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

WakeTimer::WakeTimer(const Deadline& end) {
  if (!end.IsSet() || !WakeHandlerInstalled()) return;
  sigevent event = {};
  // This thread's call is the one to wake, not whichever thread the kernel
  // would pick for a process-wide signal.
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = kWakeSignal;
  event._sigev_un._tid = ::gettid();
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
  armed_ = true;
  const int left_ms = end.LeftMs();
  itimerspec when = {};
  when.it_value.tv_sec = left_ms / 1000;
  when.it_value.tv_nsec = static_cast<long>(left_ms % 1000) * 1000 * 1000;
  if (left_ms == 0) when.it_value.tv_nsec = 1;  // 0 would disarm it
  when.it_interval.tv_nsec = kRewakeNs;
  ::timer_settime(timer_, 0, &when, nullptr);
}

WakeTimer::~WakeTimer() {
  if (armed_) ::timer_delete(timer_);
}

}  // namespace vinv

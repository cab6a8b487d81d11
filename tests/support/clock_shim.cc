// Test-only, loaded into a program with LD_PRELOAD: a wall clock set off by
// VINV_CLOCK_SHIFT_S seconds (negative: behind), as a clock that ran ahead
// and was stepped back, or one not yet corrected, shows it. CLOCK_REALTIME
// (and its coarse form), gettimeofday and time move; the monotonic clocks,
// which time the run's own limits, do not.
#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <cstdlib>

namespace {

long Shift() {
  static const long shift = [] {
    const char* v = std::getenv("VINV_CLOCK_SHIFT_S");
    return v == nullptr ? 0L : std::strtol(v, nullptr, 10);
  }();
  return shift;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* at) {
  static const auto next = Next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
  const int r = next(clock, at);
  if (r == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    at->tv_sec += Shift();
  }
  return r;
}

extern "C" int gettimeofday(struct timeval* at, void* zone) {
  static const auto next = Next<int (*)(struct timeval*, void*)>("gettimeofday");
  const int r = next(at, zone);
  if (r == 0) at->tv_sec += Shift();
  return r;
}

extern "C" time_t time(time_t* at) {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  if (at != nullptr) *at = now.tv_sec;
  return now.tv_sec;
}

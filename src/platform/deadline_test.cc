#include "platform/deadline.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <climits>

namespace vinv {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// What is left is rounded up at every sub-millisecond boundary: a wait
// computed from it may end late by under 1 ms, never early.
TEST(MsUntilTest, RoundsUpAndStopsAtZero) {
  const SteadyTime now{};
  const struct {
    std::chrono::nanoseconds left;
    int ms;
  } cases[] = {
      {-milliseconds(5), 0},
      {std::chrono::nanoseconds(0), 0},
      {std::chrono::nanoseconds(1), 1},
      {microseconds(999), 1},
      {milliseconds(1), 1},
      {microseconds(1001), 2},
      {microseconds(999'999), 1000},
      {milliseconds(1000), 1000},
      {std::chrono::hours(24 * 365 * 100), INT_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MsUntil(now + c.left, now), c.ms) << c.left.count() << " ns left";
  }
}

TEST(DurationTextTest, LargestUnitThatDividesTheLimit) {
  const struct {
    int ms;
    const char* text;
  } cases[] = {
      {0, "0 ms"},     {300, "300 ms"},  {1000, "1 s"},   {1500, "1500 ms"},
      {30000, "30 s"}, {60000, "1 min"}, {90000, "90 s"}, {600000, "10 min"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.ms), c.text) << c.ms;
}

TEST(DeadlineTest, UnsetBoundsNothingAndASetOneCountsDown) {
  EXPECT_EQ(Deadline().LeftMs(), -1);
  const Deadline d = Deadline::After(60000);
  EXPECT_GT(d.LeftMs(), 50000);
  EXPECT_LE(d.LeftMs(), 60000);
  EXPECT_EQ(d.ReachedText(), "run took longer than 1 min");
  EXPECT_EQ(Deadline::After(0).LeftMs(), 0);
  // A grace past the end moves it; no deadline stays none.
  EXPECT_EQ(Deadline().Later(1000).LeftMs(), -1);
  EXPECT_GT(Deadline::After(0).Later(60000).LeftMs(), 50000);
}

// poll() with nothing to read waits its whole time-out, counted again after
// each interruption, and a descriptor that is ready ends it at once.
TEST(PollForTest, WaitsTheWholeTimeOutUnlessReady) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  short revents = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PollFor(fds[0], POLLIN, 50, &revents), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(50));
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(PollFor(fds[0], POLLIN, 5000, &revents), 1);
  EXPECT_TRUE(revents & POLLIN);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A wait never ends before its time-out. The last fraction of a millisecond
// is where rounding down would end it early; a 1 ms wait is almost all of
// it: rounded down it would not wait at all. So every one of many such waits
// must last its whole millisecond, however loaded the machine (a load only
// makes a wait longer).
TEST(PollForTest, EveryShortWaitLastsItsWholeTimeOut) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  for (int i = 0; i < 50; ++i) {
    short revents = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(PollFor(fds[0], POLLIN, 1, &revents), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_GE(took, milliseconds(1))
        << "wait " << i << " took " << std::chrono::duration<double, std::micro>(took).count()
        << " us";
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace vinv

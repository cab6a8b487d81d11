#include "platform/report_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "platform/failure.h"

namespace vinv {
namespace {

// A signal handler can reach nothing but a global; this one only counts.
std::atomic<int> interruptions{0};
void CountInterruption(int) { interruptions.fetch_add(1, std::memory_order_relaxed); }

// Where two texts first differ, for a readable failure on a long stream.
std::string FirstDifference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  if (at == got.size() && at == want.size()) return "none";
  return "at byte " + std::to_string(at) + " of " + std::to_string(want.size()) + ": got " +
         ::testing::PrintToString(got.substr(at, 40)) + ", want " +
         ::testing::PrintToString(want.substr(at, 40));
}

// The report goes to a pipe shrunk to one page and drained slowly, while a
// second thread keeps interrupting the writer with a signal that does not
// restart system calls: writes come back short or fail with EINTR, and each
// line must still arrive whole, once, in order.
TEST(ReportOutputTest, LinesArriveWholeAndInOrderThroughShortWrites) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);

  struct sigaction interrupt {}, previous{};
  interrupt.sa_handler = CountInterruption;
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = 0;  // no SA_RESTART: a blocked write returns early
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &previous), 0);
  interruptions = 0;

  std::string received;
  std::thread reader([&] {
    char chunk[700];
    for (;;) {
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(100));  // a slow consumer
    }
  });
  std::atomic<bool> writing{true};
  const pthread_t writer = ::pthread_self();
  std::thread interrupter([&] {
    while (writing) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });

  // Short lines, lines of several parts, and lines many times the pipe's size.
  std::string expected;
  std::string failure;
  try {
    ReportOutput out(fds[1]);
    for (int i = 0; i < 400; ++i) {
      const std::size_t length = i % 40 == 0 ? 20000 + static_cast<std::size_t>(i) : (i % 9) * 150;
      // No two neighbouring bytes alike, so a resent or skipped stretch shows.
      std::string body(length, ' ');
      for (std::size_t j = 0; j < length; ++j) body[j] = static_cast<char>('a' + (i + j * 7) % 26);
      const std::string number = std::to_string(i);
      out.Line({"line ", number, ": ", body});
      expected += "line " + number + ": " + body + "\r\n";
    }
    out.Line("");
    expected += "\r\n";
  } catch (const Failure& f) {
    failure = f.kind() + ": " + f.message();
  }
  writing = false;
  interrupter.join();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(failure, "");
  EXPECT_GT(interruptions.load(), 0);
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "first difference " << FirstDifference(received, expected);
}

}  // namespace
}  // namespace vinv

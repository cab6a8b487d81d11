#include "platform/report_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "support/failure_catcher.h"
#include "support/packet_pair.h"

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
// line must still arrive whole, once, in order, and so in its copy (a file).
TEST(ReportOutputTest, LinesArriveWholeAndInOrderThroughShortWrites) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);

  struct sigaction interrupt = {};
  struct sigaction previous = {};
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
  const int copy_fd = ::memfd_create("report-copy", MFD_CLOEXEC);
  ASSERT_GE(copy_fd, 0);
  ReportCopy copy(copy_fd);
  try {
    ReportOutput out(fds[1]);
    out.copy = &copy;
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
    out.Flush();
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
  EXPECT_EQ(copy.error(), 0);
  std::string copied(expected.size() + 1, '\0');
  copied.resize(static_cast<std::size_t>(
      std::max<ssize_t>(0, ::pread(copy_fd, copied.data(), copied.size(), 0))));
  ::close(copy_fd);
  EXPECT_TRUE(copied == expected) << "the copy: first difference "
                                  << FirstDifference(copied, expected);
}

// A copy that cannot be written (a full disk) stops there and keeps its
// error; the report itself goes on whole.
TEST(ReportOutputTest, AFailingCopyNeverStopsTheReport) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0) << "no /dev/full";
  const int report = ::memfd_create("report", MFD_CLOEXEC);
  ASSERT_GE(report, 0);
  ReportCopy copy(full);
  {
    ReportOutput out(report, 8);
    out.copy = &copy;
    out.Line({"first ", "line"});
    out.Line(std::string(100, 'x'));  // past the batch: written at once
    out.Flush();
  }
  EXPECT_EQ(copy.error(), ENOSPC);
  char text[256] = {};
  const ssize_t n = ::pread(report, text, sizeof text, 0);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(std::max<ssize_t>(0, n))),
            "first line\r\n" + std::string(100, 'x') + "\r\n");
  ::close(full);
  ::close(report);
}

// One step of a case: a report line, or (flush) a Flush call.
struct Step {
  std::string line;
  bool flush = false;
};
const Step kFlush{"", true};

TEST(ReportOutputTest, LinesGoOutInBatchesAndNeverSplit) {
  struct Case {
    const char* name;
    std::size_t batch;
    std::vector<Step> steps;
    std::vector<std::string> writes;  // what each write call carried
    std::size_t pending;              // gathered and unwritten at the end
  } cases[] = {
      {"gathered until the flush", 16, {{"aaaa"}, {"bbbb"}, kFlush}, {"aaaa\r\nbbbb\r\n"}, 0},
      {"nothing written before the flush", 16, {{"aaaa"}, {"bbbb"}}, {}, 12},
      {"a line filling the batch exactly waits", 16, {{std::string(14, 'x')}}, {}, 16},
      {"a line past the batch goes out with it",
       16,
       {{"aaaa"}, {"bbbb"}, {"cccccc"}, {"d"}, kFlush},
       {"aaaa\r\nbbbb\r\ncccccc\r\n", "d\r\n"},
       0},
      {"a line longer than the batch", 4, {{"longer than four"}}, {"longer than four\r\n"}, 0},
      {"an empty line is CR LF", 16, {{""}, kFlush}, {"\r\n"}, 0},
      {"a flush with nothing gathered writes nothing",
       16,
       {kFlush, {"a"}, kFlush, kFlush},
       {"a\r\n"},
       0},
      {"batch 0: a write per line", 0, {{"a"}, {"b"}}, {"a\r\n", "b\r\n"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PacketPair pair;
    ReportOutput out(pair.near(), c.batch);
    for (const Step& s : c.steps) {
      if (s.flush) {
        out.Flush();
      } else {
        out.Line(s.line);
      }
    }
    EXPECT_EQ(pair.Packets(), c.writes);
    // What was gathered and not written: what one more flush writes.
    out.Flush();
    EXPECT_EQ(pair.Received().size(), c.pending);
  }
}

TEST(ReportOutputTest, PartsOfALineAreJoinedInTheBatch) {
  testing::PacketPair pair;
  ReportOutput out(pair.near());
  out.Line({"10", "=", "", "\nrow\r"});
  out.Line({"sVLAN=", "10"});
  out.Flush();
  EXPECT_EQ(pair.Packets(), std::vector<std::string>{"10=\nrow\r\r\nsVLAN=10\r\n"});
}

// A failed write raises as the report's failure and drops what it carried;
// nothing of it is written again later.
TEST(ReportOutputTest, FailedWriteRaisesAndSpendsTheBatch) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (bool on_flush : {true, false}) {
    SCOPED_TRACE(on_flush ? "on the flush" : "on a line past the batch");
    ReportOutput out(full, 8);
    out.Line("x");
    Failure f = testing::CatchFailure([&] {
      if (on_flush) {
        out.Flush();
      } else {
        out.Line("past eight bytes");
      }
    });
    EXPECT_EQ(f.kind(), "report write failed");
    EXPECT_EQ(f.message(), "standard output: No space left on device");
    out.Flush();  // nothing left to write, so nothing fails
  }
  ::close(full);
}

}  // namespace
}  // namespace vinv

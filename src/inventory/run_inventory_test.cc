#include "inventory/run_inventory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/capture.h"
#include "support/loopback_listener.h"
#include "support/name_service_watch.h"
#include "support/netns.h"
#include "switch_cli/switch_cli.h"
#include "switch_sim.h"

namespace vinv {
namespace {

using netns_test::CheckList;
using netns_test::NetnsRun;

// Runs the whole inventory in-process inside a private network namespace, so
// the echo probe and port 23 are the test's own.
struct Outcome {
  int status = -1;
  std::string out, err;
  int sessions = 0;
  bool session_ended = false;
  std::string received;
  std::chrono::milliseconds took{0};
};

void ExpectRan(const NetnsRun& run) {
  if (run.status == NetnsRun::Status::kUnavailable) GTEST_SKIP() << run.message;
  EXPECT_EQ(run.status, NetnsRun::Status::kOk) << run.message;
}

// A run of the tool for the switch on loopback port `port`, reporting to
// out_fd and err_fd.
RunOptions LoopbackRun(std::uint16_t port, int out_fd, int err_fd) {
  RunOptions o;
  o.host = "127.0.0.1";
  o.port = port;
  o.out_fd = out_fd;
  o.err_fd = err_fd;
  // A test's namespace child may run again, and needs the capabilities for
  // the probe's raw socket; the tool's own runs give them up.
  o.drop_capabilities = false;
  return o;
}

// `connects`: whether the run is meant to open a session on the simulator;
// only then is there a session end to wait for.
Outcome RunAgainst(vsim::SwitchSim* sim, int idle_ms = 5000, bool connects = true,
                   int run_ms = kRunLimitMs) {
  testing::CapturedOutput out, err;
  RunOptions o = LoopbackRun(sim ? sim->Port() : kSwitchPort, out.fd(), err.fd());
  o.idle_limit_ms = idle_ms;
  o.run_limit_ms = run_ms;
  Outcome r;
  const auto start = std::chrono::steady_clock::now();
  r.status = RunInventoryMain(o);
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  r.out = out.Text();
  r.err = err.Text();
  if (sim) {
    r.session_ended = connects && sim->WaitSessionsEnded(1, 2000);
    r.sessions = sim->Sessions();
    r.received = sim->Received(0);
  }
  return r;
}

const std::string kRule = std::string(65, '=');
const std::string kConnected = "Connecting to 127.0.0.1...\r\nConnected. Authenticating...\r\n";

TEST(RunInventoryTest, SwitchWithoutVlanRowsGivesTheFramedReport) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    vsim::Options so;
    so.vlans = {};
    vsim::SwitchSim sim(so);
    sim.Start();
    Outcome r = RunAgainst(&sim);
    const std::string reply = "show vlan\r\n" + vsim::SwitchSim::Listing(so) + "Switch#";
    c.Check(r.status == 0, "exit status " + std::to_string(r.status) + ", stderr " + r.err);
    c.Check(r.out == "Connecting to 127.0.0.1...\r\nConnected. Authenticating...\r\n" + kRule +
                         "\r\niRC:=4\r\n" + reply + "\r\nDisconnecting...\r\nDone!\r\nm\r\n",
            "report:\n" + r.out);
    c.Check(r.err.empty(), "stderr: " + r.err);
    c.Check(r.session_ended, "the session did not end");
    c.Check(r.received == "\r\nshow vlan\r\nexit\r\n", "sent: " + r.received);
    return c.Text();
  }));
}

TEST(RunInventoryTest, QueriesTheVlansOfListingLinesTenToEighteen) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    vsim::Options so;
    so.vlans = vsim::NumberedVlans(12);
    so.page_lines = 0;
    vsim::SwitchSim sim(so);
    sim.Start();
    Outcome r = RunAgainst(&sim);
    c.Check(r.status == 0, "exit status " + std::to_string(r.status) + ", stderr " + r.err);
    std::string want = "\r\nshow vlan\r\n";
    for (int id = 1; id <= 9; ++id) want += "show vlan " + std::to_string(id) + "\r\n";
    c.Check(r.session_ended, "the session did not end");
    c.Check(r.received == want + "exit\r\n", "sent: " + r.received);
    c.Check(r.out.find("21=") != std::string::npos && r.out.find("22=") == std::string::npos,
            "listing lines 10 to 21 reported");
    return c.Text();
  }));
}

// The built-in address is a number: a whole run, probe and connection, asks
// nothing of a name service that would answer.
TEST(RunInventoryTest, RunAsksNoNameService) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    netns_test::NameServiceWatch watch;
    const std::string problem = watch.Start();
    if (!c.Check(problem.empty(), problem)) return c.Text();
    vsim::SwitchSim sim(vsim::Options{});
    sim.Start();
    Outcome r = RunAgainst(&sim);
    c.Check(r.status == 0, "exit status " + std::to_string(r.status) + ", stderr " + r.err);
    const std::string asked = watch.Activity();
    c.Check(asked.empty(), "the run asked the name service: " + asked);
    return c.Text();
  }));
}

TEST(RunInventoryTest, UnansweredEchoMeansNoConnectionAndAFailedCommand) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    c.Check(netns_test::SetEchoIgnoreAll(true).empty(), "echo_ignore_all");
    vsim::SwitchSim sim(vsim::Options{});
    sim.Start();
    Outcome r = RunAgainst(&sim, 5000, false);
    c.Check(r.status == 1, "exit status " + std::to_string(r.status));
    c.Check(r.out == "Connecting to 127.0.0.1...\r\niRC:=0\r\n", "report:\n" + r.out);
    c.Check(r.err ==
                "vlan-inventory: send failed: Not Connected (no echo reply from 127.0.0.1 within "
                "1000 ms)\n",
            "stderr: " + r.err);
    c.Check(sim.Sessions() == 0, "a TCP connection was attempted");
    return c.Text();
  }));
}

TEST(RunInventoryTest, RefusedConnectionEndsTheRunAfterTheFirstLine) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    Outcome r = RunAgainst(nullptr);
    c.Check(r.status == 1, "exit status " + std::to_string(r.status));
    c.Check(r.out == "Connecting to 127.0.0.1...\r\n", "report:\n" + r.out);
    c.Check(r.err == "vlan-inventory: connect failed: 127.0.0.1:23: Connection refused\n",
            "stderr: " + r.err);
    return c.Text();
  }));
}

TEST(RunInventoryTest, SilentSwitchEndsTheRunAtTheIdleLimit) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    vsim::Options so;
    so.fault = vsim::Fault::kSilentInListing;
    vsim::SwitchSim sim(so);
    sim.Start();
    Outcome r = RunAgainst(&sim, 300);
    c.Check(r.status == 1, "exit status " + std::to_string(r.status));
    c.Check(r.out.ends_with("\r\niRC:=4\r\n"), "report:\n" + r.out);
    c.Check(r.err == "vlan-inventory: receive failed: no data from the switch for 300 ms\n",
            "stderr: " + r.err);
    return c.Text();
  }));
}

// Reads the pipe until `until` returns true for what arrived, the writer closes,
// or limit_ms pass; returns what arrived.
template <typename Until>
std::string ReadPipe(int fd, int limit_ms, Until until) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!until(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Lines may be gathered and written together, but all of them must be out
// before the run waits on the switch. The switch here goes silent half-way
// through the first query's reply: read from a pipe while the run waits
// there, the report must already hold every line up to that query's own,
// exactly as a clean run reports them, and nothing may follow once the
// switch is gone and the run has failed.
TEST(RunInventoryTest, EveryLineReportedBeforeAWaitIsReadableWhileTheRunWaits) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    std::string clean;
    {
      vsim::SwitchSim sim(vsim::Options{});
      sim.Start();
      clean = RunAgainst(&sim).out;
    }
    const std::size_t query = clean.find("\r\n1=");
    if (!c.Check(query != std::string::npos, "no first query line in:\n" + clean)) return c.Text();
    const std::string want = clean.substr(0, clean.find("\r\n", query + 2) + 2);

    vsim::Options so;
    so.fault = vsim::Fault::kSilentInQuery;
    vsim::SwitchSim sim(so);
    sim.Start();
    int pipe_fds[2];
    if (!c.Check(::pipe2(pipe_fds, O_CLOEXEC) == 0, "pipe")) return c.Text();
    testing::CapturedOutput err;
    const RunOptions o = LoopbackRun(sim.Port(), pipe_fds[1], err.fd());
    std::atomic<bool> ended{false};
    int status = -1;
    std::thread run([&] {
      status = RunInventoryMain(o);
      ended = true;
    });
    const std::string during = ReadPipe(
        pipe_fds[0], 10000, [&](const std::string& text) { return text.size() >= want.size(); });
    // The switch stays silent far longer than the read took (the idle limit).
    c.Check(!ended, "the run ended before the switch went away");
    c.Check(during == want, "report while the run waits:\n" + during + "\nwanted:\n" + want);
    sim.Stop();
    run.join();
    ::close(pipe_fds[1]);
    const std::string after = ReadPipe(pipe_fds[0], 1000, [](const std::string&) { return false; });
    ::close(pipe_fds[0]);
    c.Check(status == 1, "exit status " + std::to_string(status));
    c.Check(after.empty(), "reported after the wait:\n" + after);
    c.Check(err.Text().starts_with("vlan-inventory: receive failed: ") &&
                err.Text().ends_with("connection closed by the switch\n"),
            "stderr: " + err.Text());
    return c.Text();
  }));
}

// Waits up to limit_ms for `fd` to have something to read (or its end).
bool Readable(int fd, int limit_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, limit_ms) > 0;
}

// The report goes out before every write to the switch, not only before
// every wait on it: with the report's reader gone once the login has begun,
// the flush before the listing command fails, and the command must not
// reach the switch. A run that can no longer report says nothing more to it.
TEST(RunInventoryTest, ReaderGoneBeforeACommandKeepsTheCommandFromTheSwitch) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    std::signal(SIGPIPE, SIG_IGN);  // as the tool has it: a write fails with EPIPE
    testing::LoopbackListener listener;
    int fds[2];
    if (!c.Check(::pipe2(fds, O_CLOEXEC) == 0, "pipe")) return c.Text();
    testing::CapturedOutput err;
    const RunOptions o = LoopbackRun(listener.port, fds[1], err.fd());
    std::atomic<bool> reader_gone{false};
    std::string received;
    // A switch that shows its prompt only once the report's reader is gone.
    std::thread peer([&] {
      if (!Readable(listener.fd, 10000)) return;
      const int s = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) return;
      const std::string banner(kBannerText);
      ::send(s, banner.data(), banner.size(), MSG_NOSIGNAL);
      for (bool prompted = false;;) {
        if (!prompted && reader_gone && received.find("\r\n") != std::string::npos) {
          ::send(s, "Switch#", 7, MSG_NOSIGNAL);
          prompted = true;
        }
        if (!Readable(s, 20)) continue;
        char buf[256];
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        received.append(buf, static_cast<std::size_t>(n));
      }
      ::close(s);
    });
    int status = -1;
    std::thread run([&] {
      status = RunInventoryMain(o);
      ::close(fds[1]);
    });
    const std::string rule_line = kRule + "\r\n";
    const std::string got = ReadPipe(fds[0], 10000, [&](const std::string& text) {
      return text.find(rule_line) != std::string::npos;
    });
    ::close(fds[0]);
    reader_gone = true;
    run.join();
    peer.join();
    c.Check(got == kConnected + rule_line, "report read: " + got);
    c.Check(status == 1, "exit status " + std::to_string(status));
    c.Check(err.Text().ends_with(": report write failed: standard output: Broken pipe\n"),
            "stderr: " + err.Text());
    c.Check(received == "\r\n", "the switch received: " + ::testing::PrintToString(received));
    return c.Text();
  }));
}

// The first line goes out before the echo gate waits: read from a pipe, it
// arrives while the gate's second still runs, not with the run's last lines.
TEST(RunInventoryTest, ConnectingLineIsOutWhileTheEchoGateWaits) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    c.Check(netns_test::SetEchoIgnoreAll(true).empty(), "echo_ignore_all");
    int pipe_fds[2];
    if (!c.Check(::pipe2(pipe_fds, O_CLOEXEC) == 0, "pipe")) return c.Text();
    testing::CapturedOutput err;
    const RunOptions o = LoopbackRun(kSwitchPort, pipe_fds[1], err.fd());
    int status = -1;
    std::thread run([&] {
      status = RunInventoryMain(o);
      ::close(pipe_fds[1]);
    });
    const std::string line = "Connecting to 127.0.0.1...\r\n";
    const std::string first = ReadPipe(
        pipe_fds[0], 10000, [&](const std::string& text) { return text.size() >= line.size(); });
    const auto first_at = std::chrono::steady_clock::now();
    const std::string rest = ReadPipe(pipe_fds[0], 10000, [](const std::string&) { return false; });
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - first_at);
    run.join();
    ::close(pipe_fds[0]);
    c.Check((first + rest).starts_with(line), "report: " + first + rest);
    // The gate waits 1000 ms after the line; the rest follows it.
    c.Check(gap.count() >= 500, "the first line came only " + std::to_string(gap.count()) +
                                    " ms before the end of the run");
    c.Check(status == 1, "exit status " + std::to_string(status));
    return c.Text();
  }));
}

// A pipe of one page whose writing end is non-blocking, as a parent may leave
// a shared standard output.
bool NonBlockingPipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  return ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK) == 0;
}

// A full non-blocking output is waited on, not taken for a failed write: a
// reader that starts late still gets every byte and the run ends well; one
// that never reads holds the run no longer than its limit.
TEST(RunInventoryTest, NonBlockingOutputIsWaitedOnWithinTheRunLimit) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    vsim::Options so;
    so.vlans = vsim::NumberedVlans(300);  // a report many times the pipe's size
    std::string clean;
    {
      vsim::SwitchSim sim(so);
      sim.Start();
      clean = RunAgainst(&sim).out;
    }
    for (const bool reads : {true, false}) {
      const std::string what = reads ? "late reader: " : "no reader: ";
      vsim::SwitchSim sim(so);
      sim.Start();
      int fds[2];
      if (!c.Check(NonBlockingPipe(fds), "non-blocking pipe")) return c.Text();
      testing::CapturedOutput err;
      RunOptions o = LoopbackRun(sim.Port(), fds[1], err.fd());
      o.idle_limit_ms = 5000;
      o.run_limit_ms = reads ? kRunLimitMs : 1500;
      int status = -1;
      std::chrono::milliseconds took{0};
      std::thread run([&] {
        const auto start = std::chrono::steady_clock::now();
        status = RunInventoryMain(o);
        took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        ::close(fds[1]);
      });
      if (reads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string got = ReadPipe(fds[0], 20000, [](const std::string&) { return false; });
        c.Check(got == clean, what + "report of " + std::to_string(got.size()) + " bytes, wanted " +
                                  std::to_string(clean.size()));
      }
      run.join();
      ::close(fds[0]);
      if (reads) {
        c.Check(status == 0, what + "exit status " + std::to_string(status) + ", " + err.Text());
        c.Check(err.Text().empty(), what + "stderr: " + err.Text());
      } else {
        c.Check(status == 1, what + "exit status " + std::to_string(status));
        c.Check(err.Text() ==
                    "vlan-inventory: report write failed: standard output: run took longer than "
                    "1500 ms waiting for the reader\n",
                what + "stderr: " + err.Text());
        c.Check(took.count() >= 1500 && took.count() < 1500 + 1000,
                what + "took " + std::to_string(took.count()) + " ms");
      }
    }
    return c.Text();
  }));
}

// Outputs whose writes block once they are full, each shrunk so a large
// report fills it: {writing end, reading end}, or false.
bool SmallBlockingPipe(int fds[2]) {
  return ::pipe2(fds, O_CLOEXEC) == 0 && ::fcntl(fds[1], F_SETPIPE_SZ, 4096) > 0;
}

bool SmallStreamSocket(int fds[2]) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  const int size = 4096;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  fds[0] = pair[1];
  fds[1] = pair[0];
  return true;
}

// The run writes to the terminal side; nobody reads the controlling side.
bool Terminal(int fds[2]) {
  const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller < 0) return false;
  const char* name =
      ::grantpt(controller) == 0 && ::unlockpt(controller) == 0 ? ::ptsname(controller) : nullptr;
  const int terminal = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) {
    ::close(controller);
    return false;
  }
  fds[0] = controller;
  fds[1] = terminal;
  return true;
}

// A reader that never reads holds the run no longer than its limit, on a
// blocking output too: the write blocked in the kernel wakes at the run's
// end, and the run fails as for a full non-blocking output.
TEST(RunInventoryTest, ReaderThatNeverReadsEndsTheRunAtItsLimitOnAnyOutput) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    vsim::Options so;
    so.vlans = vsim::NumberedVlans(4094);  // a report far larger than any of the outputs
    so.page_lines = 0;
    constexpr int kRunMs = 1500;
    const struct {
      const char* name;
      bool (*open)(int fds[2]);
    } outputs[] = {
        {"pipe", SmallBlockingPipe},
        {"stream socket", SmallStreamSocket},
        {"terminal", Terminal},
        {"non-blocking pipe", NonBlockingPipe},
    };
    for (const auto& output : outputs) {
      const std::string what = std::string(output.name) + ": ";
      int fds[2];
      if (!c.Check(output.open(fds), what + "not opened: " + std::strerror(errno))) continue;
      vsim::SwitchSim sim(so);
      sim.Start();
      testing::CapturedOutput err;
      RunOptions o = LoopbackRun(sim.Port(), fds[1], err.fd());
      o.idle_limit_ms = 5000;
      o.run_limit_ms = kRunMs;
      const auto start = std::chrono::steady_clock::now();
      const int status = RunInventoryMain(o);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      ::close(fds[0]);
      ::close(fds[1]);
      c.Check(status == 1, what + "exit status " + std::to_string(status));
      c.Check(err.Text().ends_with(": report write failed: standard output: run took longer than "
                                   "1500 ms waiting for the reader\n"),
              what + "stderr: " + err.Text());
      c.Check(took.count() >= kRunMs && took.count() < kRunMs + 1000,
              what + "took " + std::to_string(took.count()) + " ms");
    }
    return c.Text();
  }));
}

// The failure line gets a short grace past the run's end: with the report
// and the failure in one full non-blocking pipe (2>&1), a reader that wakes
// just after the end still gets the line that says why the report stopped.
TEST(RunInventoryTest, FailureLineWaitsBrieflyForAReaderPastTheRunsEnd) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    int fds[2];
    if (!c.Check(NonBlockingPipe(fds), "non-blocking pipe")) return c.Text();
    // Full to the last byte, so not even the first line fits.
    std::string filler;
    while (::write(fds[1], "x", 1) == 1) filler += 'x';
    constexpr int kRunMs = 1500;
    RunOptions o = LoopbackRun(kSwitchPort, fds[1], fds[1]);
    o.run_limit_ms = kRunMs;
    const auto start = std::chrono::steady_clock::now();
    int status = -1;
    std::thread run([&] {
      status = RunInventoryMain(o);
      ::close(fds[1]);
    });
    // Well inside the grace, which the run's end starts.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(kRunMs + 250));
    const std::string got = ReadPipe(fds[0], 10000, [](const std::string&) { return false; });
    run.join();
    ::close(fds[0]);
    c.Check(status == 1, "exit status " + std::to_string(status));
    c.Check(got.starts_with(filler) && got.substr(filler.size())
                                           .ends_with(": report write failed: standard output: run "
                                                      "took longer than 1500 ms waiting for the "
                                                      "reader\n"),
            "after the filler: " + got.substr(std::min(filler.size(), got.size())));
    return c.Text();
  }));
}

// A run that ends early: the report exactly as far as it got, one failure
// line, what the switch received, and when the run may end (0: any time).
struct EarlyEnd {
  const char* name;
  vsim::Options sim;
  int idle_ms, run_ms;
  std::string report, err, sent;
  int min_ms, max_ms;
};

std::string CheckEarlyEnd(const EarlyEnd& e) {
  CheckList c;
  vsim::SwitchSim sim(e.sim);
  sim.Start();
  Outcome r = RunAgainst(&sim, e.idle_ms, true, e.run_ms);
  sim.Stop();
  const std::string took = std::to_string(r.took.count()) + " ms";
  c.Check(r.status == 1, "exit status " + std::to_string(r.status));
  c.Check(r.out == e.report, "report:\n" + r.out);
  c.Check(r.err == "vlan-inventory: " + e.err + "\n", "stderr: " + r.err);
  c.Check(sim.Received(0) == e.sent, "the switch received: " + sim.Received(0));
  if (e.max_ms > 0) {
    c.Check(r.took.count() >= e.min_ms && r.took.count() < e.max_ms,
            "took " + took + ", want " + std::to_string(e.min_ms) + " to " +
                std::to_string(e.max_ms) + " ms");
  }
  // The measurements, for the record; the namespace child must flush them.
  std::string last = r.out.ends_with("\r\n") ? r.out.substr(0, r.out.size() - 2) : r.out;
  last.erase(0, last.rfind('\n') + 1);
  const std::string err_line = r.err.substr(0, r.err.find('\n'));
  std::printf("[ %s ] %s | %s | %s\n", e.name, last.c_str(), err_line.c_str(), took.c_str());
  std::fflush(stdout);
  return c.Text().empty() ? "" : std::string(e.name) + ": " + c.Text();
}

vsim::Options SimWith(vsim::Fault fault) {
  vsim::Options o;
  o.fault = fault;
  return o;
}

// A switch that never shows a prompt after the banner (or never finishes
// the banner) is given up in the login: "iRC:=0", and the listing command
// then fails on the closed connection instead of taking whatever the switch
// sends next as its reply. After one idle limit, not two.
TEST(RunInventoryTest, BannerWithoutAPromptIsGivenUpAndTheRunFails) {
  constexpr int kIdleMs = 1000;
  const std::string idle =
      "send failed: Not Connected (gave up the switch: no data from the switch for 1 s)";
  const std::string no_rule = kConnected + "iRC:=0\r\n";
  const std::string rule = kConnected + kRule + "\r\niRC:=0\r\n";
  vsim::Options late;
  late.banner_delay_ms = kIdleMs * 3 / 2;
  vsim::Options user_name;
  user_name.username_prompt = true;
  user_name.username_prompt_text = "\r\nUser Name: ";
  const EarlyEnd cases[] = {
      {"banner later than the idle limit", late, kIdleMs, kRunLimitMs, no_rule, idle, "", kIdleMs,
       2 * kIdleMs - 100},
      {"no invitation at all", SimWith(vsim::Fault::kNoInvitation), kIdleMs, kRunLimitMs, no_rule,
       idle, "", kIdleMs, 2 * kIdleMs - 100},
      {"banner page repeated", SimWith(vsim::Fault::kBannerRepeats), kIdleMs, kRunLimitMs, rule,
       idle, "\r\n", kIdleMs, 2 * kIdleMs - 100},
      {"User Name prompt", user_name, kIdleMs, kRunLimitMs, rule, idle, "\r\n", kIdleMs,
       2 * kIdleMs - 100},
      {"banner past the reply bound", SimWith(vsim::Fault::kStreamInBanner), kIdleMs, kRunLimitMs,
       no_rule,
       "send failed: Not Connected (gave up the switch: reply from the switch exceeds 16 MiB)", "",
       0, 0},
  };
  for (const EarlyEnd& e : cases) {
    ExpectRan(netns_test::RunInPrivateNetns([&] { return CheckEarlyEnd(e); }));
  }
}

// A switch that sends a byte every half idle limit never trips it; the run
// limit, counted from the run's start, ends the run all the same.
TEST(RunInventoryTest, TrickleJustInsideTheIdleLimitEndsAtTheRunLimit) {
  constexpr int kIdleMs = 1000, kRunMs = 2500;
  vsim::Options banner = SimWith(vsim::Fault::kTrickleInBanner);
  vsim::Options listing = SimWith(vsim::Fault::kTrickleInListing);
  banner.segment_pause_us = listing.segment_pause_us = kIdleMs * 1000 / 2;
  const EarlyEnd cases[] = {
      {"trickle in the banner", banner, kIdleMs, kRunMs, kConnected + "iRC:=0\r\n",
       "send failed: Not Connected (gave up the switch: run took longer than 2500 ms)", "", kRunMs,
       kRunMs + 800},
      {"trickle in the listing", listing, kIdleMs, kRunMs, kConnected + kRule + "\r\niRC:=4\r\n",
       "receive failed: run took longer than 2500 ms", "\r\nshow vlan\r\n", kRunMs, kRunMs + 800},
  };
  for (const EarlyEnd& e : cases) {
    ExpectRan(netns_test::RunInPrivateNetns([&] { return CheckEarlyEnd(e); }));
  }
}

// Without CAP_NET_RAW and outside ping_group_range no ICMP socket opens; the
// failure line must say why the switch was never reached.
TEST(RunInventoryTest, MissingIcmpRightsAddAHintToTheFailure) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    // A new network namespace starts with ping_group_range "1 0": nobody.
    c.Check(netns_test::DropNetRawCapability().empty(), "drop CAP_NET_RAW");
    vsim::SwitchSim sim(vsim::Options{});
    sim.Start();
    Outcome r = RunAgainst(&sim, 5000, false);
    c.Check(r.status == 1, "exit status " + std::to_string(r.status));
    c.Check(r.out == "Connecting to 127.0.0.1...\r\niRC:=0\r\n", "report:\n" + r.out);
    c.Check(r.err.starts_with("vlan-inventory: send failed: Not Connected (no ICMP socket: ") &&
                r.err.find("cap_net_raw") != std::string::npos &&
                r.err.find("ping_group_range") != std::string::npos && r.err.ends_with(")\n") &&
                r.err.find('\n') == r.err.size() - 1,
            "stderr: " + r.err);
    return c.Text();
  }));
}

}  // namespace
}  // namespace vinv

// Test helper: run a piece of a test inside a private user + network namespace
// (what `unshare -rn` gives), in a forked child, with loopback up. Inside, the
// child is root of its own namespace: it may open raw sockets, set net.ipv4
// sysctls and send to any address without a packet leaving the machine.
//
//   auto run = vinv::netns_test::RunInPrivateNetns([] {
//     vinv::netns_test::CheckList checks;
//     checks.Check(vinv::PingHost("127.0.0.1", 1000, 40), "loopback answers");
//     return checks.Text();
//   });
//   if (run.status == vinv::netns_test::NetnsRun::Status::kUnavailable) GTEST_SKIP() <<
//   run.message; EXPECT_EQ(run.status, vinv::netns_test::NetnsRun::Status::kOk) << run.message;
//
// The body returns the empty text when all went well, else what went wrong.
// GoogleTest assertions inside the body would only reach the child: use CheckList.
// A test that calls RunInPrivateNetns is named in NETNS_TESTS (tests/CMakeLists.txt),
// which gives it the namespace label and time-out; netns_list_check.cc fails it if not.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/private_netns.h"

namespace vinv::netns_test {

struct NetnsRun {
  enum class Status {
    kOk,           // the body ran and returned the empty text
    kFailed,       // the body reported a problem, threw, crashed or ran too long
    kUnavailable,  // no namespace could be made here (user namespaces disabled)
  };
  Status status = Status::kFailed;
  std::string message;
};

// Collects failed checks of a body as text lines.
class CheckList {
 public:
  bool Check(bool ok, const std::string& what) {
    if (!ok) text_ += what + "\n";
    return ok;
  }
  void Fail(const std::string& what) { text_ += what + "\n"; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Lets the namespace's root open ICMP datagram sockets. A fresh namespace starts
// with them disallowed (raw sockets only), and as only gid 0 is mapped in it the
// kernel accepts no other range (both ends must be mapped ids).
inline std::string AllowPingSockets() {
  return netns::WriteProcFile("/proc/sys/net/ipv4/ping_group_range", "0 0");
}

// Takes CAP_NET_RAW away from the calling process (effective and permitted), as
// for a user who is not root: no raw sockets any more.
inline std::string DropNetRawCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return netns::ErrnoLine("capget", errno);
  data[0].effective &= ~(1U << CAP_NET_RAW);
  data[0].permitted &= ~(1U << CAP_NET_RAW);
  if (syscall(SYS_capset, &header, data) != 0) return netns::ErrnoLine("capset", errno);
  return {};
}

// For a body: gives the calling process a mount namespace of its own in which
// /etc is an empty tmpfs holding only `files` (name, content), so what the
// C library reads there (hosts, nsswitch.conf) is the test's, not the machine's.
inline std::string PrivateEtc(const std::vector<std::pair<std::string, std::string>>& files) {
  if (unshare(CLONE_NEWNS) != 0) return netns::ErrnoLine("unshare(CLONE_NEWNS)", errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return netns::ErrnoLine("mount --make-rprivate /", errno);
  }
  if (mount("tmpfs", "/etc", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    return netns::ErrnoLine("mount tmpfs on /etc", errno);
  }
  for (const auto& [name, content] : files) {
    const std::string path = "/etc/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return netns::ErrnoLine("create " + path, errno);
    const bool ok = netns::WriteAll(fd, content);
    const int err = errno;
    close(fd);
    if (!ok) return netns::ErrnoLine("write " + path, err);
  }
  return {};
}

inline std::string SetEchoIgnoreAll(bool ignore) {
  return netns::WriteProcFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", ignore ? "1" : "0");
}

// Calls of RunInPrivateNetns in this process so far. netns_list_check.cc
// holds each test to its place in NETNS_TESTS (tests/CMakeLists.txt) by it.
inline int& PrivateNetnsRuns() {
  static int runs = 0;
  return runs;
}

// Runs `body` in a forked child inside a fresh user + network namespace with
// loopback up, and waits at most `limit` for it (then the child is killed).
inline NetnsRun RunInPrivateNetns(const std::function<std::string()>& body,
                                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  ++PrivateNetnsRuns();
  NetnsRun run;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    run.message = netns::ErrnoLine("pipe2", errno);
    return run;
  }
  const pid_t child = fork();
  if (child < 0) {
    run.message = netns::ErrnoLine("fork", errno);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return run;
  }
  if (child == 0) {
    // The child reports "O", "F<text>" or "U<text>" and leaves with _exit, so
    // none of the parent's buffered output or test state is run twice.
    close(pipe_fds[0]);
    std::string report;
    bool unavailable = false;
    const std::string problem = netns::EnterPrivateNetns(&unavailable);
    if (!problem.empty()) {
      report = (unavailable ? "U" : "F") + problem;
    } else {
      try {
        const std::string failed = body();
        report = failed.empty() ? "O" : "F" + failed;
      } catch (const std::exception& e) {
        report = std::string("Fbody threw: ") + e.what();
      } catch (...) {
        report = "Fbody threw a non-standard exception";
      }
    }
    netns::WriteAll(pipe_fds[1], report);
    _exit(0);
  }

  close(pipe_fds[1]);
  std::string report;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd watch{pipe_fds[0], POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(pipe_fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(chunk, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  if (timed_out) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }

  if (timed_out) {
    run.message = "namespace child ran longer than " + std::to_string(limit.count()) + " ms";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.message = "namespace child ended abnormally (wait status " + std::to_string(status) + ")";
  } else if (report.empty()) {
    run.message = "namespace child reported nothing";
  } else if (report[0] == 'O') {
    run.status = NetnsRun::Status::kOk;
  } else {
    run.status = report[0] == 'U' ? NetnsRun::Status::kUnavailable : NetnsRun::Status::kFailed;
    run.message = report.substr(1);
  }
  return run;
}

}  // namespace vinv::netns_test

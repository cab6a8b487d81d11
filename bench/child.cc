/*
 * Launches a program with its output redirected to files, waits for it to end and collects its
 * timing and resource figures. RunChild does all it can before fork, leaving the child only system
 * calls up to execv. Afterwards the order matters: wait without reaping, stop the clock, read
 * /proc, then reap. Failures in the parent throw Failure, while those in the forked child show up
 * only as exit status 125, 126 or 127.
 */
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/failure.h"

namespace vinv::bench {
namespace {

constexpr char kChildFailed[] = "child process failed";

int OpenOutput(const std::string& path) {
  // Close-on-exec drops these descriptors at execv; the copies dup2 puts on 1 and 2 don't inherit
  // the flag and stay open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw Failure(kChildFailed, ErrnoText(path, errno));
  return fd;
}

// The pointers borrow the strings' storage, so argv must outlive them unchanged. execv needs the
// closing null.
std::vector<char*> ArgPointers(const std::vector<std::string>& argv) {
  std::vector<char*> ptrs;
  ptrs.reserve(argv.size() + 1);
  for (const std::string& a : argv) ptrs.push_back(const_cast<char*>(a.c_str()));
  ptrs.push_back(nullptr);
  return ptrs;
}

double Ms(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
}

// After fork only async-signal-safe calls: this process may have threads.
// A benchmark that dies takes its children along (the simulator would
// otherwise serve on in a namespace nobody can reach).
[[noreturn]] void ExecInChild(char* const* argv, int out_fd, int err_fd, pid_t parent) {
  // The death signal covers only a parent that dies after prctl; comparing getppid with the pid
  // taken before fork catches one already gone.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(125);
  if (::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(126);
  ::execv(argv[0], argv);
  ::_exit(127);
}

// Fields of /proc/PID/io; a zombie still has them, summed over its life.
void ReadWriteCounts(pid_t pid, ChildRun* run) {
  const std::string path = "/proc/" + std::to_string(pid) + "/io";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Returning early leaves both counts at -1, which MeasureDialog rejects for its warm-up run.
  if (fd < 0) return;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return;
  const std::string text(buf, static_cast<std::size_t>(n));
  // strtoll skips the blank after the label, so "syscw: 42" gives 42; an absent label gives -1.
  auto field = [&text](const char* name) -> long long {
    const std::size_t at = text.find(name);
    return at == std::string::npos
               ? -1
               : std::strtoll(text.c_str() + at + std::strlen(name), nullptr, 10);
  };
  run->write_calls = field("syscw:");
  run->write_bytes = field("wchar:");
}

}  // namespace

ChildRun RunChild(const std::vector<std::string>& argv, const std::string& stdout_path,
                  const std::string& stderr_path) {
  const std::vector<char*> args = ArgPointers(argv);
  const int out_fd = OpenOutput(stdout_path);
  const int err_fd = OpenOutput(stderr_path);
  using Clock = std::chrono::steady_clock;
  const pid_t parent = ::getpid();
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ExecInChild(args.data(), out_fd, err_fd, parent);
  // Saved at once, since the closes below may overwrite errno.
  const int fork_err = errno;
  ::close(out_fd);
  ::close(err_fd);
  if (pid < 0) throw Failure(kChildFailed, ErrnoText("fork", fork_err));
  ChildRun run;
  // Waited for without reaping first, so its /proc entry is still there.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) throw Failure(kChildFailed, ErrnoText("waitid", errno));
  }
  // Taken before the /proc read and the reaping, so neither counts as the child's wall time.
  run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  ReadWriteCounts(pid, &run);
  rusage usage{};
  while (::wait4(pid, &run.status, 0, &usage) < 0) {
    if (errno != EINTR) throw Failure(kChildFailed, ErrnoText("wait4", errno));
  }
  run.cpu_ms = Ms(usage.ru_utime) + Ms(usage.ru_stime);
  run.peak_rss_kib = usage.ru_maxrss;
  return run;
}

bool ExitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string StatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace vinv::bench

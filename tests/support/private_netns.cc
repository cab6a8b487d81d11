/*
 * Puts the calling process into a fresh user and network namespace, writes its id maps through
 * /proc and then raises lo by ioctl. Each step gives back an empty string or a line naming the
 * failed call, and the first failure ends the sequence. Nothing is rolled back: after a successful
 * unshare the process stays in the new namespace even when a later step fails.
 */
#include "support/private_netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vinv::netns {
namespace {

std::string LoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ErrnoLine("socket for SIOCSIFFLAGS", errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string result;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    result = ErrnoLine("SIOCGIFFLAGS lo", errno);
  } else {
    // SIOCSIFFLAGS sets the whole flag word, so IFF_UP is added to the flags just read.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) result = ErrnoLine("SIOCSIFFLAGS lo", errno);
  }
  close(fd);
  return result;
}

}  // namespace

std::string ErrnoLine(const std::string& what, int err) { return what + ": " + std::strerror(err); }

bool WriteAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may be partial: if 4 of 10 bytes went out, the next call offers the other 6.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string WriteProcFile(const std::string& path, const std::string& value) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoLine("open " + path, errno);
  const bool ok = WriteAll(fd, value);
  // Saved first because close may overwrite errno.
  const int err = errno;
  close(fd);
  return ok ? std::string() : ErrnoLine("write " + path, err);
}

std::string EnterPrivateNetns(bool* unavailable) {
  // The ids from before the unshare: inside, they read as the overflow id.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unavailable != nullptr) *unavailable = false;
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    if (unavailable != nullptr) *unavailable = true;
    return ErrnoLine(
        "needs a private user and network namespace, which this machine refuses"
        " (user namespaces off?): unshare(CLONE_NEWUSER|CLONE_NEWNET)",
        errno);
  }
  // setgroups must be denied before an unprivileged process may write gid_map.
  std::string problem = WriteProcFile("/proc/self/setgroups", "deny");
  // For uid 1000 this writes "0 1000 1": id 0 inside is 1000 outside, for one id.
  if (problem.empty())
    problem = WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  if (problem.empty())
    problem = WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  if (!problem.empty()) return problem;
  return LoopbackUp();
}

}  // namespace vinv::netns

/*
 * Moves the process into fresh user and network namespaces and makes loopback usable there. The
 * order is fixed: unshare, then the ID maps, then the interface flags, and a step that fails
 * raises Failure without undoing earlier ones.
 */
#include "private_net.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/failure.h"

namespace vinv::bench {
namespace {

constexpr char kNoNamespace[] = "no private network";

void WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw Failure(kNoNamespace, ErrnoText(path, errno));
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) throw Failure(kNoNamespace, ErrnoText(path, err));
}

}  // namespace

void EnterPrivateNetwork() {
  // Read before unshare, because until the maps are written these calls return the overflow ID.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    throw Failure(kNoNamespace, ErrnoText("unshare", errno));
  }
  // The kernel refuses an unprivileged gid_map write until setgroups is denied.
  WriteProcFile("/proc/self/setgroups", "deny");
  WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");

  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw Failure(kNoNamespace, ErrnoText("socket", errno));
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  int rc = ::ioctl(s, SIOCGIFFLAGS, &ifr);
  if (rc == 0) {
    // Adds IFF_UP to the flags just read, so the others stay as they were.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    rc = ::ioctl(s, SIOCSIFFLAGS, &ifr);
  }
  const int err = errno;
  ::close(s);
  if (rc != 0) throw Failure(kNoNamespace, ErrnoText("lo up", err));
}

}  // namespace vinv::bench

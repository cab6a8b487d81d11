// Test-only: a connected pair of packet sockets. Each write on one end
// arrives as one read on the other, so a test can see where a writer's
// calls broke its output, or decide where a reader's reads break.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace vinv::testing {

class PacketPair {
 public:
  PacketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_), 0); }
  ~PacketPair() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  PacketPair(const PacketPair&) = delete;
  PacketPair& operator=(const PacketPair&) = delete;

  int near() const { return fds_[0]; }
  int far() const { return fds_[1]; }
  // Gives up the near end to a new owner (a client that closes it).
  int ReleaseNear() {
    const int fd = fds_[0];
    fds_[0] = -1;
    return fd;
  }

  // Sends each piece as a packet of its own from the far end, then ends the
  // stream there. Only for what fits the socket's buffer at once.
  void SendAndClose(const std::vector<std::string>& pieces) {
    for (const std::string& p : pieces) {
      EXPECT_EQ(::send(fds_[1], p.data(), p.size(), MSG_NOSIGNAL), static_cast<ssize_t>(p.size()));
    }
    ::shutdown(fds_[1], SHUT_WR);
  }

  // The packets waiting at the far end, one text each, without blocking.
  std::vector<std::string> Packets() {
    std::vector<std::string> packets;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return packets;
      packets.emplace_back(buf, static_cast<std::size_t>(n));
    }
  }

  // The same, joined.
  std::string Received() {
    std::string text;
    for (const std::string& p : Packets()) text += p;
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace vinv::testing

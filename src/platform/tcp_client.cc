#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/failure.h"
#include "platform/resolve.h"

namespace vinv {
namespace {

constexpr std::size_t kInputBufferSize = 64 * 1024;
constexpr char kConnectFailed[] = "connect failed";
constexpr char kReceiveFailed[] = "receive failed";
constexpr char kSendFailed[] = "send failed";
constexpr char kNotConnected[] = "Not Connected";
constexpr char kGaveUp[] = "gave up the switch: ";
// How long our own end of a layer's session waits for the peer to end it.
constexpr int kLayerFinishMs = 1000;

}  // namespace

TcpClient::~TcpClient() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TcpClient::Peer() const { return Host + ":" + std::to_string(Port); }

void TcpClient::Connect(int limit_ms) {
  WillWait();
  Disconnect();
  IPv4 ip;
  try {
    ip = ResolveIPv4(Host);
  } catch (const Failure& f) {
    throw Failure(kConnectFailed, Peer() + ": " + f.message());
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  std::memcpy(&addr.sin_addr.s_addr, ip.data(), ip.size());
  addr.sin_port = htons(Port);

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw Failure(kConnectFailed, ErrnoText("socket", errno));
  auto fail = [&](const std::string& message) {
    ::close(fd);
    throw Failure(kConnectFailed, message);
  };
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) fail(ErrnoText(Peer(), errno));
    short revents = 0;
    int rc = PollFor(fd, POLLOUT, limit_ms, &revents);
    if (rc < 0) fail(ErrnoText(Peer() + ": poll", errno));
    if (rc == 0) fail(Peer() + ": not connected within " + std::to_string(limit_ms) + " ms");
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) fail(ErrnoText(Peer(), err));
  }
  // Blocking from here on: every wait is bounded by poll() in Refill.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Attach(fd);
  if (Layer) OpenLayer();
}

// Takes ownership of fd: Close or the destructor closes it.
void TcpClient::Attach(int fd) {
  Disconnect();
  fd_ = fd;
  in_.resize(kInputBufferSize);
  pos_ = len_ = 0;
}

// Picks the nearer limit; a negative ms counts as none. With ReadTimeout 0, IdleLimitMs 5000 and
// 3000 ms of the run left, the run's 3000 wins. A tie also goes to the run, so the failure names
// its end.
TcpClient::WaitLimit TcpClient::ReadLimit() const {
  const WaitLimit idle{ReadTimeout > 0 ? ReadTimeout : IdleLimitMs, false};
  const WaitLimit run{RunEnd.LeftMs(), true};
  return run.ms >= 0 && (idle.ms < 0 || run.ms <= idle.ms) ? run : idle;
}

std::string TcpClient::LimitReached(WaitLimit limit) const {
  if (limit.run_end) return RunEnd.ReachedText();
  return "no data from the switch for " + DurationText(limit.ms);
}

void TcpClient::Refill() {
  WillWait();
  if (fd_ < 0) throw Failure(kReceiveFailed, NotConnected());
  if (Layer) {
    RefillFromLayer();
    return;
  }
  for (;;) {
    const WaitLimit limit = ReadLimit();
    short revents = 0;
    // Past the run's end even a switch that never pauses is given up.
    int rc = limit.run_end && limit.ms == 0 ? 0 : PollFor(fd_, POLLIN, limit.ms, &revents);
    if (rc < 0) {
      const std::string why = ErrnoText("poll", errno);
      Lose(kReceiveFailed, why, kGaveUp + why);
    }
    if (rc == 0) {
      // A wait that a limit ends gives the switch up, so no later command
      // can take whatever it sends next as an answer.
      const std::string why = LimitReached(limit);
      Lose(kReceiveFailed, why, kGaveUp + why);
    }
    ssize_t n = ::recv(fd_, in_.data(), in_.size(), 0);
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    const std::string why = n == 0 ? Peer() + ": connection closed by the switch"
                                   : ErrnoText(Peer(), errno);
    Lose(kReceiveFailed, why, why);
  }
}

void TcpClient::SendAll(std::string_view a, std::string_view b) {
  WillWait();
  if (fd_ < 0) throw Failure(kSendFailed, NotConnected());
  if (Layer) {
    SendThroughLayer(a, b);
    return;
  }
  iovec iov[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
  int first = 0;
  while (first < 2) {
    msghdr msg{};
    msg.msg_iov = iov + first;
    msg.msg_iovlen = static_cast<std::size_t>(2 - first);
    // MSG_NOSIGNAL: a lost peer is a failure to report, not a SIGPIPE death.
    // MSG_DONTWAIT: a switch that takes nothing must not hold the run past
    // its end either.
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const WaitLimit limit{RunEnd.LeftMs(), true};
      short revents = 0;
      const int rc = PollFor(fd_, POLLOUT, limit.ms, &revents);
      if (rc > 0) continue;
      const std::string why = rc < 0 ? ErrnoText("poll", errno) : LimitReached(limit);
      Lose(kSendFailed, why, kGaveUp + why);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = ErrnoText(Peer(), errno);
      Lose(kSendFailed, why, why);
    }
    auto done = static_cast<std::size_t>(n);
    while (first < 2 && done >= iov[first].iov_len) {
      done -= iov[first].iov_len;
      ++first;
    }
    if (first < 2) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
}

void TcpClient::Await(short events, WaitLimit limit, const char* kind) {
  short revents = 0;
  const int rc = limit.run_end && limit.ms == 0 ? 0 : PollFor(fd_, events, limit.ms, &revents);
  if (rc > 0) return;
  const std::string why = rc < 0 ? ErrnoText("poll", errno) : LimitReached(limit);
  Lose(kind, why, kGaveUp + why);
}

void TcpClient::LoseInLayer(const Failure& f) {
  // A wait that a limit ended has closed the client already.
  if (fd_ < 0) throw;
  Lose(f.kind(), f.message(), f.message());
}

void TcpClient::OpenLayer() {
  try {
    Layer->Open(fd_, [this](short events) { Await(events, ReadLimit(), kReceiveFailed); });
  } catch (const Failure& f) {
    LoseInLayer(f);
  }
}

void TcpClient::RefillFromLayer() {
  std::size_t n = 0;
  try {
    n = Layer->Read(in_.data(), in_.size(),
                    [this](short events) { Await(events, ReadLimit(), kReceiveFailed); });
  } catch (const Failure& f) {
    LoseInLayer(f);
  }
  if (n == 0) {
    const std::string why = Peer() + ": connection closed by the switch";
    Lose(kReceiveFailed, why, why);
  }
  pos_ = 0;
  len_ = n;
}

void TcpClient::SendThroughLayer(std::string_view a, std::string_view b) {
  try {
    // As the socket's own sends: only the run's end bounds them.
    const auto wait = [this](short events) { Await(events, {RunEnd.LeftMs(), true}, kSendFailed); };
    Layer->Write(a, b, wait);
  } catch (const Failure& f) {
    LoseInLayer(f);
  }
}

void TcpClient::Write(std::string_view text) { SendAll(text, {}); }

void TcpClient::WriteLn(std::string_view text) { SendAll(text, "\r\n"); }

void TcpClient::Disconnect() {
  if (Layer && fd_ >= 0) {
    // A layer's peer may drop what it was sent last when the session ends
    // at once (a terminal hung up before it read "exit"); it is given a
    // moment to end the session itself.
    const Deadline grace = Deadline::After(kLayerFinishMs);
    try {
      Layer->Finish([this, &grace](short events) {
        const int left = RunEnd.IsSet() ? std::min(grace.LeftMs(), RunEnd.LeftMs())
                                        : grace.LeftMs();
        Await(events, {left, true}, kReceiveFailed);
      });
    } catch (...) {
      // Ours to end either way.
    }
    Layer->Close(true);
  }
  Close();
  lost_cause_.clear();
}

// Unlike Disconnect, leaves a reason for later calls to report.
void TcpClient::KeepClosed(std::string why) {
  Close();
  lost_cause_ = std::move(why);
}

void TcpClient::GiveUp(const std::string& kind, const std::string& why) {
  Lose(kind, why, kGaveUp + why);
}

// Closes before throwing, so whoever catches the failure already finds the client disconnected.
void TcpClient::Lose(const std::string& kind, const std::string& why, std::string cause) {
  Close();
  lost_cause_ = std::move(cause);
  throw Failure(kind, why);
}

std::string TcpClient::NotConnected() const {
  if (lost_cause_.empty()) return kNotConnected;
  return std::string(kNotConnected) + " (" + lost_cause_ + ")";
}

void TcpClient::Close() {
  if (Layer) Layer->Close(false);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  pos_ = len_ = 0;
}

}  // namespace vinv

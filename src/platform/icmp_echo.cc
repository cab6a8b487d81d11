#include "platform/icmp_echo.h"

#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/deadline.h"

namespace vinv {

namespace {

constexpr std::size_t kIcmpHeader = 8;
constexpr std::uint8_t kProtocolIcmp = 1;
// Biggest IPv4 datagram plus slack; a raw socket hands over the IP header too.
constexpr std::size_t kReceiveBuffer = 65536 + 512;
// Past its end the probe reads no more than this many packets: what was
// queued in time is looked at, but a flood of other ICMP (all of it reaches
// a raw socket) cannot hold the run.
constexpr int kMostLateReads = 64;

std::uint16_t Get16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

void Put16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += Get16(data + i);
  if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1]) << 8;
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// Shared by every echo of the process, so two probes never wait for the same reply.
std::uint16_t NextSequence() {
  static std::atomic<std::uint16_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// From the kernel's random source. False with errno set when it fails.
bool RandomId(std::uint16_t* id) {
  for (;;) {
    const ssize_t got = getrandom(id, sizeof *id, 0);
    if (got == static_cast<ssize_t>(sizeof *id)) return true;
    if (got < 0 && errno != EINTR) return false;
  }
}

int CodeForIcmpError(int type, int code) {
  switch (type) {
    case ICMP_DEST_UNREACH:
      switch (code) {
        case ICMP_NET_UNREACH:
        case ICMP_NET_UNKNOWN:
        case ICMP_NET_ANO:
        case ICMP_NET_UNR_TOS:
          return kEchoNetUnreachable;
        case ICMP_PROT_UNREACH:
          return kEchoProtocolUnreachable;
        case ICMP_PORT_UNREACH:
          return kEchoPortUnreachable;
        case ICMP_FRAG_NEEDED:
          return kEchoPacketTooBig;
        default:
          return kEchoHostUnreachable;
      }
    case ICMP_SOURCE_QUENCH:
      return kEchoSourceQuench;
    case ICMP_TIME_EXCEEDED:
      return code == ICMP_EXC_FRAGTIME ? kEchoTtlExpiredReassembly : kEchoTtlExpiredTransit;
    case ICMP_PARAMETERPROB:
      return kEchoParameterProblem;
    default:
      return kEchoGeneralFailure;
  }
}

// Errors the local stack reports on sendto/recv (a missing route, or an ICMP
// error the kernel turned into errno).
int CodeForErrno(int err) {
  switch (err) {
    case ENETUNREACH:
    case ENETDOWN:
      return kEchoNetUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN:
      return kEchoHostUnreachable;
    case ENOPROTOOPT:
      return kEchoProtocolUnreachable;
    case ECONNREFUSED:
      return kEchoPortUnreachable;
    case EMSGSIZE:
      return kEchoPacketTooBig;
    case ENOBUFS:
    case ENOMEM:
      return kEchoNoResources;
    default:
      return kEchoGeneralFailure;
  }
}

// What one received packet means for the echo we wait for.
struct Verdict {
  enum class What { kOther, kReply, kError } what = What::kOther;
  int code = 0;
};

bool IsOurRequest(const std::uint8_t* icmp, std::size_t size, std::uint16_t id,
                  std::uint16_t sequence) {
  return size >= kIcmpHeader && icmp[0] == ICMP_ECHO && Get16(icmp + 4) == id &&
         Get16(icmp + 6) == sequence;
}

// A raw socket sees every ICMP packet of the host with its IP header: our own
// request on loopback, other processes' replies, errors about anything.
Verdict JudgeRawPacket(const std::uint8_t* packet, std::size_t size, std::uint16_t id,
                       std::uint16_t sequence) {
  if (size < 20) return {};
  const std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
  if (ihl < 20 || size < ihl + kIcmpHeader || packet[9] != kProtocolIcmp) return {};
  const std::uint8_t* icmp = packet + ihl;
  const std::size_t icmp_size = size - ihl;
  if (InternetChecksum(icmp, icmp_size) != 0) return {};
  const int type = icmp[0];
  if (type == ICMP_ECHOREPLY) {
    if (Get16(icmp + 4) == id && Get16(icmp + 6) == sequence) return {Verdict::What::kReply, 0};
    return {};
  }
  if (type != ICMP_DEST_UNREACH && type != ICMP_SOURCE_QUENCH && type != ICMP_TIME_EXCEEDED &&
      type != ICMP_PARAMETERPROB) {
    return {};
  }
  // The error quotes the IP header and the first 8 bytes of the offending datagram.
  const std::uint8_t* inner = icmp + kIcmpHeader;
  const std::size_t inner_size = icmp_size - kIcmpHeader;
  if (inner_size < 20) return {};
  const std::size_t inner_ihl = static_cast<std::size_t>(inner[0] & 0x0F) * 4;
  if (inner_ihl < 20 || inner_size < inner_ihl + kIcmpHeader || inner[9] != kProtocolIcmp) {
    return {};
  }
  if (!IsOurRequest(inner + inner_ihl, inner_size - inner_ihl, id, sequence)) return {};
  return {Verdict::What::kError, CodeForIcmpError(type, icmp[1])};
}

// A datagram socket hands over only ICMP, and only echo replies for its identifier.
Verdict JudgeDatagramPacket(const std::uint8_t* icmp, std::size_t size, std::uint16_t id,
                            std::uint16_t sequence) {
  if (size < kIcmpHeader || icmp[0] != ICMP_ECHOREPLY) return {};
  if (Get16(icmp + 4) != id || Get16(icmp + 6) != sequence) return {};
  return {Verdict::What::kReply, 0};
}

// Errors for a datagram socket arrive on its error queue (IP_RECVERR), together
// with the request they are about. *read_one tells whether an entry was taken.
Verdict ReadErrorQueue(int fd, std::uint16_t id, std::uint16_t sequence, bool* read_one) {
  *read_one = false;
  std::uint8_t quoted[kIcmpHeader + 64];
  alignas(cmsghdr) char control[512];
  iovec iov{quoted, sizeof quoted};
  msghdr message{};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got = recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
  if (got < 0) return {};
  *read_one = true;
  const std::size_t quoted_size = std::min(static_cast<std::size_t>(got), sizeof quoted);
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
    sock_extended_err ee{};
    std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
    if (!IsOurRequest(quoted, quoted_size, id, sequence)) return {};
    if (ee.ee_origin == SO_EE_ORIGIN_ICMP) {
      return {Verdict::What::kError, CodeForIcmpError(ee.ee_type, ee.ee_code)};
    }
    return {Verdict::What::kError, CodeForErrno(static_cast<int>(ee.ee_errno))};
  }
  return {};
}

}  // namespace

std::optional<IcmpEcho> IcmpEcho::Open(int* err) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd >= 0) {
    const int on = 1;
    setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
    return IcmpEcho(fd, Kind::kDatagram);
  }
  fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd >= 0) {
    // Let the kernel drop what can never concern us (echo requests above all).
    icmp_filter filter{};
    filter.data = ~((1U << ICMP_ECHOREPLY) | (1U << ICMP_DEST_UNREACH) |
                    (1U << ICMP_SOURCE_QUENCH) | (1U << ICMP_TIME_EXCEEDED) |
                    (1U << ICMP_PARAMETERPROB));
    setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    return IcmpEcho(fd, Kind::kRaw);
  }
  if (err != nullptr) *err = errno;
  return std::nullopt;
}

IcmpEcho::IcmpEcho(IcmpEcho&& other) noexcept : fd_(other.fd_), kind_(other.kind_) {
  other.fd_ = -1;
}

IcmpEcho& IcmpEcho::operator=(IcmpEcho&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    kind_ = other.kind_;
    other.fd_ = -1;
  }
  return *this;
}

IcmpEcho::~IcmpEcho() {
  if (fd_ >= 0) close(fd_);
}

EchoResult IcmpEcho::Send(const IPv4& destination, const std::string& data, std::size_t reply_area,
                          int timeout_ms) {
  const SteadyTime end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(std::max(timeout_ms, 0));
  PendingEcho pending;
  const EchoResult sent = SendRequest(destination, data, reply_area, &pending);
  if (sent.last_error != 0) return sent;
  return AwaitReply(pending, end);
}

EchoResult IcmpEcho::SendRequest(const IPv4& destination, const std::string& data,
                                 std::size_t reply_area, PendingEcho* pending) {
  if (reply_area < kEchoReplyOverhead || data.size() > reply_area - kEchoReplyOverhead) {
    return {0, kEchoReplyAreaTooSmall};
  }

  const std::uint16_t sequence = NextSequence();
  // A datagram socket puts its own identifier in; we learn it after the send.
  // On a raw socket, which sees every echo reply of the host, it is ours to
  // pick: at random, so another process's echo cannot pass for this one.
  std::uint16_t id = 0;
  if (kind_ == Kind::kRaw && !RandomId(&id)) return {0, kEchoGeneralFailure, errno};

  std::vector<std::uint8_t> request(kIcmpHeader + data.size());
  request[0] = ICMP_ECHO;
  request[1] = 0;
  Put16(&request[4], id);
  Put16(&request[6], sequence);
  std::memcpy(request.data() + kIcmpHeader, data.data(), data.size());
  Put16(&request[2], InternetChecksum(request.data(), request.size()));

  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr.s_addr, destination.data(), destination.size());
  ssize_t sent;
  do {
    sent = sendto(fd_, request.data(), request.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return {0, CodeForErrno(errno), errno};

  if (kind_ == Kind::kDatagram) {
    sockaddr_in local{};
    socklen_t local_size = sizeof local;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
      return {0, kEchoGeneralFailure};
    }
    id = ntohs(local.sin_port);
  }
  *pending = PendingEcho{destination, id, sequence};
  return {};
}

EchoResult IcmpEcho::AwaitReply(const PendingEcho& pending, SteadyTime end) {
  const IPv4& destination = pending.destination;
  const std::uint16_t id = pending.id;
  const std::uint16_t sequence = pending.sequence;
  std::vector<std::uint8_t> buffer(kReceiveBuffer);
  int late_reads = 0;
  for (;;) {
    // Past the end this polls without waiting and reads on until the queue is
    // empty (or kMostLateReads): what came in time counts even when this
    // process is late to look (a loaded machine), and is judged like any
    // other packet.
    const int left = MsUntil(end, std::chrono::steady_clock::now());
    if (left == 0 && ++late_reads > kMostLateReads) return {0, kEchoTimedOut};
    short revents = 0;
    const int ready = PollFor(fd_, POLLIN, left, &revents);
    if (ready < 0) return {0, kEchoGeneralFailure, errno};
    if (ready == 0) return {0, kEchoTimedOut};

    if (kind_ == Kind::kDatagram && (revents & POLLERR) != 0) {
      bool read_one = false;
      const Verdict verdict = ReadErrorQueue(fd_, id, sequence, &read_one);
      if (verdict.what == Verdict::What::kError) return {0, verdict.code};
      // With the queue empty the error is pending on the socket: recv reports it.
      if (read_one && (revents & POLLIN) == 0) continue;
    }

    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t got = recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      // A pending socket error (an ICMP error the kernel already judged).
      return {0, CodeForErrno(errno), errno};
    }
    const auto size = static_cast<std::size_t>(got);
    const Verdict verdict = kind_ == Kind::kRaw
                                ? JudgeRawPacket(buffer.data(), size, id, sequence)
                                : JudgeDatagramPacket(buffer.data(), size, id, sequence);
    // Only the host asked answers: a reply from any other address, whatever
    // it carries, is not this echo's. (An error may come from any router.)
    if (verdict.what == Verdict::What::kReply &&
        std::memcmp(&from.sin_addr.s_addr, destination.data(), destination.size()) == 0) {
      return {1, 0};
    }
    if (verdict.what == Verdict::What::kError) return {0, verdict.code};
  }
}

}  // namespace vinv

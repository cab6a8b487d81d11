// One ICMP echo request and its answer, with failure codes in the usual echo
// status numbering (122: reply area too small, 11xxx: IP status). Like iputils ping it prefers
// an ICMP datagram socket (allowed by net.ipv4.ping_group_range, no privilege
// needed) and falls back to a raw socket (CAP_NET_RAW).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/deadline.h"
#include "platform/resolve.h"

namespace vinv {

// Failure codes of an echo.
inline constexpr int kEchoReplyAreaTooSmall = 122;
inline constexpr int kEchoNetUnreachable = 11002;
inline constexpr int kEchoHostUnreachable = 11003;
inline constexpr int kEchoProtocolUnreachable = 11004;
inline constexpr int kEchoPortUnreachable = 11005;
inline constexpr int kEchoNoResources = 11006;
inline constexpr int kEchoPacketTooBig = 11009;
inline constexpr int kEchoTimedOut = 11010;
inline constexpr int kEchoTtlExpiredTransit = 11013;
inline constexpr int kEchoTtlExpiredReassembly = 11014;
inline constexpr int kEchoParameterProblem = 11015;
inline constexpr int kEchoSourceQuench = 11016;
inline constexpr int kEchoBadDestination = 11018;
inline constexpr int kEchoGeneralFailure = 11050;

// The reply area must hold a 28-byte reply record, the echoed data and 8 bytes more.
inline constexpr std::size_t kEchoReplyOverhead = 28 + 8;

struct EchoResult {
  int replies = 0;     // 1 when the echo was answered
  int last_error = 0;  // 0, or one of the codes above
  int os_error = 0;    // the errno, when a call of this host's stack failed
};

// An echo request that went out: what its reply must carry.
struct PendingEcho {
  IPv4 destination{};
  std::uint16_t id = 0;
  std::uint16_t sequence = 0;
};

class IcmpEcho {
 public:
  enum class Kind { kDatagram, kRaw };

  // Opens a socket for one or more echoes. Both kinds refused: nullopt, the
  // errno of the last attempt in *err (when err is given).
  static std::optional<IcmpEcho> Open(int* err = nullptr);

  IcmpEcho(IcmpEcho&& other) noexcept;
  IcmpEcho& operator=(IcmpEcho&& other) noexcept;
  IcmpEcho(const IcmpEcho&) = delete;
  IcmpEcho& operator=(const IcmpEcho&) = delete;
  ~IcmpEcho();

  // Sends one echo request carrying `data` to `destination` and waits at most
  // `timeout_ms` (negative counts as 0) for the matching echo reply: from
  // `destination`, with this request's identifier and sequence. A reply
  // that would not fit `reply_area` bytes fails with kEchoReplyAreaTooSmall
  // before anything is sent.
  EchoResult Send(const IPv4& destination, const std::string& data, std::size_t reply_area,
                  int timeout_ms);

  // Send in its two steps. SendRequest sends the request and fills *pending;
  // a result with last_error set means nothing is on its way.
  EchoResult SendRequest(const IPv4& destination, const std::string& data, std::size_t reply_area,
                         PendingEcho* pending);
  // Waits until `end` for the reply to `pending` (or an ICMP error about it).
  // What is already queued when this looks counts, even with `end` passed.
  EchoResult AwaitReply(const PendingEcho& pending, SteadyTime end);

 private:
  IcmpEcho(int fd, Kind kind) : fd_(fd), kind_(kind) {}

  int fd_ = -1;
  Kind kind_ = Kind::kDatagram;
};

}  // namespace vinv

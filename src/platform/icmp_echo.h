// One ICMP echo request and its answer, with the failure codes callers of the
// Windows echo API know (122, 11002, 11010, ...). Like iputils ping it prefers
// an ICMP datagram socket (allowed by net.ipv4.ping_group_range, no privilege
// needed) and falls back to a raw socket (CAP_NET_RAW).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/resolve.h"

namespace vinv {

// Failure codes of an echo.
inline constexpr int kEchoReplyAreaTooSmall = 122;       // ERROR_INSUFFICIENT_BUFFER
inline constexpr int kEchoNetUnreachable = 11002;        // IP_DEST_NET_UNREACHABLE
inline constexpr int kEchoHostUnreachable = 11003;       // IP_DEST_HOST_UNREACHABLE
inline constexpr int kEchoProtocolUnreachable = 11004;   // IP_DEST_PROT_UNREACHABLE
inline constexpr int kEchoPortUnreachable = 11005;       // IP_DEST_PORT_UNREACHABLE
inline constexpr int kEchoNoResources = 11006;           // IP_NO_RESOURCES
inline constexpr int kEchoPacketTooBig = 11009;          // IP_PACKET_TOO_BIG
inline constexpr int kEchoTimedOut = 11010;              // IP_REQ_TIMED_OUT
inline constexpr int kEchoTtlExpiredTransit = 11013;     // IP_TTL_EXPIRED_TRANSIT
inline constexpr int kEchoTtlExpiredReassembly = 11014;  // IP_TTL_EXPIRED_REASSEM
inline constexpr int kEchoParameterProblem = 11015;      // IP_PARAM_PROBLEM
inline constexpr int kEchoSourceQuench = 11016;          // IP_SOURCE_QUENCH
inline constexpr int kEchoBadDestination = 11018;        // IP_BAD_DESTINATION
inline constexpr int kEchoGeneralFailure = 11050;        // IP_GENERAL_FAILURE

// The reply area must hold a 28-byte reply record, the echoed data and 8 bytes more.
inline constexpr std::size_t kEchoReplyOverhead = 28 + 8;

struct EchoResult {
  int replies = 0;     // 1 when the echo was answered
  int last_error = 0;  // 0, or one of the codes above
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

  Kind kind() const { return kind_; }

  // Sends one echo request carrying `data` to `destination` and waits at most
  // `timeout_ms` (negative counts as 0) for the matching echo reply. A reply
  // that would not fit `reply_area` bytes fails with kEchoReplyAreaTooSmall
  // before anything is sent.
  EchoResult Send(const IPv4& destination, const std::string& data, std::size_t reply_area,
                  int timeout_ms);

 private:
  IcmpEcho(int fd, Kind kind) : fd_(fd), kind_(kind) {}

  int fd_ = -1;
  Kind kind_ = Kind::kDatagram;
};

}  // namespace vinv

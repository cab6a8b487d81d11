// Reachability probe: does a host answer one ICMP echo request?
// SwitchConnect uses PingHost as the gate before every TCP connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/resolve.h"

namespace vinv {

// Size of the reply area handed to the echo; a reply must fit it.
inline constexpr std::size_t kPingReplyArea = 128;

// "Vexlorn" repeated to `size` characters; sizes below 18 give 18.
std::string EchoPayload(std::int32_t size);

// The first IPv4 address of a name or dotted text; 0.0.0.0 when it does not
// resolve. Nothing raised inside leaves it.
IPv4 HostToIPv4(const std::string& host) noexcept;

// Why a probe failed, for the run's report.
struct PingDetail {
  // The echo failure code (122, 11002, 11010, ... see platform/icmp_echo.h),
  // 11018 for a host that did not resolve, or the errno of the socket call when
  // no_icmp_socket is set; 0 after an answered probe.
  int last_error = 0;
  // The errno of the call that failed, when this host's own stack refused
  // the echo (EPERM: a packet filter dropped it on the way out); else 0.
  int os_error = 0;
  // Neither an ICMP datagram socket (net.ipv4.ping_group_range) nor a raw
  // socket (CAP_NET_RAW) could be opened.
  bool no_icmp_socket = false;
};

// Why a probe of `host` with `timeout_ms` was not answered, in words, for the
// failures that follow it ("no echo reply from 10.0.0.5 within 1000 ms").
std::string PingFailureText(const std::string& host, std::int32_t timeout_ms,
                            const PingDetail& detail);

// True when `host` answers one echo request of `size` data bytes within
// `timeout_ms`. Empty host, unresolvable host, no ICMP socket, no answer or any
// echo failure: false. `socket_opened`, when given, runs once the probe's
// socket is open and before anything is sent or received (the run drops its
// privileges there); what it raises leaves PingHost, which raises nothing
// else.
bool PingHost(const std::string& host, std::int32_t timeout_ms, std::int32_t size,
              PingDetail* detail = nullptr, const std::function<void()>& socket_opened = {});

}  // namespace vinv

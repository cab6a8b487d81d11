/*
 * Sends one ICMP echo to a host and turns the outcome into a yes or no plus a sentence for the
 * report. PingHost opens the socket, builds the payload, resolves the host and sends, filling a
 * PingDetail on the way. PingFailureText later reads that record, so it must be given the same
 * host and time-out as the probe.
 */
#include "reach/reach.h"

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/failure.h"
#include "platform/icmp_echo.h"

namespace vinv {

namespace {

constexpr std::string_view kPayloadWord = "Vexlorn";
constexpr std::int32_t kMinPayload = 18;

}  // namespace

std::string EchoPayload(std::int32_t size) {
  // Must come before the cast below: a negative size would turn into a huge unsigned length.
  if (size < kMinPayload) size = kMinPayload;
  // Same text as appending the word size/7+1 times and keeping `size`
  // characters, without building the longer text first.
  std::string payload(static_cast<std::size_t>(size), '\0');
  // The index wraps at the word's 7 characters: size 22 ends with i = 21, 21 % 7 = 0, so a fourth
  // "V" follows three whole words.
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = kPayloadWord[i % kPayloadWord.size()];
  }
  return payload;
}

IPv4 HostToIPv4(const std::string& host) noexcept {
  try {
    return ResolveIPv4(host);
  } catch (...) {
    // An unknown host is an answer here, not a failure: the probe says false.
    return IPv4{};
  }
}

std::string PingFailureText(const std::string& host, std::int32_t timeout_ms,
                            const PingDetail& detail) {
  // Tested first because last_error then holds a socket errno, which must not be matched against
  // the echo codes below.
  if (detail.no_icmp_socket) {
    return ErrnoText("no ICMP socket", detail.last_error);
  }
  // PingHost leaves last_error at 0 for an empty host, so only the host itself tells this case
  // apart.
  if (host.empty()) return "no echo sent: no host to probe";
  switch (detail.last_error) {
    case kEchoTimedOut:
      return "no echo reply from " + host + " within " + std::to_string(timeout_ms) + " ms";
    case kEchoBadDestination:
      return "no echo sent: no host address for " + host;
    case kEchoReplyAreaTooSmall:
      // With the 128-byte area, 92 data bytes still fit and 93 do not.
      return "no echo sent: the reply would not fit the " + std::to_string(kPingReplyArea) +
             "-byte reply area";
    default:
      break;
  }
  // The ICMP error that came back, or the local failure, in words.
  static constexpr struct {
    int code;
    std::string_view words;
  } kErrors[] = {
      {kEchoNetUnreachable, "network unreachable"},
      {kEchoHostUnreachable, "host unreachable"},
      {kEchoProtocolUnreachable, "protocol unreachable"},
      {kEchoPortUnreachable, "port unreachable"},
      {kEchoNoResources, "no buffer space"},
      {kEchoPacketTooBig, "packet too big"},
      {kEchoTtlExpiredTransit, "time to live exceeded in transit"},
      {kEchoTtlExpiredReassembly, "fragment reassembly time exceeded"},
      {kEchoParameterProblem, "parameter problem"},
      {kEchoSourceQuench, "source quench"},
  };
  const std::string failed = "echo to " + host + " failed";
  if (detail.last_error == kEchoGeneralFailure && detail.os_error != 0) {
    // Refused before it left this host: say by what.
    std::string text = ErrnoText(failed, detail.os_error);
    if (detail.os_error == EPERM) text += " (a packet filter on this host refused it)";
    return text;
  }
  // Stays as the text when no table row matches, so an unlisted code is still reported by number.
  std::string words = "error " + std::to_string(detail.last_error);
  for (const auto& e : kErrors) {
    if (e.code == detail.last_error) words = e.words;
  }
  return failed + ": " + words;
}

bool PingHost(const std::string& host, std::int32_t timeout_ms, std::int32_t size,
              PingDetail* detail, const std::function<void()>& socket_opened) {
  PingDetail local;
  PingDetail& out = detail != nullptr ? *detail : local;
  // Clears what an earlier probe left in a reused record.
  out = PingDetail{};
  int open_error = 0;
  std::optional<IcmpEcho> echo = IcmpEcho::Open(&open_error);
  if (!echo) {
    out.no_icmp_socket = true;
    out.last_error = open_error;
    return false;
  }
  // Kept outside the try block so that what the callback raises reaches the caller instead of
  // becoming false.
  if (socket_opened) socket_opened();
  bool result = false;
  try {
    const std::string payload = EchoPayload(size);
    if (host.empty()) return false;
    const IPv4 address = HostToIPv4(host);
    // Linux answers an echo to 0.0.0.0 itself, which would make an
    // unresolvable switch look reachable.
    if (address == IPv4{}) {
      out.last_error = kEchoBadDestination;
      return false;
    }
    const EchoResult echoed = echo->Send(address, payload, kPingReplyArea, timeout_ms);
    out.last_error = echoed.last_error;
    out.os_error = echoed.os_error;
    if (echoed.replies != 0) {
      result = true;
    } else {
      result = echoed.last_error == 0;
    }
  } catch (...) {
    result = false;
  }
  return result;
}

}  // namespace vinv

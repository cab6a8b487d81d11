#include "reach/reach.h"

#include <optional>
#include <string_view>

#include "platform/icmp_echo.h"

namespace vinv {

namespace {

constexpr std::string_view kPayloadWord = "Vexlorn";
constexpr std::int32_t kMinPayload = 18;

}  // namespace

std::string EchoPayload(std::int32_t size) {
  if (size < kMinPayload) size = kMinPayload;
  // Same text as appending the word size/7+1 times and keeping `size`
  // characters, without building the longer text first.
  std::string payload(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = kPayloadWord[i % kPayloadWord.size()];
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

bool PingHost(const std::string& host, std::int32_t timeout_ms, std::int32_t size,
              PingDetail* detail) noexcept {
  PingDetail local;
  PingDetail& out = detail != nullptr ? *detail : local;
  out = PingDetail{};
  bool result = false;
  try {
    const std::string payload = EchoPayload(size);
    int open_error = 0;
    std::optional<IcmpEcho> echo = IcmpEcho::Open(&open_error);
    if (!echo) {
      out.no_icmp_socket = true;
      out.last_error = open_error;
      return false;
    }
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

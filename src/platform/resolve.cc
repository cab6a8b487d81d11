#include "platform/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/failure.h"

namespace vinv {

namespace {

constexpr char kDottedQuad[] = "four decimal numbers 0-255 without leading zeros";

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

IPv4 ResolveIPv4(const std::string& host) {
  // A dotted quad becomes its four bytes here: the name service is never
  // asked, so nothing but the switch hears of the run and no look-up can
  // outlast the probe's time-out.
  IPv4 address{};
  if (::inet_pton(AF_INET, host.c_str(), address.data()) == 1) return address;
  // Numbers in any other form are refused rather than read the C library's
  // way (010 as octal 8, 0x7f, 127.1) or sent to the name service (300.1.1.1).
  in_addr other{};
  if (host.find_first_not_of("0123456789.") == std::string::npos ||
      ::inet_aton(host.c_str(), &other) != 0) {
    throw Failure("resolve failed",
                  "'" + host + "' is not a dotted IPv4 address (" + kDottedQuad + ")");
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One entry per address is enough; without a socket type every address comes
  // back three times (stream, datagram, raw).
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* raw_list = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &raw_list);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) throw Failure("resolve failed", ErrnoText(host, errno));
    throw Failure("resolve failed", host + ": " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw_list);
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr ||
        entry->ai_addrlen < sizeof(sockaddr_in)) {
      continue;
    }
    sockaddr_in in{};
    std::memcpy(&in, entry->ai_addr, sizeof in);
    std::memcpy(address.data(), &in.sin_addr.s_addr, address.size());
    return address;
  }
  throw Failure("resolve failed", "Error getting IP from HostName");
}

}  // namespace vinv

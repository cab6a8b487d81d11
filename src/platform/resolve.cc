#include "platform/resolve.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/failure.h"

namespace vinv {

namespace {

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

IPv4 ResolveIPv4(const std::string& host) {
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
    IPv4 address{};
    std::memcpy(address.data(), &in.sin_addr.s_addr, address.size());
    return address;
  }
  throw Failure("resolve failed", "Error getting IP from HostName");
}

std::string IPv4Text(const IPv4& address) {
  std::string text;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i != 0) text += '.';
    text += std::to_string(address[i]);
  }
  return text;
}

}  // namespace vinv

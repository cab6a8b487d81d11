// Host text to IPv4 address through the system resolver (getaddrinfo, IPv4 only).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vinv {

// Four bytes in network byte order, as the resolver gives them; 0.0.0.0 stands
// for a host that did not resolve.
using IPv4 = std::array<std::uint8_t, 4>;

// The first IPv4 address of `host` (a name or a dotted text). Throws
// Failure("resolve failed", ...) when there is no entry or no address.
IPv4 ResolveIPv4(const std::string& host);

// "127.0.0.1"
std::string IPv4Text(const IPv4& address);

}  // namespace vinv

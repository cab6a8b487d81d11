// Host text to IPv4 address: a dotted quad directly, a name through the
// system resolver (getaddrinfo, IPv4 only).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vinv {

// Four bytes in network byte order, as the resolver gives them; 0.0.0.0 stands
// for a host that did not resolve.
using IPv4 = std::array<std::uint8_t, 4>;

// The four bytes of a dotted quad, without any look-up; else the first IPv4
// address of the name `host`. Throws Failure("resolve failed", ...) for a
// number in another form (127.0.0.010, 0x7f.0.0.1, 300.1.1.1), and when a name
// has no entry or no address.
IPv4 ResolveIPv4(const std::string& host);

}  // namespace vinv

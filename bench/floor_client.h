// The floor: the least a client can do for the same dialog with the same
// simulator, so the tool's time can be read against what the bytes and the
// pager round trips themselves cost.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vinv::bench {

struct FloorReport {
  std::size_t lines = 0;  // each its own write() to fd 1
  std::size_t bytes = 0;  // all lines together, CR LF included
};

// Connects to 127.0.0.1:port (no echo probe), answers the banner with CR LF,
// sends "show vlan" answering every pager prompt with a space, writes the
// report lines, queries the VLANs of listing lines 10 to 18 with
// "show vlan N", and leaves with "exit". Raises Failure.
void RunFloorClient(std::uint16_t port, const FloorReport& report);

// The same dialog over a connected stream socket, the other end of which
// is, say, OpenSSH's ssh client's standard input and output.
void RunFloorClientOn(int fd, const FloorReport& report);

}  // namespace vinv::bench

// A private user + network namespace with loopback up, as `unshare -rn` and
// `ip link set lo up` give: shared by the tests' namespace children
// (netns.h) and the benchmark. Test and benchmark code only; the tool never
// links it.
#pragma once

#include <string>
#include <string_view>

namespace vinv::netns {

// "what: strerror(err)".
std::string ErrnoLine(const std::string& what, int err);

// Writes all of `text` to `fd`, again after EINTR. False on a failed write (errno tells).
bool WriteAll(int fd, std::string_view text);

// Writes `value` to a /proc file such as /proc/sys/net/ipv4/icmp_echo_ignore_all.
// Returns the empty text, or what went wrong.
std::string WriteProcFile(const std::string& path, const std::string& value);

// Moves the calling process into a new user and network namespace, maps its
// user and group to root there and brings loopback up. The kernel refuses a
// multi-threaded caller, so call it before any thread starts. Returns the
// empty text, or what went wrong; `unavailable` (when given) tells whether the
// namespace itself was refused (user namespaces off) rather than set up wrong.
std::string EnterPrivateNetns(bool* unavailable = nullptr);

}  // namespace vinv::netns

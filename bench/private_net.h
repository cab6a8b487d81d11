// The benchmark's own network namespace (what `unshare -rn` and
// `ip link set lo up` give the end-to-end tests), so the simulator can have
// port 23 and the tool's echo goes to a loopback nobody else uses.
#pragma once

namespace vinv::bench {

// Moves the calling process into a new user and network namespace, maps the
// caller to root there and brings loopback up. Must run before any thread
// starts; raises Failure when the kernel refuses.
void EnterPrivateNetwork();

}  // namespace vinv::bench

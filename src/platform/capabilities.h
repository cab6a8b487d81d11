// The process's capabilities (capabilities(7)).
#pragma once

namespace vinv {

// Gives up every capability of the calling thread, effective, permitted and
// inheritable, for good: what the echo probe's raw socket needed, a program
// that parses what the network sends must not keep. Raises
// Failure("capability drop failed", ...) should the kernel refuse.
void DropCapabilities();

}  // namespace vinv

// Every bound on one run, in one place. The layers below take them as
// settings (the probe's time-out and size, the client's idle limit and run
// deadline); only tests hand them other values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vinv {

// The echo gate: one request of this many data bytes, answered within this
// time, or no TCP connection is tried.
inline constexpr int kEchoTimeoutMs = 1000;
inline constexpr std::int32_t kEchoSize = 40;

// The TCP connection to the switch must open within this time.
inline constexpr int kConnectLimitMs = 5000;

// The longest wait for the next byte: a switch that stays connected but
// sends nothing is given up after this.
inline constexpr int kIdleLimitMs = 30 * 1000;

// A switch that trickles a byte just inside the idle limit, or a report
// reader that never reads, must not hold an unattended run forever: every
// wait ends this long after the run starts.
inline constexpr int kRunLimitMs = 10 * 60 * 1000;

// The failure line that ends a run may wait this long past the run's end
// for a reader that stopped (a report and its failure in one full pipe);
// the exit status tells in any case.
inline constexpr int kFailureLineGraceMs = 1000;

// Far above the largest real listing (well under 1 MiB); a switch that
// streams without a prompt must not run the host out of memory.
inline constexpr std::size_t kMaxReplyBytes = 16u * 1024 * 1024;

}  // namespace vinv

// One inventory run from the echo probe to the closing lines.
#pragma once

#include <cstdint>
#include <string>

#include "inventory/run_state.h"
#include "switch_cli/run_limits.h"

namespace vinv {

inline constexpr std::uint16_t kSwitchPort = 23;

// The fixed order of the run; failures travel out of it unhandled.
void RunInventory(RunState& run);

struct RunOptions {
  // The name the program was started under, for every line it writes.
  std::string program = "vlan-inventory";
  std::string host;
  std::uint16_t port = kSwitchPort;
  int idle_limit_ms = kIdleLimitMs;
  int run_limit_ms = kRunLimitMs;
  int out_fd = 1;
  int err_fd = 2;
  // Every capability is given up once the echo probe's socket is open. Off
  // only for a test that goes on using them in the same process.
  bool drop_capabilities = true;
};

// The program's whole life: sets up the run, drives RunInventory, and turns a
// failure that reaches it into one line on err_fd. Returns the exit status.
int RunInventoryMain(const RunOptions& options);

}  // namespace vinv

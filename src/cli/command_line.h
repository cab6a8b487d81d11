// The program's command line. With no arguments it is one inventory run;
// --help and --version only describe the build, so they are safe to try on a
// machine that must not talk to the switch.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "inventory/run_inventory.h"

namespace vinv {

inline constexpr int kUsageExitStatus = 2;

// What --help and --version print: the version, the switch address the
// binary was built for (options.host), the usage and the run's limits.
std::string UsageText(std::string_view version, const RunOptions& options);

// The whole program after main's process set-up: args are the arguments
// after the program name. Returns the exit status: that of the run when there
// are none, 0 after --help or --version, kUsageExitStatus (usage on err_fd)
// for anything else. Only the run touches the network.
int ProgramMain(std::span<const char* const> args, const RunOptions& options,
                std::string_view version);

}  // namespace vinv

// One inventory run from the echo probe to the closing lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "inventory/run_state.h"
#include "platform/ssh_settings.h"
#include "platform/stream_layer.h"
#include "switch_cli/run_limits.h"

namespace vinv {

inline constexpr std::uint16_t kSwitchPort = 23;

// The fixed order of the run; failures travel out of it unhandled.
void RunInventory(RunState& run);

// What a run leaves behind for a record of it (RunOptions::outcome). The run
// fills it and never reads it; without it the run is the same.
struct RunOutcome {
  std::chrono::system_clock::time_point started;
  std::chrono::milliseconds duration{0};
  bool ok = false;
  std::string failure_kind, failure_message;  // as in the standard-error line
  bool username_met = false;                  // the banner's wait ended at "Username"
};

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
  RunOutcome* outcome = nullptr;
  // With `outcome`: where the report's bytes go too, batch by batch as they
  // go to out_fd, so none of it is held for a record.
  ReportCopy* report_copy = nullptr;
  // With `outcome`: called with the whole reply to "show vlan" as it is
  // reported, while the run still holds it, for a record that reads more of
  // it than the run does.
  std::function<void(std::string_view reply)> listing_reported;
  // An SSH build's settings, for --help; none in a telnet build.
  std::optional<SshSettings> ssh;
  // Makes the layer the dialog's bytes pass through (the SSH channel), for
  // the switch of these options; empty: the socket's own bytes are the
  // dialog's.
  std::function<std::unique_ptr<StreamLayer>(const RunOptions&)> make_layer;
};

// The program's whole life: sets up the run, drives RunInventory, and turns a
// failure that reaches it into one line on err_fd. Returns the exit status.
int RunInventoryMain(const RunOptions& options);

}  // namespace vinv

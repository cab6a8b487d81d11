#include "inventory/run_inventory.h"

#include <chrono>
#include <exception>
#include <new>
#include <string>

#include "inventory/vlan_listing.h"
#include "inventory/vlan_query.h"
#include "platform/capabilities.h"
#include "platform/failure.h"
#include "switch_cli/switch_cli.h"

namespace vinv {
namespace {

constexpr char kIcmpRightsHint[] =
    " (the echo probe could not open an ICMP socket: run as root, give the binary "
    "cap_net_raw, or widen net.ipv4.ping_group_range to cover the user)";

void ReportFailure(const std::string& program, int err_fd, const std::string& kind,
                   const std::string& message, bool icmp_hint, const Deadline& run_end,
                   RunOutcome* outcome) {
  const std::string said = icmp_hint ? message + kIcmpRightsHint : message;
  if (outcome != nullptr) {
    outcome->failure_kind = kind;
    outcome->failure_message = said;
  }
  WriteErrorLine(err_fd, FailureLine(program, kind, said), run_end.Later(kFailureLineGraceMs));
}

// The report's copy, and the reply to "show vlan": the report line right
// after the login result's ("iRC:=" and the number, in two parts).
void KeepOutcome(ReportOutput& out, const RunOptions& options) {
  out.copy = options.report_copy;
  if (!options.listing_reported) return;
  out.Seen = [&options, after_login = false,
              reported = false](std::initializer_list<std::string_view> parts) mutable {
    if (after_login && !reported) {
      reported = true;
      options.listing_reported(parts.size() == 1 ? *parts.begin() : std::string_view());
    }
    after_login = parts.size() == 2 && *parts.begin() == "iRC:=";
  };
}

void EndOutcome(RunOutcome* outcome, std::chrono::steady_clock::time_point start, bool ok) {
  if (outcome == nullptr) return;
  outcome->ok = ok;
  outcome->duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
}

}  // namespace

void RunInventory(RunState& run) {
  run.out.Line({"Connecting to ", run.conn.Host, "..."});
  if (SwitchConnect(run.conn, &run.ping, run.ProbeOpened)) {
    run.out.Line("Connected. Authenticating...");
  }
  // The login and the disconnect absorb the dialog's failures; a failed write
  // of a line reported before them ends the run here.
  run.out.Flush();
  run.iRC = SwitchLogin(run.conn, run.out, kMaxReplyBytes, &run.username_met);
  run.out.Line({"iRC:=", std::to_string(run.iRC)});
  run.sData = SwitchCommand(run.conn, "show vlan");
  run.out.Line(run.sData);
  ParseVlanListing(run);
  QueryVlanSlots(run);
  run.out.Line("Disconnecting...");
  run.out.Flush();
  SwitchDisconnect(run.conn);
  run.out.Line("Done!");
  run.out.Line("m");
  run.out.Flush();
}

int RunInventoryMain(const RunOptions& options) {
  // From the run's start; the waits on the switch and on the report's reader
  // count against the same end.
  const Deadline run_end = Deadline::After(options.run_limit_ms);
  bool icmp_hint = false;
  RunOutcome* const outcome = options.outcome;
  const auto start = std::chrono::steady_clock::now();
  if (outcome != nullptr) outcome->started = std::chrono::system_clock::now();
  try {
    RunState run(options.out_fd, run_end);
    if (outcome != nullptr) KeepOutcome(run.out, options);
    run.conn.Port = options.port;
    run.conn.ReadTimeout = 0;
    run.conn.Host = options.host;
    run.conn.IdleLimitMs = options.idle_limit_ms;
    if (options.make_layer) run.conn.Layer = options.make_layer(options);
    if (options.drop_capabilities) run.ProbeOpened = DropCapabilities;
    try {
      RunInventory(run);
      if (outcome != nullptr) outcome->username_met = run.username_met;
      EndOutcome(outcome, start, true);
      return 0;
    } catch (...) {
      icmp_hint = run.ping.no_icmp_socket;
      // What the run reported before the failure goes out before the
      // failure's line; should that write fail too, the first failure is
      // still the one to tell.
      try {
        run.out.Flush();
      } catch (...) {
      }
      throw;
    }
  } catch (const Failure& f) {
    ReportFailure(options.program, options.err_fd, f.kind(), f.message(), icmp_hint, run_end,
                  outcome);
  } catch (const std::bad_alloc&) {
    ReportFailure(options.program, options.err_fd, "out of memory", "std::bad_alloc", icmp_hint,
                  run_end, outcome);
  } catch (const std::exception& e) {
    ReportFailure(options.program, options.err_fd, "internal error", e.what(), icmp_hint, run_end,
                  outcome);
  }
  EndOutcome(outcome, start, false);
  return 1;
}

}  // namespace vinv

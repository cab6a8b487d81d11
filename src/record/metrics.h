// DIR/ADDRESS.prom: the Prometheus text format, for node_exporter's textfile
// collector pointed at DIR. Every switch's file has the same HELP and TYPE
// lines, since the collector merges them into one family per name, and
// every sample the switch label, since it refuses a series two files share.
#pragma once

#include <optional>
#include <string>

#include "record/record_json.h"

namespace vinv {

struct LastRun {
  std::int64_t started = 0;
  std::int64_t duration_ms = 0;
  bool ok = false;
  std::int64_t consecutive_failures = 0;  // runs since the last good one
  std::string failure_kind;               // when !ok: last-run.json's failure kind
  ChangeTotals change_totals;             // over the folder's good records
};

// What the program is, for vlan_inventory_build_info.
struct BuildInfo {
  std::string version;    // "1.0.0"
  std::string transport;  // "telnet"
};

// `good` is the last good record: the one this run wrote, or the one a
// failed run left in place; absent before the first good run.
std::string MetricsText(const std::string& switch_address, const BuildInfo& build,
                        const LastRun& run, const std::optional<InventoryRecord>& good);

}  // namespace vinv

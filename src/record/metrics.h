// DIR/ADDRESS.prom: the Prometheus text format, for node_exporter's textfile
// collector pointed at DIR. Every switch's file has the same HELP and TYPE
// lines, since the collector merges them into one family per name.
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
};

// `good` is the last good record: the one this run wrote, or the one a
// failed run left in place; absent before the first good run.
std::string MetricsText(const std::string& switch_address, const LastRun& run,
                        const std::optional<InventoryRecord>& good);

}  // namespace vinv

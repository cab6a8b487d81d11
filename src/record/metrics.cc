/*
 * Builds the Prometheus text for one switch in a single string and returns it, touching no file
 * itself. MetricsText escapes the switch address once, then hands it to the helpers, which append
 * to that string, so the order of the calls is the order of the output. A family's HELP and TYPE
 * lines have to go in before its samples. What comes from the run is written each time, while what
 * comes from the last good record depends on there being one.
 */
#include "record/metrics.h"

#include <cstdio>

namespace vinv {
namespace {

// Escapes what would end or split a quoted label value: a"b becomes a\"b, and a newline becomes a
// backslash and an n, skipping the plain append so the sample stays on one line.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n";
  out += std::string("# TYPE ") + name + " " + type + "\n";
}

// A sample of `name` with the switch label and `more` after it (`,key="value"`).
void Sample(std::string& out, const char* name, const std::string& label, const std::string& more,
            const std::string& value) {
  // The label goes in as it is, so it must have been through LabelValue already.
  out += std::string(name) + "{switch=\"" + label + "\"" + more + "} " + value + "\n";
}

// For a gauge with a single sample and no further label; other families call Family and Sample
// themselves.
void Metric(std::string& out, const char* name, const char* help, const std::string& label,
            const std::string& value) {
  Family(out, name, "gauge", help);
  Sample(out, name, label, "", value);
}

// Escapes the value itself, so callers pass it raw. The leading comma lets results be joined and
// put straight after the switch label.
std::string Label(const char* key, const std::string& value) {
  return std::string(",") + key + "=\"" + LabelValue(value) + "\"";
}

// Integer arithmetic keeps the milliseconds exact, and the padding keeps their place: 61007 gives
// 61.007, not 61.7. Expects ms to be zero or more, since a negative remainder brings its own sign.
std::string Seconds(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

}  // namespace

std::string MetricsText(const std::string& switch_address, const BuildInfo& build,
                        const LastRun& run, const std::optional<InventoryRecord>& good) {
  const std::string label = LabelValue(switch_address);
  std::string out;
  Family(out, "vlan_inventory_build_info", "gauge",
         "1, with the version of the program that wrote this file and its transport to the "
         "switch's command line.");
  Sample(out, "vlan_inventory_build_info", label,
         Label("version", build.version) + Label("transport", build.transport), "1");
  Metric(out, "vlan_inventory_last_run_timestamp_seconds",
         "When the last inventory run started, in seconds since the epoch.", label,
         std::to_string(run.started));
  Metric(out, "vlan_inventory_last_run_success",
         "1 when the last inventory run ended whole and its record was kept, else 0.", label,
         run.ok ? "1" : "0");
  Metric(out, "vlan_inventory_consecutive_failures",
         "Inventory runs since the last good one: 0 after a good run, 1 after one failed run.",
         label, std::to_string(run.consecutive_failures));
  // The kind as a series of its own, as exporters give such a text: a label
  // on the count would start a new series whenever the kind changed. Its
  // HELP and TYPE stand in every file, so all of them have the same.
  Family(out, "vlan_inventory_last_failure_info", "gauge",
         "1 while the last inventory run failed, with its failure's kind, as in last-run.json.");
  if (!run.ok) {
    Sample(out, "vlan_inventory_last_failure_info", label, Label("kind", run.failure_kind), "1");
  }
  Family(out, "vlan_inventory_vlan_changes_total", "counter",
         "VLANs added, removed and renamed over the good inventory runs kept in this switch's "
         "record folder.");
  // The first element names std::pair so that the braced ones after it can take its type. A count
  // of 0 is written too, so all three series are there from the start.
  for (const auto& [kind, count] : {std::pair{"added", run.change_totals.added},
                                    {"removed", run.change_totals.removed},
                                    {"renamed", run.change_totals.renamed}}) {
    Sample(out, "vlan_inventory_vlan_changes_total", label, Label("kind", kind),
           std::to_string(count));
  }
  Metric(out, "vlan_inventory_last_run_duration_seconds",
         "How long the last inventory run took, in seconds.", label, Seconds(run.duration_ms));
  // Without a good record these four families are left out, since a 0 would read as a run in 1970
  // or a switch with no VLANs.
  if (good) {
    Metric(out, "vlan_inventory_last_success_timestamp_seconds",
           "When the last good inventory run started, in seconds since the epoch.", label,
           std::to_string(good->started_s));
    Metric(out, "vlan_inventory_vlans", "VLANs in the switch's listing at the last good run.",
           label, std::to_string(good->vlan_count));
    Metric(out, "vlan_inventory_vlan_changes",
           "VLANs added, removed and renamed at the last good run.", label,
           std::to_string(good->ChangeCount()));
    Metric(out, "vlan_inventory_listing_complete",
           "1 when the listing of the last good run ended at a prompt, 0 when it was cut short.",
           label, good->complete ? "1" : "0");
  }
  return out;
}

}  // namespace vinv

// The fleet at a glance: one row per switch folder under DIR, from its
// last-run.json and inventory.json, and what the operator must look at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/record_json.h"

namespace vinv::status {

struct SwitchStatus {
  std::string name;                      // the folder's name: the address
  std::optional<std::uint32_t> address;  // nullopt: a folder that is no address
  std::optional<LastRunRecord> last_run;
  std::optional<InventoryRecord> last_good;  // read without keeping the VLANs
  std::int64_t age_s = 0;                    // of last_good
  std::vector<std::string> problems;
  bool failed = false;
  bool stale = false;
  bool cut_short = false;
  bool changed = false;
};

struct FleetStatus {
  std::int64_t now_s = 0;
  std::int64_t max_age_s = 0;
  std::vector<SwitchStatus> switches;  // by address as numbers, other folders after
  std::size_t failed = 0;
  std::size_t stale = 0;
  std::size_t cut_short = 0;
  std::size_t changed = 0;

  // 0 when every last run was whole, none is stale and none cut short.
  int ExitStatus() const { return failed + stale + cut_short == 0 ? 0 : 1; }
};

// The switch folders of dir (hidden entries, files such as the .prom ones and
// anything else that is not a folder are left out). Throws Failure when dir
// itself cannot be listed.
struct SwitchFolder {
  std::string name;
  std::optional<std::uint32_t> address;
};
std::vector<SwitchFolder> ListSwitchFolders(const std::string& dir);

// Reads every switch's records; stale means no good record, or one older
// than max_age_s at now_s.
FleetStatus ReadFleet(const std::string& dir, std::int64_t now_s, std::int64_t max_age_s);

// Where a record's listing was cut short and what it carries unseen, for a
// person: "cut at listing line 15, VLAN 50: ... (10 VLANs not seen, kept as
// last seen)"; "" for a record whose listing was whole.
std::string CutWords(const InventoryRecord& good);

// "45m", "5h7m", "2d3h": an age for a person.
std::string AgeText(std::int64_t seconds);

// The table's columns as texts: the header, and a switch's row (the state
// in words, then why). The text table and the page show the same.
using StatusRow = std::vector<std::string>;
StatusRow StatusHeader();
StatusRow StatusRowOf(const SwitchStatus& sw);
// "3 switches: 1 failed, 1 stale, 0 cut short, 1 changed" (no line end).
std::string SummaryText(const FleetStatus& fleet);

// The table: a header, one row per switch, one summary line.
std::string FleetText(const FleetStatus& fleet);
// The same as one JSON document (schema 1).
std::string FleetJson(const FleetStatus& fleet);

}  // namespace vinv::status

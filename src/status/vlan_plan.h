// The fleet against a VLAN plan: the plan a source of truth exports as CSV
// (columns vid and name, any case, others ignored; optional columns site,
// group and status as NetBox's VLAN export writes them, and switches, of
// blank-separated addresses, empty for every switch), and what each
// switch's last good record has that the plan does not, or the other way
// round.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "status/site_map.h"
#include "status/vlan_names.h"

namespace vinv::status {

inline constexpr int kMaxVlanId = 4094;

// The whole plan file (a FIFO too, for a plan piped from its source). Throws
// Failure (kind "unusable plan", "PATH: cause") when it cannot be read or is
// larger than kMaxCsvBytes: a plan of every VLAN for each of 10,000
// switches named one by one is far below it.
std::string ReadPlanFile(const std::string& path);

// VLAN numbers 1 to 4094, as a set.
using VlanSet = std::bitset<kMaxVlanId + 1>;

// "1,1002-1005": numbers and ranges, comma-separated; nullopt for anything
// else (an empty item, a number outside 1 to 4094, a range that runs down).
std::optional<VlanSet> ParseVlanList(std::string_view text);

// NetBox's VLAN statuses: active is expected on its switches, reserved may
// be there or not, deprecated is expected to be gone.
enum class PlanStatus { kActive, kReserved, kDeprecated };

struct PlanVlan {
  int id = 0;
  std::string name;                     // as NetBox stores it: stripped; empty for any name
  std::vector<std::uint32_t> switches;  // as SwitchAddressNumber; empty: every switch
  SiteScope scope;                      // the row's site and group; empty for neither
  PlanStatus status = PlanStatus::kActive;
  std::size_t line = 0;
};

// A row of the plan read otherwise than the file has it: its name as given.
struct PlanRowNote {
  std::size_t line = 0;
  int id = 0;
  std::string given;
  std::string read;
};

class VlanPlan {
 public:
  // The plan in text (a whole CSV file). Throws Failure (kind "unusable
  // plan") naming the line: a missing vid or name column, a VID that is not
  // 1 to 4094, one VID twice for one switch or one scope, a status NetBox
  // has not, a name that is not UTF-8, an address that is none, or
  // malformed CSV. A row's switches, when it names any, say where it
  // applies, before its site and group.
  static VlanPlan Parse(std::string_view text);

  const std::vector<PlanVlan>& vlans() const { return vlans_; }
  // What the plan has for the switch, by number, the most narrowly scoped
  // row of a number where several apply: switches, then site and group,
  // group, site, neither. With `map` a row of a site or group applies to
  // its switches only; without one, it applies to every switch unless its
  // VID is in another scope too (left_out).
  std::vector<const PlanVlan*> For(std::uint32_t address, const SiteMap* map = nullptr) const;
  // The rows of a site or group whose VID is in another scope too: without
  // a map there is no telling where they apply.
  const std::vector<std::size_t>& left_out() const { return left_out_; }
  // The rows whose name was stripped of blanks, as NetBox would store it.
  const std::vector<PlanRowNote>& changed() const { return changed_; }

 private:
  std::vector<PlanVlan> vlans_;     // in the file's order
  std::vector<std::size_t> every_;  // entries for every switch, by number
  // Without a map: every_ and the scoped entries not left out, by number.
  std::vector<std::size_t> everywhere_;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_switch_;  // by number
  std::map<SiteScope, std::vector<std::size_t>> scoped_;                   // by number
  std::vector<std::size_t> left_out_;
  std::vector<PlanRowNote> changed_;
};

enum class DriftKind { kMissing, kUnexpected, kMisnamed, kDeprecated };

struct Difference {
  DriftKind kind = DriftKind::kMissing;
  int id = 0;
  std::string bytes;           // the switch's exact name; the plan's when missing
  std::string plan;            // the plan's name, when misnamed
  SiteScope scope;             // the plan row's, the switch's when unexpected; none without a map
  std::int64_t last_seen = 0;  // the switch's VLAN was not seen by its last run: when it last was
};

// The differences between the plan for the switch and its VLANs, by number;
// numbers in `ignore` are left out. Names compare by their exact bytes, or
// as NetBox would have stored the switch's (NetboxNameOf), so that the
// import file given back shows no misnamed VLAN it did not change.
std::vector<Difference> PlanDrift(const VlanPlan& plan, std::uint32_t address,
                                  const std::vector<NamedVlan>& vlans, const VlanSet& ignore,
                                  const SiteMap* map = nullptr);

}  // namespace vinv::status

namespace vinv::status {

struct SwitchDrift {
  std::string switch_name;
  std::vector<Difference> differences;  // by number
  std::optional<SiteScope> scope;       // the map's; nullopt when it does not name the switch
};

// What the summary says of the plan and the map beside the drift.
struct PlanContext {
  const VlanPlan* plan = nullptr;
  bool mapped = false;  // --sites given
};

// One line per difference, by switch then number ("10.0.0.6   misnamed    10
// SERVER_ROOM (plan: SERVERS)", " site=HQ" after it for a scoped row),
// names shown with control bytes escaped; then "3 switches: 2 with drift (1
// missing, 1 unexpected, 1 misnamed)", the deprecated when any, how many
// records could not be read, rows left out and switches the map does not
// name, when any.
std::string DriftText(const std::vector<SwitchDrift>& fleet, std::size_t unread,
                      const PlanContext& context = {});
// The same as JSON, names exact: {"plan", "switches": [{"switch", "missing",
// "unexpected", "misnamed", "deprecated"}], "problems", "changed",
// "left_out", "summary"}.
std::string DriftJson(std::string_view plan_path, const std::vector<SwitchDrift>& fleet,
                      const std::vector<std::string>& problems, const PlanContext& context = {});

}  // namespace vinv::status

// The fleet against a VLAN plan: the plan a source of truth exports as CSV
// (columns vid and name, any case, others ignored; an optional switches
// column of blank-separated addresses, empty for every switch), and what
// each switch's last good record has that the plan does not, or the other
// way round.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "status/vlan_names.h"

namespace vinv::status {

inline constexpr int kMaxVlanId = 4094;

// A plan of every VLAN for each of 10,000 switches named one by one is far
// below this; a file past it is no plan.
inline constexpr std::size_t kMaxPlanBytes = std::size_t{64} << 20;

// The whole plan file (a FIFO too, for a plan piped from its source). Throws
// Failure (kind "unusable plan", "PATH: cause") when it cannot be read or is
// larger than kMaxPlanBytes.
std::string ReadPlanFile(const std::string& path);

// VLAN numbers 1 to 4094, as a set.
using VlanSet = std::bitset<kMaxVlanId + 1>;

// "1,1002-1005": numbers and ranges, comma-separated; nullopt for anything
// else (an empty item, a number outside 1 to 4094, a range that runs down).
std::optional<VlanSet> ParseVlanList(std::string_view text);

struct PlanVlan {
  int id = 0;
  std::string name;
  std::vector<std::uint32_t> switches;  // as SwitchAddressNumber; empty: every switch
  std::size_t line = 0;
};

class VlanPlan {
 public:
  // The plan in text (a whole CSV file). Throws Failure (kind "unusable
  // plan") naming the line: a missing vid or name column, a VID that is not
  // 1 to 4094, one VID twice for one switch, a name that is not UTF-8, an
  // address that is none, or malformed CSV.
  static VlanPlan Parse(std::string_view text);

  const std::vector<PlanVlan>& vlans() const { return vlans_; }
  // What the plan has for the switch, by number.
  std::vector<const PlanVlan*> For(std::uint32_t address) const;

 private:
  std::vector<PlanVlan> vlans_;     // in the file's order
  std::vector<std::size_t> every_;  // entries for every switch, by number
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_switch_;  // by number
};

enum class DriftKind { kMissing, kUnexpected, kMisnamed };

struct Difference {
  DriftKind kind = DriftKind::kMissing;
  int id = 0;
  std::string bytes;           // the switch's exact name; the plan's when missing
  std::string plan;            // the plan's name, when misnamed
  std::int64_t last_seen = 0;  // the switch's VLAN was not seen by its last run: when it last was
};

// The differences between the plan for the switch and its VLANs, by number;
// numbers in `ignore` are left out. Names compare by their exact bytes.
std::vector<Difference> PlanDrift(const VlanPlan& plan, std::uint32_t address,
                                  const std::vector<NamedVlan>& vlans, const VlanSet& ignore);

}  // namespace vinv::status

namespace vinv::status {

struct SwitchDrift {
  std::string switch_name;
  std::vector<Difference> differences;  // by number
};

// One line per difference, by switch then number ("10.0.0.6   misnamed    10
// SERVER_ROOM (plan: SERVERS)"), names shown with control bytes escaped; then
// "3 switches: 2 with drift (1 missing, 1 unexpected, 1 misnamed)", and how
// many records could not be read when any.
std::string DriftText(const std::vector<SwitchDrift>& fleet, std::size_t unread);
// The same as JSON, names exact: {"plan", "switches": [{"switch", "missing",
// "unexpected", "misnamed"}], "problems", "summary"}.
std::string DriftJson(std::string_view plan_path, const std::vector<SwitchDrift>& fleet,
                      const std::vector<std::string>& problems);

}  // namespace vinv::status

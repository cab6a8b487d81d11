/*
 * Reads a VLAN plan from CSV and holds the switches' listed VLANs against it. VlanPlan::Parse
 * checks the rows and files them in lists of indexes into vlans_; For picks the rows that apply to
 * one switch, and PlanDrift walks these beside the switch's own VLANs, both in number order, to
 * collect differences. DriftText and DriftJson print the differences and take their totals from
 * Count. A row that Parse cannot accept throws a Failure naming its line, so no partly read plan
 * is handed on.
 */
#include "status/vlan_plan.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>

#include "fleet/switch_name.h"
#include "fleet/visible_text.h"
#include "platform/failure.h"
#include "record/record_format.h"
#include "status/csv_records.h"
#include "status/netbox_rules.h"

namespace vinv::status {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trimmed(std::string_view text) {
  const std::size_t from = text.find_first_not_of(kBlanks);
  if (from == std::string_view::npos) return {};
  // Some character other than a blank exists by now, so find_last_not_of finds one too. For " ab "
  // from is 1 and the last is 2, which gives a length of 2.
  return text.substr(from, text.find_last_not_of(kBlanks) - from + 1);
}

// A VLAN number of digits only, 1 to 4094.
std::optional<int> VlanNumber(std::string_view text) {
  // Four characters keep value at 9999 at most, so the arithmetic cannot overflow. Leading zeros
  // pass within that length: "0010" is 10, "00010" is refused.
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMaxVlanId) return std::nullopt;
  return value;
}

// Changes ASCII letters only, whatever the locale, and so leaves the bytes of multi-byte UTF-8
// characters as they are.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Parse relies on this not returning: it dereferences optionals right after the check that would
// have led here.
[[noreturn]] void Unusable(std::size_t line, const std::string& what) {
  throw Failure("unusable plan", "line " + std::to_string(line) + ": " + what);
}

// DriftJson uses these words as the keys of its arrays, so the list of kinds written out there
// must spell them the same way.
constexpr const char* KindName(DriftKind kind) {
  switch (kind) {
    case DriftKind::kMissing:
      return "missing";
    case DriftKind::kUnexpected:
      return "unexpected";
    case DriftKind::kMisnamed:
      return "misnamed";
    case DriftKind::kDeprecated:
      return "deprecated";
  }
  return "";
}

// drifting counts switches and by_kind counts differences: one switch with three missing VLANs
// adds 1 to the first and 3 to the missing count.
struct DriftCounts {
  std::size_t drifting = 0;
  // Indexed by DriftKind's numeric value. Both printers read 0 as missing, 1 as unexpected, 2 as
  // misnamed and 3 as deprecated, so reordering or extending the enum means changing them and this
  // size.
  std::size_t by_kind[4] = {};
};

DriftCounts Count(const std::vector<SwitchDrift>& fleet) {
  DriftCounts counts;
  for (const auto& sw : fleet) {
    if (!sw.differences.empty()) ++counts.drifting;
    for (const auto& d : sw.differences) ++counts.by_kind[static_cast<int>(d.kind)];
  }
  return counts;
}

// Splits the number from its highest byte down: 0x0A000005 gives 10, 0, 0 and 5.
std::string AddressName(std::uint32_t address) {
  return AddressText({static_cast<std::uint8_t>(address >> 24),
                      static_cast<std::uint8_t>(address >> 16),
                      static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
}

}  // namespace

std::string ReadPlanFile(const std::string& path) { return ReadCsvFile(path, "unusable plan"); }

// "10, 20-22" sets 10, 20, 21 and 22. A single bad item discards the whole list; an empty text or
// a trailing comma leaves an empty item, which is no number, and so gives nullopt as well.
std::optional<VlanSet> ParseVlanList(std::string_view text) {
  VlanSet set;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trimmed(text.substr(0, comma));
    const std::size_t dash = item.find('-');
    const auto low = VlanNumber(item.substr(0, dash));
    // A lone number is a range of itself. The parts around the dash are not trimmed, so "10 - 12"
    // is refused, and a second dash lands in the upper part, where it fails as a character that is
    // no digit.
    const auto high = dash == std::string_view::npos ? low : VlanNumber(item.substr(dash + 1));
    if (!low || !high || *high < *low) return std::nullopt;
    for (int id = *low; id <= *high; ++id) set.set(static_cast<std::size_t>(id));
    if (comma == std::string_view::npos) return set;
    text.remove_prefix(comma + 1);
  }
}

// Works in two passes. The first checks the rows in file order and stores them; the second files
// them into the index lists, which has to wait until the whole plan is known, because a later row
// with the same VID can decide whether a scoped row applies without a map.
VlanPlan VlanPlan::Parse(std::string_view text) {
  const std::vector<CsvRecord> records = ParseCsvFile(text, "unusable plan");
  if (records.empty()) Unusable(1, "no header row");
  const CsvRecord& header = records.front();
  std::optional<std::size_t> vid_at, name_at, switches_at, site_at, group_at, status_at;
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    const std::string column = Lower(NetboxStripped(header.fields[i]));
    // Columns may stand in any order and letter case, and unknown ones are ignored. Each known
    // name is paired with a pointer to its position, so one loop fills all six and notices a name
    // given twice.
    for (auto [want, at] : {std::pair{"vid", &vid_at}, std::pair{"name", &name_at},
                            std::pair{"switches", &switches_at}, std::pair{"site", &site_at},
                            std::pair{"group", &group_at}, std::pair{"status", &status_at}}) {
      if (column != want) continue;
      if (*at) Unusable(header.line, "two '" + column + "' columns");
      *at = i;
    }
  }
  if (!vid_at) Unusable(header.line, "no 'vid' column");
  if (!name_at) Unusable(header.line, "no 'name' column");
  const std::size_t vid_column = *vid_at;
  const std::size_t name_column = *name_at;

  VlanPlan plan;
  // The line where each number was first given for every switch; 0 stands for not yet. The extra
  // element lets the VLAN number itself be the index.
  std::vector<std::size_t> every_line(kMaxVlanId + 1, 0);
  std::map<int, std::pair<std::uint32_t, std::size_t>> first_specific;  // id: a switch, its line
  std::map<std::pair<std::uint32_t, int>, std::size_t> specific_line;
  std::map<std::pair<SiteScope, int>, std::size_t> scoped_line;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& row = records[r];
    // Blank rows, as a spreadsheet leaves at the end.
    if (std::all_of(row.fields.begin(), row.fields.end(),
                    [](const std::string& f) { return NetboxStripped(f).empty(); })) {
      continue;
    }
    // Must come before the columns are read: the positions found in the header index row.fields
    // without a bounds check.
    if (row.fields.size() != header.fields.size()) {
      Unusable(row.line, std::to_string(row.fields.size()) + " fields, the header has " +
                             std::to_string(header.fields.size()));
    }
    PlanVlan vlan;
    vlan.line = row.line;
    const std::string& vid = row.fields[vid_column];
    const auto id = VlanNumber(Trimmed(vid));
    if (!id) Unusable(row.line, "VID '" + vid + "' is not a VLAN number 1 to 4094");
    vlan.id = *id;
    const std::string& given = row.fields[name_column];
    // Wrapping name_column in an optional lets one loop cover it together with the two columns
    // that may be absent. Plan names and scopes go into the JSON without the name_hex a switch's
    // name gets, so bytes that are not UTF-8 are refused here. The converted text is dropped, as
    // only the flag is wanted.
    for (const auto at : {std::optional<std::size_t>(name_column), site_at, group_at}) {
      bool utf8 = true;
      if (at) (void)NameForJson(row.fields[*at], &utf8);
      if (!utf8) {
        Unusable(row.line, std::string(at == name_column ? "the name" : "the site or group") +
                               " of VID " + vid + " is not UTF-8");
      }
    }
    // NetBox strips what a form is given: the name it holds has no blanks
    // at either end, and so the switch's is compared with that.
    vlan.name = NetboxStripped(given);
    // Kept with both spellings so that DriftJson can show which names were read differently from
    // how the plan gives them.
    if (vlan.name != given) plan.changed_.push_back({row.line, vlan.id, given, vlan.name});
    if (site_at) vlan.scope.site = NetboxStripped(row.fields[*site_at]);
    if (group_at) vlan.scope.group = NetboxStripped(row.fields[*group_at]);
    if (status_at) {
      // The export writes the label, the import takes the value.
      const std::string status = Lower(NetboxStripped(row.fields[*status_at]));
      // An empty or active cell matches neither branch and leaves the status a PlanVlan starts
      // with.
      if (status == "reserved") {
        vlan.status = PlanStatus::kReserved;
      } else if (status == "deprecated") {
        vlan.status = PlanStatus::kDeprecated;
      } else if (!status.empty() && status != "active") {
        Unusable(row.line, "status '" + row.fields[*status_at] + "' of VID " + vid +
                               " is none of Active, Reserved and Deprecated");
      }
    }
    if (switches_at) {
      std::string_view rest = row.fields[*switches_at];
      // find_first_not_of gives npos when only blanks are left; min turns that into the size, so
      // substr returns an empty rest and ends the loop instead of throwing. With two addresses and
      // two blanks between them, the second turn first skips both blanks.
      while (
          !(rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(kBlanks)))).empty()) {
        const std::string_view word = rest.substr(0, rest.find_first_of(kBlanks));
        rest.remove_prefix(word.size());
        const auto address = SwitchAddressNumber(word);
        if (!address) {
          Unusable(row.line,
                   "'" + std::string(word) + "' is not a switch address such as 10.0.0.5");
        }
        // A switch named twice in one cell is kept once. Otherwise the check against specific_line
        // below would report the row as a duplicate of itself.
        if (std::find(vlan.switches.begin(), vlan.switches.end(), *address) ==
            vlan.switches.end()) {
          vlan.switches.push_back(*address);
        }
      }
    }
    // Switches named one by one say where the row applies, before a site.
    if (!vlan.switches.empty()) vlan.scope = {};
    // From here a row is of exactly one sort: for named switches, for a site or group, or for
    // every switch.
    const bool scoped = !vlan.scope.empty();
    // One VID once per switch: for every switch, or for each named one; and
    // once per site or group.
    const auto twice = [&](const std::string& whom, std::size_t first) {
      Unusable(row.line, "VID " + std::to_string(vlan.id) + " twice for " + whom +
                             ", first at line " + std::to_string(first));
    };
    const auto index = static_cast<std::size_t>(vlan.id);
    if (scoped) {
      // A scoped row is checked only against rows of the same scope. VID 10 may therefore stand at
      // two sites and once more for every switch; For decides which of them a switch gets.
      const auto [it, added] = scoped_line.emplace(std::pair{vlan.scope, vlan.id}, row.line);
      if (!added) twice(ScopeText(vlan.scope), it->second);
      plan.vlans_.push_back(std::move(vlan));
      continue;
    }
    // Applies to rows for named switches too: a number given for every switch leaves no room for
    // another row outside the scopes. The lookup in first_specific below catches the same clash
    // when the row for named switches came first.
    if (every_line[index] != 0) twice("every switch", every_line[index]);
    if (vlan.switches.empty()) {
      if (const auto it = first_specific.find(vlan.id); it != first_specific.end()) {
        twice(AddressName(it->second.first), it->second.second);
      }
      every_line[index] = row.line;
    }
    for (const std::uint32_t address : vlan.switches) {
      // The key holds the address, so the same VID may have different names on different switches
      // as long as no switch gets it twice.
      const auto [it, added] = specific_line.emplace(std::pair{address, vlan.id}, row.line);
      if (!added) twice(AddressName(address), it->second);
      // Does nothing when the VID is already there, so a later message points to the earliest row.
      first_specific.emplace(vlan.id, std::pair{address, row.line});
    }
    plan.vlans_.push_back(std::move(vlan));
  }
  // The scopes each VID is in: a VID in one only applies everywhere without
  // a map, as a plan with a site column always did.
  std::map<int, std::size_t> scopes_of;
  // scoped_line holds each pair of scope and VID once, so this counts distinct scopes: VID 10 at
  // two sites gives 2.
  for (const auto& [key, line] : scoped_line) ++scopes_of[key.second];
  for (std::size_t i = 0; i < plan.vlans_.size(); ++i) {
    const PlanVlan& vlan = plan.vlans_[i];
    const bool scoped = !vlan.scope.empty();
    if (scoped) {
      plan.scoped_[vlan.scope].push_back(i);
      // True when another row carries this VID under another scope, for every switch or for a
      // named one. Without a map nothing tells which of them a switch should have, so the scoped
      // row is left out of everywhere_.
      const bool elsewhere = scopes_of[vlan.id] > 1 ||
                             every_line[static_cast<std::size_t>(vlan.id)] != 0 ||
                             first_specific.contains(vlan.id);
      // i only grows, so left_out_ comes out sorted, as the binary_search below requires.
      if (elsewhere) plan.left_out_.push_back(i);
      continue;
    }
    if (vlan.switches.empty()) plan.every_.push_back(i);
    for (const std::uint32_t address : vlan.switches) plan.by_switch_[address].push_back(i);
  }
  const auto by_id = [&plan](std::size_t a, std::size_t b) {
    return plan.vlans_[a].id < plan.vlans_[b].id;
  };
  std::sort(plan.every_.begin(), plan.every_.end(), by_id);
  // everywhere_ serves For when there is no map: the rows for every switch plus the scoped rows
  // whose VID occurs nowhere else. That keeps each number in it once, and none of them in a
  // switch's own list.
  plan.everywhere_ = plan.every_;
  for (const auto& [scope, entries] : plan.scoped_) {
    for (const std::size_t i : entries) {
      if (!std::binary_search(plan.left_out_.begin(), plan.left_out_.end(), i)) {
        plan.everywhere_.push_back(i);
      }
    }
  }
  std::sort(plan.everywhere_.begin(), plan.everywhere_.end(), by_id);
  // For merges these lists with everywhere_ when it has no map, which only works with both in
  // number order.
  for (auto& [address, entries] : plan.by_switch_) std::sort(entries.begin(), entries.end(), by_id);
  for (auto& [scope, entries] : plan.scoped_) std::sort(entries.begin(), entries.end(), by_id);
  return plan;
}

// Returns at most one row per number, in ascending order, as PlanDrift's walk needs. Without a map
// it merges two lists that are already sorted; with one it gathers the candidate rows and keeps
// the narrowest per number. The pointers lead into vlans_, so the plan must outlive them.
std::vector<const PlanVlan*> VlanPlan::For(std::uint32_t address, const SiteMap* map) const {
  const auto it = by_switch_.find(address);
  const std::vector<std::size_t> none;
  const std::vector<std::size_t>& own = it == by_switch_.end() ? none : it->second;
  std::vector<const PlanVlan*> planned;
  if (map == nullptr) {
    // A switch's own entries and those for every switch never share a
    // number: a merge of the two.
    planned.reserve(everywhere_.size() + own.size());
    std::size_t e = 0, o = 0;
    while (e < everywhere_.size() || o < own.size()) {
      // Takes from everywhere_ when own is used up or has the larger number next: 1 and 20 merged
      // with an own 10 give 1, 10, 20. If own is used up, the loop's condition ensures that
      // everywhere_ still has an entry.
      const bool take_every = o == own.size() || (e < everywhere_.size() &&
                                                  vlans_[everywhere_[e]].id < vlans_[own[o]].id);
      planned.push_back(&vlans_[take_every ? everywhere_[e++] : own[o++]]);
    }
    return planned;
  }
  // (number, narrowness, row): the narrowest row of a number first.
  std::vector<std::tuple<int, int, std::size_t>> rows;
  // Narrowness is negated so that an ascending sort puts the narrowest first: for VID 10 an own
  // row (10, -4, i) comes before one for every switch (10, 0, j). Equal narrowness falls to the
  // smaller index, the row earlier in the plan.
  const auto add = [&](const std::vector<std::size_t>& entries, int narrowness) {
    for (const std::size_t i : entries) rows.emplace_back(vlans_[i].id, -narrowness, i);
  };
  add(every_, 0);
  add(own, 4);
  // A switch the map does not know keeps only the rows for every switch and those that name it.
  if (const SiteScope* scope = map->For(address)) {
    const auto add_scope = [&](const SiteScope& key, int narrowness) {
      if (key.empty()) return;
      if (const auto found = scoped_.find(key); found != scoped_.end()) {
        add(found->second, narrowness);
      }
    };
    add_scope(*scope, 3);
    // Site and group together rank 3, the group alone 2, the site alone 1. When the map gives only
    // one part, the line above has already added that scope; these conditions keep it from being
    // added again, and the other lookup has an empty key, which add_scope drops.
    if (!scope->site.empty()) add_scope({"", scope->group}, 2);
    if (!scope->group.empty()) add_scope({scope->site, ""}, 1);
    // A map that gives the switch only its site (NetBox's device export has
    // no VLAN group) or only its group says nothing of the other: the rows
    // of its site in any group, or of its group at any site, apply too.
    if (scope->site.empty() != scope->group.empty()) {
      for (const auto& [key, entries] : scoped_) {
        // Looks for rows that name both parts, of which the map knows one. They rank 2, below the
        // 3 of a row with exactly the map's scope: for a switch known only by its site, the site's
        // row without a group wins over one in a group. Two groups with the same VID tie, and the
        // earlier row is taken.
        const bool applies = scope->group.empty() ? key.site == scope->site && !key.group.empty()
                                                  : key.group == scope->group && !key.site.empty();
        if (applies) add(entries, 2);
      }
    }
  }
  std::sort(rows.begin(), rows.end());
  planned.reserve(rows.size());
  for (const auto& [id, narrowness, i] : rows) {
    // The sort put the narrowest row of a number first, so later rows with the same number are
    // dropped.
    if (planned.empty() || planned.back()->id != id) planned.push_back(&vlans_[i]);
  }
  return planned;
}

// Walks the planned rows and the listed VLANs side by side in number order. With 10 and 20 planned
// and 10 and 30 listed, 10 is compared, 20 is missing if its row is active, and 30 is unexpected.
std::vector<Difference> PlanDrift(const VlanPlan& plan, std::uint32_t address,
                                  const std::vector<NamedVlan>& vlans, const VlanSet& ignore,
                                  const SiteMap* map) {
  std::vector<const NamedVlan*> listed;
  listed.reserve(vlans.size());
  for (const auto& vlan : vlans) {
    // The range is checked before ignore.test, since a negative number would turn into a huge
    // index in the cast.
    if (vlan.id >= 1 && vlan.id <= kMaxVlanId && !ignore.test(static_cast<std::size_t>(vlan.id))) {
      listed.push_back(&vlan);
    }
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const NamedVlan* a, const NamedVlan* b) { return a->id < b->id; });
  const SiteScope* own = map == nullptr ? nullptr : map->For(address);
  // An unexpected VLAN has no plan row to take a scope from, so it is shown with the switch's own,
  // which stays empty without a map or for a switch the map does not know.
  const SiteScope here = own == nullptr ? SiteScope() : *own;
  // Without a map a scope places nothing, so the lines name none.
  const auto scope_of = [map](const PlanVlan& row) { return map ? row.scope : SiteScope(); };
  std::vector<Difference> drift;
  const std::vector<const PlanVlan*> planned = plan.For(address, map);
  std::size_t p = 0, l = 0;
  while (p < planned.size() || l < listed.size()) {
    // Ignored numbers were already kept out of listed; without this step their planned rows would
    // be reported as missing.
    if (p < planned.size() && ignore.test(static_cast<std::size_t>(planned[p]->id))) {
      ++p;
      continue;
    }
    if (l == listed.size() || (p < planned.size() && planned[p]->id < listed[l]->id)) {
      const PlanVlan& row = *planned[p];
      // Only an active VLAN is missed; a reserved or deprecated one may be absent.
      if (row.status == PlanStatus::kActive) {
        // The switch has no name for this VLAN, so the plan's goes where the other kinds carry the
        // switch's bytes.
        drift.push_back({DriftKind::kMissing, row.id, row.name, {}, scope_of(row)});
      }
      ++p;
    } else if (p == planned.size() || listed[l]->id < planned[p]->id) {
      drift.push_back({DriftKind::kUnexpected,
                       listed[l]->id,
                       listed[l]->bytes,
                       {},
                       here,
                       listed[l]->last_seen});
      ++l;
    } else {
      const PlanVlan& row = *planned[p];
      const std::string& bytes = listed[l]->bytes;
      // A deprecated VLAN still present is reported for that alone and its name is not compared. A
      // reserved one that is present has its name checked like an active one.
      if (row.status == PlanStatus::kDeprecated) {
        drift.push_back(
            {DriftKind::kDeprecated, row.id, bytes, {}, scope_of(row), listed[l]->last_seen});
      } else if (!row.name.empty() && bytes != row.name && !NetboxNameOf(bytes, row.id, row.name)) {
        // An empty name in the plan expects the number under any name.
        drift.push_back(
            {DriftKind::kMisnamed, row.id, bytes, row.name, scope_of(row), listed[l]->last_seen});
      }
      ++p;
      ++l;
    }
  }
  return drift;
}

std::string DriftText(const std::vector<SwitchDrift>& fleet, std::size_t unread,
                      const PlanContext& context) {
  std::size_t width = 0;
  for (const auto& sw : fleet) {
    // Only switches with differences get lines, so the others do not widen the column. The padding
    // below relies on this: no printed name is longer than width, so its unsigned subtraction
    // cannot wrap.
    if (!sw.differences.empty()) width = std::max(width, sw.switch_name.size());
  }
  std::string text;
  for (const auto& sw : fleet) {
    for (const auto& d : sw.differences) {
      std::string kind = KindName(d.kind);
      // At least two blanks follow the word and the column is at least 12 wide: "missing" gets
      // five and "unexpected" two, so the numbers line up.
      kind.resize(std::max<std::size_t>(kind.size() + 2, 12), ' ');
      text += sw.switch_name + std::string(width + 3 - sw.switch_name.size(), ' ') + kind +
              std::to_string(d.id);
      // A plan's name may be empty: any name.
      if (!d.bytes.empty()) text += " " + VisibleText(d.bytes, Shown::kUtf8);
      if (d.kind == DriftKind::kMisnamed)
        text += " (plan: " + VisibleText(d.plan, Shown::kUtf8) + ")";
      if (const std::string scope = ScopeText(d.scope); !scope.empty()) {
        text += " " + VisibleText(scope, Shown::kUtf8);
      }
      // Zero means there is no earlier sighting to tell of.
      if (d.last_seen != 0) {
        text += " (not seen by the last run, its listing cut short; last seen " +
                TimestampText(d.last_seen) + ")";
      }
      text += "\n";
    }
  }
  const DriftCounts counts = Count(fleet);
  text += std::to_string(fleet.size()) + (fleet.size() == 1 ? " switch: " : " switches: ") +
          std::to_string(counts.drifting) + " with drift (" + std::to_string(counts.by_kind[0]) +
          " missing, " + std::to_string(counts.by_kind[1]) + " unexpected, " +
          std::to_string(counts.by_kind[2]) + " misnamed";
  if (counts.by_kind[3] > 0) text += ", " + std::to_string(counts.by_kind[3]) + " deprecated";
  text += ")";
  if (unread > 0) {
    text += ", " + std::to_string(unread) + (unread == 1 ? " record" : " records") + " not read";
  }
  // Rows are left out only when no map places them, so with a map the count is zero whatever the
  // plan's own list holds.
  const std::size_t left_out =
      context.plan == nullptr || context.mapped ? 0 : context.plan->left_out().size();
  if (left_out > 0) {
    text += ", " + std::to_string(left_out) + (left_out == 1 ? " plan row" : " plan rows") +
            " left out (a VID in more than one site or group; --sites says where each applies)";
  }
  if (context.mapped) {
    // A switch counts as unmapped when its scope is not set, so the caller has to fill in scope
    // from the map before printing.
    const auto unmapped = static_cast<std::size_t>(
        std::count_if(fleet.begin(), fleet.end(), [](const SwitchDrift& sw) { return !sw.scope; }));
    if (unmapped > 0) {
      text += ", " + std::to_string(unmapped) + (unmapped == 1 ? " switch" : " switches") +
              " not in the site map (held to the rows of neither site nor group)";
    }
  }
  return text + "\n";
}

std::string DriftJson(std::string_view plan_path, const std::vector<SwitchDrift>& fleet,
                      const std::vector<std::string>& problems, const PlanContext& context) {
  using Json = nlohmann::ordered_json;
  // A part that is empty is omitted, so a reader must treat site and group as optional keys.
  const auto add_scope = [](Json* item, const SiteScope& scope) {
    if (!scope.site.empty()) (*item)["site"] = scope.site;
    if (!scope.group.empty()) (*item)["group"] = scope.group;
  };
  Json switches = Json::array();
  std::size_t unmapped = 0;
  for (const auto& sw : fleet) {
    Json entry = {{"switch", sw.switch_name}};
    if (sw.scope) add_scope(&entry, *sw.scope);
    if (context.mapped && !sw.scope) ++unmapped;
    // The four arrays are created up front, so the keys are there, in this order, even for a
    // switch without drift.
    for (const char* kind : {"missing", "unexpected", "misnamed", "deprecated"}) {
      entry[kind] = Json::array();
    }
    for (const auto& d : sw.differences) {
      // Bytes that are not UTF-8 come out as U+FFFD, and exact beside it,
      // as the record keeps them.
      bool exact = true;
      Json item = {{"id", d.id}, {"name", NameForJson(d.bytes, &exact)}};
      if (!exact) item["name_hex"] = HexOf(d.bytes);
      // Parse admits only UTF-8 names, so the plan's name needs no hex form beside it.
      if (d.kind == DriftKind::kMisnamed) item["plan"] = d.plan;
      add_scope(&item, d.scope);
      if (d.last_seen != 0) item["last_seen"] = TimestampText(d.last_seen);
      entry[KindName(d.kind)].push_back(std::move(item));
    }
    switches.push_back(std::move(entry));
  }
  Json changed = Json::array();
  Json left_out = Json::array();
  if (context.plan != nullptr) {
    for (const auto& note : context.plan->changed()) {
      changed.push_back({{"line", note.line},
                         {"id", note.id},
                         {"given", note.given},
                         {"read", note.read},
                         {"why", "blanks NetBox strips"}});
    }
    if (!context.mapped) {
      // left_out holds indexes into vlans(), not rows.
      for (const std::size_t i : context.plan->left_out()) {
        const PlanVlan& row = context.plan->vlans()[i];
        Json item = {{"line", row.line}, {"id", row.id}};
        add_scope(&item, row.scope);
        left_out.push_back(std::move(item));
      }
    }
  }
  const DriftCounts counts = Count(fleet);
  // switches is moved away inside this list, so the summary takes its count from fleet. left_out
  // is copied, not moved, because its size is still read further down.
  const Json doc = {{"plan", plan_path},
                    {"switches", std::move(switches)},
                    {"problems", problems},
                    {"changed", changed},
                    {"left_out", left_out},
                    {"summary",
                     {{"switches", fleet.size()},
                      {"drifting", counts.drifting},
                      {"missing", counts.by_kind[0]},
                      {"unexpected", counts.by_kind[1]},
                      {"misnamed", counts.by_kind[2]},
                      {"deprecated", counts.by_kind[3]},
                      {"unread", problems.size()},
                      {"left_out", left_out.size()},
                      {"unmapped", unmapped}}}};
  // Texts that did not pass through NameForJson, such as the plan's path or a problem line, may
  // hold bytes that are not UTF-8. The replace handler writes U+FFFD for them, where the default
  // one would throw and lose the whole report.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace vinv::status

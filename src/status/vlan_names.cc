/*
 * Turns the switches' saved records into tables of which names each VLAN number carries.
 * ReadLastGoodVlans loads one list per switch from disk, FleetVlanNames regroups those lists by
 * number and then by name bytes, and NameConflicts filters the result. They pass plain values
 * along in that order and share no state.
 */
#include "status/vlan_names.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "record/record_file.h"
#include "record/record_json.h"
#include "status/fleet_status.h"

namespace vinv::status {

std::vector<VlanNames> FleetVlanNames(const std::vector<SwitchVlans>& fleet) {
  // Number, then name, to the switches carrying it.
  std::map<int, std::map<std::string, std::vector<std::string>>> by_number;
  for (const auto& sw : fleet) {
    std::set<int> seen;
    for (const auto& vlan : sw.vlans) {
      // Only the first entry of a number counts within one switch: 10 "A" followed by 10 "B" files
      // the switch under "A" alone.
      if (!seen.insert(vlan.id).second) continue;
      by_number[vlan.id][vlan.bytes].push_back(sw.switch_name);
    }
  }
  std::vector<VlanNames> result;
  result.reserve(by_number.size());
  for (auto& [id, names] : by_number) {
    VlanNames entry{id, {}};
    entry.names.reserve(names.size());
    // The switch lists are moved out, so by_number must not be read for them afterwards; the name
    // bytes are map keys, hence const, and are copied.
    for (auto& [bytes, switches] : names) entry.names.push_back({bytes, std::move(switches)});
    // The map gave them by bytes; a stable sort by use keeps that for ties.
    std::stable_sort(
        entry.names.begin(), entry.names.end(),
        [](const NameUse& a, const NameUse& b) { return a.switches.size() > b.switches.size(); });
    result.push_back(std::move(entry));
  }
  return result;
}

std::vector<VlanNames> NameConflicts(const std::vector<VlanNames>& names) {
  std::vector<VlanNames> conflicts;
  std::copy_if(names.begin(), names.end(), std::back_inserter(conflicts),
               [](const VlanNames& entry) { return entry.names.size() > 1; });
  return conflicts;
}

std::vector<SwitchVlans> ReadLastGoodVlans(const std::string& dir,
                                           std::vector<std::string>* problems) {
  std::vector<SwitchVlans> fleet;
  for (const auto& folder : ListSwitchFolders(dir)) {
    // A folder without an address is passed over with no line in problems.
    if (!folder.address) continue;
    std::string problem;
    std::optional<InventoryRecord> record;
    if (const std::optional<Folder> own = OpenRecordFolder(dir + "/" + folder.name, &problem)) {
      RecordFileText file = ReadRecordFile(*own, kInventoryFile);
      // Taken over even when empty: a file that was not read and gives no text adds no line below,
      // while one with a text is reported.
      problem = file.problem;
      if (file.state == RecordFileText::State::kRead) {
        record = ReadInventoryRecord(file.text, folder.name, kInventoryFile, vinv::VlanNames::kKeep,
                                     &problem);
      }
    }
    if (!record) {
      if (!problem.empty()) problems->push_back(folder.name + ": " + problem);
      continue;
    }
    auto* vlans = &record->vlans;
    SwitchVlans sw{folder.name, {}};
    sw.vlans.reserve(vlans->size());
    for (auto& vlan : *vlans) sw.vlans.push_back({vlan.id, std::move(vlan.bytes), vlan.last_seen});
    fleet.push_back(std::move(sw));
  }
  return fleet;
}

}  // namespace vinv::status

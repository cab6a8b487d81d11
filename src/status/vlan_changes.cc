/*
 * Compares two VLAN lists of one switch and writes one line per difference. Both lists are first
 * indexed by number, which gives the output its order and makes the order of the records
 * irrelevant. One pass over the new list finds additions and renames, and one over the old list
 * finds removals; the three texts are joined only at the end.
 */
#include "status/vlan_changes.h"

#include <map>

#include "fleet/visible_text.h"

namespace vinv::status {

namespace {

// Number to VLAN; a number listed twice keeps its first entry, as the
// record's own reading of a listing does.
std::string ShownName(const RecordVlan& vlan) { return VisibleText(vlan.name, Shown::kUtf8); }

std::map<int, const RecordVlan*> ByNumber(const std::vector<RecordVlan>& vlans) {
  std::map<int, const RecordVlan*> by_number;
  // The map holds pointers into the caller's vector, so it must not outlive that vector.
  for (const auto& vlan : vlans) by_number.emplace(vlan.id, &vlan);
  return by_number;
}

}  // namespace

std::string VlanChangesText(const std::vector<RecordVlan>& before,
                            const std::vector<RecordVlan>& after) {
  const auto old_vlans = ByNumber(before);
  const auto new_vlans = ByNumber(after);
  std::string added;
  std::string removed;
  std::string renamed;
  for (const auto& [id, vlan] : new_vlans) {
    const auto old = old_vlans.find(id);
    if (old == old_vlans.end()) {
      added += "+ " + std::to_string(id) + " " + ShownName(*vlan) + "\n";
    } else if (old->second->bytes != vlan->bytes) {
      renamed += "~ " + std::to_string(id) + " " + ShownName(*old->second) + " -> " +
                 ShownName(*vlan) + "\n";
    }
  }
  for (const auto& [id, vlan] : old_vlans) {
    if (!new_vlans.contains(id))
      removed += "- " + std::to_string(id) + " " + ShownName(*vlan) + "\n";
  }
  return added + removed + renamed;
}

}  // namespace vinv::status

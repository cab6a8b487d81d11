/*
 * Marks the listed ids in a bitset, then appends the record's unmarked VLANs in record order.
 */
#include "record/carried.h"

#include <bitset>

namespace vinv {

void CarryNotSeen(const InventoryRecord& before, std::vector<ListedVlan>* vlans) {
  constexpr std::size_t kIds = 4095;
  std::bitset<kIds> seen;
  for (const ListedVlan& v : *vlans) {
    if (v.id >= 1 && static_cast<std::size_t>(v.id) < kIds)
      seen.set(static_cast<std::size_t>(v.id));
  }
  for (const RecordVlan& v : before.vlans) {
    // A negative id wraps to a huge value, so it fails the bound below and is carried.
    const auto at = static_cast<std::size_t>(v.id);
    if (at < kIds && seen[at]) continue;
    vlans->push_back({v.id, v.bytes, v.last_seen != 0 ? v.last_seen : before.started_s});
  }
}

}  // namespace vinv

// A listing cut short never removes a VLAN: only a whole listing can tell
// that one is gone. What the cut listing did not see of the last good record
// is carried as that record had it, marked as not seen by this run.
#pragma once

#include <vector>

#include "record/record_json.h"
#include "record/whole_listing.h"

namespace vinv {

// Appends to *vlans (the whole rows before the cut) every VLAN of `before`
// that is none of them, under the name `before` has, with the time it was
// last seen: `before`'s own, or the one `before` carried it with. The cut
// row's VLAN is one of those: its name is cut, so it is never renamed to it.
void CarryNotSeen(const InventoryRecord& before, std::vector<ListedVlan>* vlans);

}  // namespace vinv

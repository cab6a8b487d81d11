// One switch on a page of its own, beside the fleet's index.html as
// ADDRESS.html: its state and last failure in words, its listing as its
// last good record has it (each VLAN's first sighting and last change from
// the journal), its journal's changes newest first with their chart, and
// its VLANs whose numbers the fleet names otherwise. Self-contained under
// the fleet page's policy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "status/fleet_history.h"
#include "status/fleet_status.h"
#include "status/vlan_names.h"

namespace vinv::status {

// What one switch's page shows. journal and vlans are nullptr when the
// switch has none (no good record yet, or they could not be read: then
// journal_problem says why); names are the fleet's, by number.
struct SwitchPageInput {
  const FleetStatus& fleet;
  const SwitchStatus& sw;
  const SwitchJournal* journal;
  std::string_view journal_problem;
  const SwitchVlans* vlans;
  const std::vector<VlanNames>& names;
};

std::string SwitchPage(const SwitchPageInput& input);

}  // namespace vinv::status

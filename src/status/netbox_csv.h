// The fleet's VLANs as NetBox's VLAN bulk import takes them: one row per
// number, under the name most switches carry, the others in the
// description; every row one NetBox takes, since it rolls back the whole
// file when one fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "status/site_map.h"
#include "status/vlan_names.h"

namespace vinv::status {

// A column NetBox assigns each imported VLAN to (by name), first in every row.
struct NetboxScope {
  std::string column;  // "group" or "site"; empty for none
  std::string value;
};

// CSV (RFC 4180, CR LF): the header vid,name,status,description (the scope's
// column before it), then per number of `names` (FleetVlanNames of
// `switches` switches) its most-used name, "active", and "on N of M
// switches", with '; also "X" on K' for each other name. A name as NetBox
// holds it: stripped of blanks, "VLAN 5" for none, cut to 64 characters
// ("… (5)"), in a group told apart from an earlier VID's with " (5)"; the
// description at most 200 characters ("; and 3 more names"). Each row so
// changed is told in *notes ("VID 5: ..."), when given.
std::string NetboxCsv(const std::vector<VlanNames>& names, std::size_t switches,
                      const NetboxScope& scope, std::vector<std::string>* notes = nullptr);

// The switches of one site or group (none for the switches the map does
// not name) and their VLANs.
struct NetboxPart {
  SiteScope scope;
  std::vector<VlanNames> names;  // FleetVlanNames of its switches
  std::size_t switches = 0;
};

// The fleet split as `map` places it, by scope, the switches it does not
// name first (each told in *notes).
std::vector<NetboxPart> NetboxParts(const std::vector<SwitchVlans>& fleet, const SiteMap& map,
                                    std::vector<std::string>* notes);

// The same rows per part, with site and group columns first, each VLAN
// counted among its own part's switches.
std::string NetboxCsvBySite(const std::vector<NetboxPart>& parts, std::vector<std::string>* notes);

}  // namespace vinv::status

// The fleet's VLANs as NetBox's VLAN bulk import takes them: one row per
// number, under the name most switches carry, the others in the description.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
// switches", with '; also "X" on K' for each other name. Names exact.
std::string NetboxCsv(const std::vector<VlanNames>& names, std::size_t switches,
                      const NetboxScope& scope);

}  // namespace vinv::status

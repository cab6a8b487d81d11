// What changed between a switch's previous good record and its last one, VLAN
// by VLAN, for a person: "+ 300 NEW_LAB", "- 90 DMZ", "~ 10 Servers -> SERVERS".
#pragma once

#include <string>
#include <vector>

#include "record/record_json.h"

namespace vinv::status {

// The added VLANs, then the removed, then the renamed, each by number; an
// empty text when the two lists hold the same VLANs. Names are compared by
// their exact bytes, so two names that differ only in bytes that are not
// UTF-8 still count as a rename. Control bytes in a name show as \xNN, so
// each change is one line and nothing reaches the terminal raw.
std::string VlanChangesText(const std::vector<RecordVlan>& before,
                            const std::vector<RecordVlan>& after);

}  // namespace vinv::status

// The per-VLAN pass: each VLAN in slots 0 to 9 is reported, queried with
// "show vlan N", and the first escape sequence of its reply dumped.
#pragma once

#include "inventory/run_state.h"

namespace vinv {

void QueryVlanSlots(RunState& run);

}  // namespace vinv

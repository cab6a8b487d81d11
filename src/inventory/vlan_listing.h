// The "show vlan" listing: numbered report lines from the tenth on, and the
// VLAN number and name of listing lines 10 to 19 in slots 1 to 10.
#pragma once

#include <cstdint>
#include <string_view>

#include "inventory/run_state.h"

namespace vinv {

// Leading spaces, an optional sign, then decimal digits or hex digits after
// "$", "x" or "0x" (either case); anything else, or a value outside 32 bits, gives 0.
std::int32_t StrToIntZero(std::string_view text);

// Consumes run.sData: on return it holds what followed its last CR.
void ParseVlanListing(RunState& run);

}  // namespace vinv

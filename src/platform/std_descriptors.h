// Keeps descriptors 0 to 2 taken for the whole run.
#pragma once

namespace vinv {

// A run started with standard output or error closed (cron, ">&-") must not
// hand those numbers to its sockets: the report or the failure line would
// then go to the switch. A closed 0 or 1 gets /dev/null opened read-only, so
// report writes still fail as they would have; a closed 2 gets /dev/null for
// writing.
void GuardStandardDescriptors();

}  // namespace vinv

// vlan-inventory: takes no arguments; the switch address is fixed at build time.
#include <csignal>

#include "inventory/run_inventory.h"
#include "platform/std_descriptors.h"

int main() {
  // A lost switch or a closed standard output must end in the failure
  // report, not a silent SIGPIPE death.
  std::signal(SIGPIPE, SIG_IGN);
  vinv::GuardStandardDescriptors();
  vinv::RunOptions options;
  options.host = SWITCH_ADDRESS;
  return vinv::RunInventoryMain(options);
}

// vlan-inventory: the switch address and the version are fixed at build time;
// the command line is handled in the library (inventory/command_line).
#include <span>

#include "inventory/command_line.h"
#include "platform/process_signals.h"
#include "platform/std_descriptors.h"

int main(int argc, char** argv) {
  vinv::IgnoreWriteSignals();
  vinv::GuardStandardDescriptors();
  vinv::RunOptions options;
  options.host = SWITCH_ADDRESS;
  const char* const* after_name = argc > 0 ? argv + 1 : argv;
  const std::span<const char* const> args(after_name,
                                          argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  return vinv::ProgramMain(args, options, VLAN_INVENTORY_VERSION);
}

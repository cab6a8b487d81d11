// vlan-inventory: the switch address, the build's list of further switches
// and the version are fixed at build time; the name the program was started
// under picks the switch (fleet/switch_name), and the command line is
// handled in the library (cli/command_line).
#include <cstdlib>
#include <span>

#include "cli/command_line.h"
#include "fleet/switch_name.h"
#include "platform/process_memory.h"
#include "platform/process_signals.h"
#include "platform/report_output.h"
#include "platform/std_descriptors.h"
#ifdef VINV_SSH
#include "platform/ssh_channel.h"
#endif

int main(int argc, char** argv) {
  vinv::KeepFreedMemory();
  vinv::IgnoreWriteSignals();
  vinv::GuardStandardDescriptors();
  vinv::RunOptions options;
  const vinv::SwitchChoice choice = vinv::ChooseSwitch(
      vinv::StartedName(argc > 0 ? argv[0] : nullptr), SWITCH_ADDRESS, vinv::BuiltInSwitches());
  options.program = choice.program;
  if (choice.host.empty()) {
    vinv::WriteErrorLine(options.err_fd, choice.refusal + "\n");
    return vinv::kUsageExitStatus;
  }
  options.host = choice.host;
  options.port = SWITCH_PORT;
#ifdef VINV_SSH
  vinv::SshSettings ssh{SWITCH_SSH_USER, SWITCH_SSH_KNOWN_HOSTS, SWITCH_SSH_CREDENTIALS, ""};
  if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY"); dir != nullptr) {
    ssh.credentials_directory = dir;
  }
  options.ssh = ssh;
  options.make_layer = [](const vinv::RunOptions& o) {
    return vinv::MakeSshChannel(o.host, o.port, *o.ssh);
  };
#endif
  const char* const* after_name = argc > 0 ? argv + 1 : argv;
  const std::span<const char* const> args(after_name,
                                          argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  return vinv::ProgramMain(args, options, VLAN_INVENTORY_VERSION);
}

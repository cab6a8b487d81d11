/*
 * Turns the arguments into one of three outcomes: an inventory run, a run whose record is saved,
 * or a text with an exit status. ProgramMain takes the empty command line first, then lets
 * ParseSave judge any line containing --save, and only then looks at --help, --version and strays.
 * Help and refusals share UsageText, and both go out through Write, which turns a failed write
 * into exit status 1.
 */
#include "cli/command_line.h"

#include "fleet/switch_name.h"
#include "platform/deadline.h"
#include "platform/failure.h"
#include "platform/report_output.h"
#include "record/save_run.h"

namespace vinv {

std::string UsageText(std::string_view version, const RunOptions& options) {
  const std::string& name = options.program;
  // The program's name (up to vlan-inventory-255.255.255.255) only stands in
  // lines of its own, so every line fits 80 columns under any of them.
  std::string text = name + " ";
  // Appended with += because std::string's operator+ takes no string_view before C++26.
  text += version;
  text += ", built for the switch at ";
  text += options.host;
  text += "\n\n";
  text += "Usage: " + name + " [--save DIR]\n";
  text += "       " + name + " --help | --version\n";
  const std::string port = std::to_string(options.port);
  if (options.ssh) {
    text +=
        "\nOne inventory run: an ICMP echo to the switch, then its command line over SSH\n"
        "on TCP port " +
        port + ", logged in as " + options.ssh->user + "; the report goes to standard output.\n";
  } else {
    text +=
        "\nOne inventory run: an ICMP echo to the switch, then its command line on TCP\n"
        "port " +
        port + "; the report goes to standard output.\n";
  }
  text +=
      "\n"
      "  --save DIR  the same run, then its record kept in DIR/ADDRESS/\n"
      "              (inventory.json, previous.json, report.txt, last-run.json) and in\n"
      "              DIR/ADDRESS.prom; DIR must exist; ADDRESS is the address above\n"
      "  --help      this text, no network traffic\n"
      "  --version   the same\n"
      "\n";
  // Under a switch's name the address came from the build's list.
  if (name == std::string(kSwitchNamePrefix) + options.host) {
    text +=
        "The switch address is fixed at build time: it is one of the CMake variable\n"
        "SWITCH_ADDRESSES, and the name " +
        name + " picks it.\n";
  } else {
    text += "The switch address is fixed at build time (CMake variable SWITCH_ADDRESS).\n";
  }
  if (options.ssh) {
    const SshSettings& ssh = *options.ssh;
    text += "The switch's host key must be listed in " + ssh.known_hosts +
            "\n"
            "(OpenSSH's known_hosts format). The login's private key or password is read\n"
            "from $CREDENTIALS_DIRECTORY/" +
            kSshKeyFile + " or " + kSshPasswordFile +
            ",\n"
            "else from " +
            ssh.credentials + "/" + kSshKeyFile + " or " + kSshPasswordFile + ".\n";
  }
  text +=
      "Exit status: 0 after a whole run, 1 when a run fails (or its record cannot be\n"
      "kept), 2 for a wrong argument.\n\n";
  // The values the run itself takes, so what this says is what a run does.
  text += "Limits: an echo answered within " + std::to_string(kEchoTimeoutMs) +
          " ms, a connection made within " + std::to_string(kConnectLimitMs) +
          " ms;\n"
          "a switch silent for " +
          DurationText(options.idle_limit_ms) + " is given up; the whole run ends after " +
          DurationText(options.run_limit_ms) + ".\n";
  return text;
}

namespace {

// Help text that cannot be written is still a failed command.
int Write(int fd, const std::string& text, std::string_view where, int status,
          const RunOptions& options) {
  const int err_fd = options.err_fd;
  try {
    WriteAll(fd, text, where);
    return status;
  } catch (const Failure& f) {
    // When the failed stream is the error stream itself, a second write there is not tried and the
    // status alone reports it. A refused argument then exits 1 instead of 2.
    if (fd != err_fd) WriteErrorLine(err_fd, FailureLine(options.program, f.kind(), f.message()));
    return 1;
  }
}

constexpr std::string_view kSaveOption = "--save";

// "--save DIR" and nothing else. Sets *dir and returns "" when args are
// that; returns "" and leaves *dir alone when --save is not among them;
// otherwise returns what is wrong.
std::string ParseSave(std::span<const char* const> args, std::string* dir, bool* given) {
  std::size_t count = 0;
  // Whole arguments are compared, so --save=DIR does not count and ends up refused by ProgramMain.
  // The directory's place counts too: "--save --save" is "given twice".
  for (const char* a : args) count += std::string_view(a) == kSaveOption ? 1 : 0;
  *given = count > 0;
  if (count == 0) return "";
  if (count > 1) return "--save is given twice";
  // Searched at every position before the order is checked, so "--help --save d" gets this
  // message, and "--save --help" does not take --help as a directory.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--help" || a == "--version") {
      return std::string("--save and ") + args[i] + " do not go together";
    }
  }
  // Exactly one --save is present from here on, so args[0] exists. For "x --save d" the stray
  // named is x.
  if (args[0] != kSaveOption) return "unexpected argument '" + std::string(args[0]) + "'";
  // The size test must come first, since args[1] may not exist. An empty directory, as from a
  // quoted unset shell variable, counts as missing.
  if (args.size() < 2 || std::string_view(args[1]).empty()) return "--save needs a directory";
  if (args.size() > 2) return "unexpected argument '" + std::string(args[2]) + "'";
  *dir = args[1];
  return "";
}

}  // namespace

int ProgramMain(std::span<const char* const> args, const RunOptions& options,
                std::string_view version) {
  if (args.empty()) return RunInventoryMain(options);
  std::string save_dir;
  bool save = false;
  // An empty result means either a valid --save or none at all; the flag save tells the two apart.
  if (std::string problem = ParseSave(args, &save_dir, &save); !problem.empty()) {
    return Write(options.err_fd,
                 options.program + ": " + problem + "\n" + UsageText(version, options),
                 "standard error", kUsageExitStatus, options);
  }
  if (save) return RunAndSave(options, save_dir, version);
  // Safe to index because the empty case returned at the top.
  const std::string_view first = args[0];
  const bool first_known = first == "--help" || first == "--version";
  if (first_known && args.size() == 1) {
    return Write(options.out_fd, UsageText(version, options), "standard output", 0, options);
  }
  // A known first option gets here only with more arguments behind it, so args[1] exists: "--help
  // --version" names --version, while "-h x" names -h.
  const std::string_view wrong = first_known ? std::string_view(args[1]) : first;
  std::string text = options.program + ": unexpected argument '";
  text += wrong;
  text += "'\n";
  text += UsageText(version, options);
  return Write(options.err_fd, text, "standard error", kUsageExitStatus, options);
}

}  // namespace vinv

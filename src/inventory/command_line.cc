/*
 * Turns the command line into a plain run, a run whose record is saved, the usage text, or a usage
 * error with that text on standard error. An empty argument list goes straight to the run.
 * Otherwise the --save form is judged first, and just the lists without --save reach the help and
 * version handling. Text written here passes through one helper, which turns a failed write into
 * exit status 1.
 */
#include "inventory/command_line.h"

#include "platform/deadline.h"
#include "platform/failure.h"
#include "platform/report_output.h"
#include "record/save_run.h"

namespace vinv {

std::string UsageText(std::string_view version, const RunOptions& options) {
  std::string text = "vlan-inventory ";
  text += version;
  text += ", built for the switch at ";
  text += options.host;
  text +=
      "\n"
      "\n"
      "Usage: vlan-inventory             one inventory run: an ICMP echo to the switch,\n"
      "                                  then its command line on TCP port 23; the\n"
      "                                  report goes to standard output\n"
      "       vlan-inventory --save DIR  the same run, then its record kept in DIR/ADDRESS/\n"
      "                                  (inventory.json, previous.json, report.txt,\n"
      "                                  last-run.json) and DIR/ADDRESS.prom; DIR must\n"
      "                                  exist; ADDRESS is the switch address above\n"
      "       vlan-inventory --help      this text, no network traffic\n"
      "       vlan-inventory --version   the same\n"
      "\n"
      "The switch address is fixed at build time (CMake variable SWITCH_ADDRESS).\n"
      "Exit status: 0 after a whole run, 1 when a run fails (or its record cannot be\n"
      "kept), 2 for a wrong argument.\n"
      "\n";
  // The values the run itself takes, so what this says is what a run does.
  text += "Limits: the echo is answered within " + std::to_string(kEchoTimeoutMs) +
          " ms, the connection opens within " + std::to_string(kConnectLimitMs) +
          " ms;\n"
          "a switch silent for " +
          DurationText(options.idle_limit_ms) + " is given up; the whole run ends after " +
          DurationText(options.run_limit_ms) + ".\n";
  return text;
}

namespace {

// Help text that cannot be written is still a failed command.
int Write(int fd, const std::string& text, std::string_view where, int status, int err_fd) {
  try {
    WriteAll(fd, text, where);
    return status;
  } catch (const Failure& f) {
    // If standard error is what failed, reporting the failure there is not tried again.
    if (fd != err_fd) {
      try {
        WriteAll(err_fd, "vlan-inventory: " + f.kind() + ": " + f.message() + "\n",
                 "standard error");
      } catch (const Failure&) {
        // Nowhere left to say it; the exit status still tells.
      }
    }
    // Replaces the status asked for, so a usage error whose text cannot be written ends with 1,
    // not kUsageExitStatus.
    return 1;
  }
}

constexpr std::string_view kSaveOption = "--save";

// "--save DIR" and nothing else. Sets *dir and returns "" when args are
// that; returns "" and leaves *dir alone when --save is not among them;
// otherwise returns what is wrong.
std::string ParseSave(std::span<const char* const> args, std::string* dir, bool* given) {
  std::size_t count = 0;
  // Compares whole arguments: "--save=d" counts as 0 and is later refused by ProgramMain as
  // unexpected.
  for (const char* a : args) count += std::string_view(a) == kSaveOption ? 1 : 0;
  *given = count > 0;
  if (count == 0) return "";
  // Also catches "--save --save", where the second was meant as the directory.
  if (count > 1) return "--save is given twice";
  // Runs before the position checks, so "--help --save d" is told of the conflict rather than of
  // an unexpected '--help'.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--help" || a == "--version") {
      return std::string("--save and ") + args[i] + " do not go together";
    }
  }
  // One --save was counted, so args[0] exists. For "x --save d" the message names 'x'.
  if (args[0] != kSaveOption) return "unexpected argument '" + std::string(args[0]) + "'";
  // An empty argument, as from a quoted unset shell variable, counts as a missing directory.
  if (args.size() < 2 || std::string_view(args[1]).empty()) return "--save needs a directory";
  if (args.size() > 2) return "unexpected argument '" + std::string(args[2]) + "'";
  *dir = args[1];
  return "";
}

}  // namespace

int ProgramMain(std::span<const char* const> args, const RunOptions& options,
                std::string_view version) {
  // Must come first: the code below reads args[0].
  if (args.empty()) return RunInventoryMain(options);
  std::string save_dir;
  bool save = false;
  if (std::string problem = ParseSave(args, &save_dir, &save); !problem.empty()) {
    return Write(options.err_fd, "vlan-inventory: " + problem + "\n" + UsageText(version, options),
                 "standard error", kUsageExitStatus, options.err_fd);
  }
  if (save) return RunAndSave(options, save_dir, version);
  const std::string_view first = args[0];
  const bool first_known = first == "--help" || first == "--version";
  if (first_known && args.size() == 1) {
    return Write(options.out_fd, UsageText(version, options), "standard output", 0, options.err_fd);
  }
  // A known first option gets here only with more arguments behind it, so args[1] exists: "--help
  // x" blames 'x', and so does "x --help".
  const std::string_view wrong = first_known ? std::string_view(args[1]) : first;
  std::string text = "vlan-inventory: unexpected argument '";
  text += wrong;
  text += "'\n";
  text += UsageText(version, options);
  return Write(options.err_fd, text, "standard error", kUsageExitStatus, options.err_fd);
}

}  // namespace vinv

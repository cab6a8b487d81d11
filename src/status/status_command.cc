#include "status/status_command.h"

#include <limits>
#include <vector>

#include "fleet/visible_text.h"
#include "platform/failure.h"
#include "platform/folder.h"
#include "record/record_file.h"
#include "record/record_json.h"
#include "status/fleet_status.h"
#include "status/vlan_changes.h"
#include "status/vlan_csv.h"

namespace vinv::status {

namespace {

constexpr std::string_view kProgram = "vlan-inventory-status";

enum class Mode { kTable, kJson, kChanges, kCsv };

struct Options {
  Mode mode = Mode::kTable;
  bool mode_given = false;
  std::string dir{kDefaultDir};
  bool dir_given = false;
  std::optional<std::int64_t> max_age_s;
  std::string address;
};

int Usage(std::string_view why, std::string_view version, std::string* err) {
  *err += std::string(kProgram) + ": " + std::string(why) + "\n" + StatusUsageText(version);
  return kStatusUsageExit;
}

// Empty when the arguments make sense; else why not.
std::string ParseArgs(std::span<const char* const> args, Options* options) {
  bool only_dir = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!only_dir && arg == "--") {
      only_dir = true;
      continue;
    }
    if (only_dir || arg.empty() || arg.front() != '-') {
      if (options->dir_given) return "more than one DIR given: '" + std::string(arg) + "'";
      if (arg.empty()) return "DIR is empty";
      options->dir = arg;
      options->dir_given = true;
      continue;
    }
    // --name VALUE or --name=VALUE for the two options that take one.
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const bool takes_value = name == "--max-age" || name == "--changes";
    if (takes_value && !value) {
      if (i + 1 == args.size()) return std::string(name) + " needs a value";
      value = args[++i];
    }
    if (!takes_value && value) return "unexpected argument '" + std::string(arg) + "'";
    const std::string_view value_text = value.value_or("");
    if (name == "--max-age") {
      if (options->max_age_s) return "--max-age given twice";
      options->max_age_s = ParseDuration(value_text);
      if (!options->max_age_s) {
        return "--max-age '" + std::string(value_text) + "' is not a duration such as 36h or 2d";
      }
      continue;
    }
    Mode mode = Mode::kTable;
    if (name == "--json") {
      mode = Mode::kJson;
    } else if (name == "--csv") {
      mode = Mode::kCsv;
    } else if (name == "--changes") {
      mode = Mode::kChanges;
      // It names a folder under DIR: only an address, so it can point
      // nowhere else.
      if (!SwitchAddressNumber(value_text)) {
        return "--changes '" + std::string(value_text) +
               "' is not a switch address such as 10.0.0.5";
      }
      options->address = value_text;
    } else {
      return "unexpected argument '" + std::string(arg) + "'";
    }
    if (options->mode_given) return "--json, --csv and --changes go one at a time";
    options->mode = mode;
    options->mode_given = true;
  }
  if (options->max_age_s && (options->mode == Mode::kChanges || options->mode == Mode::kCsv)) {
    return "--max-age goes with the table or --json only";
  }
  return {};
}

int Table(const Options& options, std::int64_t now_s, std::string* out) {
  const FleetStatus fleet =
      ReadFleet(options.dir, now_s, options.max_age_s.value_or(kDefaultMaxAgeS));
  *out += options.mode == Mode::kJson ? FleetJson(fleet) : FleetText(fleet);
  return fleet.ExitStatus();
}

// The switch's VLANs in one of its records; nullopt with the reason in *err.
std::optional<std::vector<RecordVlan>> ReadVlans(const std::string& dir, const std::string& name,
                                                 std::string_view file, bool* absent,
                                                 std::string* err) {
  std::string problem;
  std::optional<std::vector<RecordVlan>> vlans;
  const std::optional<Folder> folder = OpenRecordFolder(dir + "/" + name, &problem);
  *absent = !folder && problem.empty();
  if (folder) {
    const RecordFileText text = ReadRecordFile(*folder, std::string(file));
    *absent = text.state == RecordFileText::State::kAbsent;
    problem = text.problem;
    if (text.state == RecordFileText::State::kRead) {
      if (auto record = ReadInventoryRecord(text.text, name, file, VlanNames::kKeep, &problem)) {
        vlans = std::move(record->vlans);
      }
    }
  }
  if (!problem.empty()) {
    *err += std::string(kProgram) + ": " + name + ": " + VisibleText(problem, Shown::kUtf8) + "\n";
  }
  return vlans;
}

int Changes(const Options& options, std::string* out, std::string* err) {
  bool absent = false;
  const auto after = ReadVlans(options.dir, options.address, "inventory.json", &absent, err);
  if (absent) {
    *err += std::string(kProgram) + ": no good record of " + options.address + " in " +
            options.dir + "\n";
  }
  if (!after) return 1;
  const auto before = ReadVlans(options.dir, options.address, "previous.json", &absent, err);
  if (absent) {
    *err += std::string(kProgram) + ": " + options.address +
            " has one good record only (no previous.json): nothing to compare\n";
    return 0;
  }
  if (!before) return 1;
  *out += VlanChangesText(*before, *after);
  return 0;
}

int Csv(const Options& options, std::string* out, std::string* err) {
  VlanCsv csv;
  int status = 0;
  for (const auto& folder : ListSwitchFolders(options.dir)) {
    if (!folder.address) {
      *err += std::string(kProgram) + ": " + folder.name + ": not a switch address, left out\n";
      status = 1;
      continue;
    }
    bool absent = false;
    const auto vlans = ReadVlans(options.dir, folder.name, "inventory.json", &absent, err);
    if (vlans) {
      csv.Add(*folder.address, folder.name, *vlans);
    } else if (!absent) {
      status = 1;
    }
  }
  *out += csv.Text();
  return status;
}

}  // namespace

std::optional<std::int64_t> ParseDuration(std::string_view text) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
  std::int64_t total = 0;
  std::size_t pos = 0;
  if (text.empty()) return std::nullopt;
  while (pos < text.size()) {
    std::int64_t number = 0;
    const std::size_t from = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      number = number * 10 + (text[pos] - '0');
      if (number > kLimit) return std::nullopt;
      ++pos;
    }
    if (pos == from || pos == text.size()) return std::nullopt;
    std::int64_t unit = 0;
    switch (text[pos]) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86400;
        break;
      case 'w':
        unit = 7 * 86400;
        break;
      default:
        return std::nullopt;
    }
    ++pos;
    total += number * unit;
    if (total > kLimit) return std::nullopt;
  }
  if (total == 0) return std::nullopt;
  return total;
}

std::string StatusUsageText(std::string_view version) {
  std::string text(kProgram);
  text += " ";
  text += version;
  text +=
      ": the state of the switches whose inventory vlan-inventory --save keeps\n"
      "\n"
      "Usage: vlan-inventory-status [--max-age DURATION] [--json] [DIR]\n"
      "       vlan-inventory-status --changes ADDRESS [DIR]\n"
      "       vlan-inventory-status --csv [DIR]\n"
      "       vlan-inventory-status --help | --version\n"
      "\n"
      "DIR is the folder the runs save to (default /var/lib/vlan-inventory); it is only read.\n"
      "The table has one row per switch and a summary line; --json gives the same as JSON.\n"
      "A switch is stale when its last good record is older than DURATION (default 2d;\n"
      "units s, m, h, d, w, e.g. 36h or 1d12h) or it has none.\n"
      "--changes lists what changed between a switch's previous and last good record.\n"
      "--csv lists the fleet's VLANs: vid,name,switches.\n"
      "\n"
      "Exit status: 0 when every switch's last run was whole and none is stale or cut\n"
      "short (--changes, --csv: when every record could be read), 1 otherwise, 2 for a\n"
      "wrong argument.\n";
  return text;
}

int StatusMain(std::span<const char* const> args, std::string_view version, std::int64_t now_s,
               std::string* out, std::string* err) {
  if (args.size() == 1 &&
      (std::string_view(args[0]) == "--help" || std::string_view(args[0]) == "--version")) {
    *out += StatusUsageText(version);
    return 0;
  }
  Options options;
  if (const std::string why = ParseArgs(args, &options); !why.empty()) {
    return Usage(why, version, err);
  }
  try {
    switch (options.mode) {
      case Mode::kTable:
      case Mode::kJson:
        return Table(options, now_s, out);
      case Mode::kChanges:
        return Changes(options, out, err);
      case Mode::kCsv:
        return Csv(options, out, err);
    }
  } catch (const Failure& f) {
    *err += FailureLine(kProgram, f.kind(), f.message());
  }
  return 1;
}

}  // namespace vinv::status

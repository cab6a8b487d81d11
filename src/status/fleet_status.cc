/*
 * Turns a folder of per-switch records into a verdict for each switch, then prints the verdicts as
 * a table or as JSON. ListSwitchFolders finds and orders the folders; for each one ReadSwitch
 * loads the two record files into a SwitchStatus, and Judge derives the flags from what was
 * loaded, so it has to run second. ReadFleet adds the flags up. What is wrong inside one folder
 * becomes text in its problems and the other rows still appear; a failure to list the top folder
 * throws. FleetText and FleetJson only format the finished FleetStatus and read no files.
 */
#include "status/fleet_status.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>

#include "fleet/visible_text.h"
#include "platform/failure.h"
#include "record/record_file.h"

namespace vinv::status {

namespace {

// A folder, or a link where one would be: listed, so the link shows as that
// row's problem.
bool IsFolder(const std::string& dir, const dirent& entry) {
  if (entry.d_type == DT_DIR || entry.d_type == DT_LNK) return true;
  // Some file systems leave the type unknown, so only then is a stat needed. It is lstat, so a
  // link is seen as a link and not as its target. An entry whose lstat fails counts as no folder
  // and is left out.
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat st = {};
  const std::string path = dir + "/" + entry.d_name;
  return ::lstat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode));
}

// Fills last_run, last_good and problems, and leaves the flags to Judge. The two files are read
// independently: a damaged last-run.json still lets inventory.json give the row its age and VLAN
// count.
void ReadSwitch(const std::string& dir, SwitchStatus* sw) {
  // Returns before opening anything, so such a folder gets this one problem and no complaint about
  // missing files.
  if (!sw->address) {
    sw->problems.push_back("the folder's name is not a switch address");
    return;
  }
  std::string problem;
  const std::optional<Folder> folder = OpenRecordFolder(dir + "/" + sw->name, &problem);
  if (!folder) {
    sw->problems.push_back(problem.empty() ? "the folder is gone" : problem);
    return;
  }
  // Whatever is wrong with a file (refused, damaged) is that file's problem.
  RecordFileText run = ReadRecordFile(*folder, kLastRunFile);
  if (run.state == RecordFileText::State::kRead) {
    sw->last_run = ReadLastRunRecord(run.text, sw->name, &run.problem);
  }
  if (!run.problem.empty()) sw->problems.push_back(run.problem);
  RecordFileText good = ReadRecordFile(*folder, kInventoryFile);
  if (good.state == RecordFileText::State::kRead) {
    sw->last_good =
        ReadInventoryRecord(good.text, sw->name, kInventoryFile, VlanNames::kCount, &good.problem);
  }
  if (!good.problem.empty()) sw->problems.push_back(good.problem);
  // A whole run killed after its record took its place and before its
  // last-run.json did: the record is the newer, and the row follows it.
  if (sw->last_run && sw->last_good && RecordIsNewer(*sw->last_good, *sw->last_run)) {
    // The older run's kind and message must go as well, or a row marked ok would keep a failure's
    // details. With a failed run from yesterday and a newer record from today, the row shows
    // today's start and "ok".
    LastRunRecord& newest = *sw->last_run;
    newest = {};
    newest.started = sw->last_good->started;
    newest.started_s = sw->last_good->started_s;
    newest.duration_ms = sw->last_good->duration_ms;
    newest.ok = true;
    newest.consecutive_failures = 0;
    newest.record = sw->last_good->id;
  }
  // Absent is not the same as refused or damaged: a file that is there but unusable has already
  // added its own problem, and must not be called missing too.
  const bool run_absent = run.state == RecordFileText::State::kAbsent;
  const bool good_absent = good.state == RecordFileText::State::kAbsent;
  // Every saving run writes last-run.json, and a whole one inventory.json
  // too: a folder with only one of them lost the other. A folder with
  // neither is a switch whose first run has not ended.
  if (run_absent && !good_absent) sw->problems.emplace_back("last-run.json is missing");
  // Asked only after a run that went well. A switch whose runs have all failed has no
  // inventory.json, and that is no problem of the folder.
  if (good_absent && sw->last_run && sw->last_run->ok) {
    sw->problems.emplace_back("inventory.json is missing after a whole run");
  }
}

void Judge(std::int64_t now_s, std::int64_t max_age_s, SwitchStatus* sw) {
  // Without a good record age_s stays 0, which would read as fresh; the stale test below therefore
  // checks for the record first.
  if (sw->last_good) sw->age_s = now_s - sw->last_good->started_s;
  sw->failed = !sw->problems.empty() || (sw->last_run && !sw->last_run->ok);
  // Strictly greater: with a limit of 172800 seconds, an age of 172800 is not stale and 172801 is.
  // A negative age, from a record dated after now_s, is not stale either.
  sw->stale = !sw->last_good || sw->age_s > max_age_s;
  sw->cut_short = sw->last_good && !sw->last_good->complete;
  sw->changed = sw->last_good &&
                sw->last_good->added + sw->last_good->removed + sw->last_good->renamed > 0;
}

std::string ChangesText(const InventoryRecord& good) {
  return "+" + std::to_string(good.added) + " -" + std::to_string(good.removed) + " ~" +
         std::to_string(good.renamed);
}

// The flags are independent, so words can combine, as in "failed, stale". A change in the VLANs
// adds no word here; it shows in the CHANGES column.
std::string WordsText(const SwitchStatus& sw) {
  std::string words;
  for (const auto& [on, word] :
       {std::pair{sw.failed, "failed"}, {sw.stale, "stale"}, {sw.cut_short, "cut short"}}) {
    if (!on) continue;
    if (!words.empty()) words += ", ";
    words += word;
  }
  return words.empty() ? "ok" : words;
}

// Why, for a person: the failure's message and what could not be read.
std::string WhyText(const SwitchStatus& sw) {
  std::string why;
  if (sw.last_run && !sw.last_run->ok) why = sw.last_run->message;
  for (const auto& problem : sw.problems) {
    if (!why.empty()) why += "; ";
    why += problem;
  }
  // Only for a folder with nothing else to tell: no run, no good record and no problem.
  if (why.empty() && !sw.last_run && !sw.last_good) why = "no record yet";
  // Asks for cut, not for complete: a record marked incomplete without a cut gets the status "cut
  // short" and no reason. Testing it first also keeps a stray "; " off the end.
  if (sw.last_good && sw.last_good->cut) {
    if (!why.empty()) why += "; ";
    why += CutWords(*sw.last_good);
  }
  return why;
}

}  // namespace

std::string CutWords(const InventoryRecord& good) {
  if (!good.cut) return {};
  std::string words = CutText(*good.cut);
  // With not_seen 1 this appends " (1 VLAN not seen, kept as last seen)"; with 0 nothing follows
  // the place of the cut.
  if (good.not_seen > 0) {
    words += " (" + std::to_string(good.not_seen) + (good.not_seen == 1 ? " VLAN" : " VLANs") +
             " not seen, kept as last seen)";
  }
  return words;
}

std::vector<SwitchFolder> ListSwitchFolders(const std::string& dir) {
  const std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) throw Failure("cannot read the records", ErrnoText(dir, errno));
  std::vector<SwitchFolder> folders;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call because an earlier call, such as the lstat in IsFolder, may have
    // left a value there.
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) throw Failure("cannot read the records", ErrnoText(dir, errno));
      break;
    }
    // Hidden entries are not switches: ".", "..", and a ".git" that keeps
    // the folder's history.
    if (entry->d_name[0] == '.' || !IsFolder(dir, *entry)) continue;
    // The name is copied into the list here, since the next readdir may overwrite the entry.
    folders.push_back({entry->d_name, SwitchAddressNumber(entry->d_name)});
  }
  std::sort(folders.begin(), folders.end(), [](const SwitchFolder& a, const SwitchFolder& b) {
    if (a.address && b.address) return *a.address < *b.address;
    // Just one of the two has an address by now, and that one goes first.
    if (a.address || b.address) return a.address.has_value();
    return a.name < b.name;
  });
  return folders;
}

FleetStatus ReadFleet(const std::string& dir, std::int64_t now_s, std::int64_t max_age_s) {
  FleetStatus fleet;
  fleet.now_s = now_s;
  fleet.max_age_s = max_age_s;
  for (auto& folder : ListSwitchFolders(dir)) {
    SwitchStatus sw;
    sw.name = std::move(folder.name);
    sw.address = folder.address;
    ReadSwitch(dir, &sw);
    Judge(now_s, max_age_s, &sw);
    // One switch can raise several counts, so they may add up to more than the number of switches.
    // They are taken before sw is moved into the list.
    fleet.failed += sw.failed ? 1 : 0;
    fleet.stale += sw.stale ? 1 : 0;
    fleet.cut_short += sw.cut_short ? 1 : 0;
    fleet.changed += sw.changed ? 1 : 0;
    fleet.switches.push_back(std::move(sw));
  }
  return fleet;
}

std::string AgeText(std::int64_t seconds) {
  // A record from the future (a clock set wrong) shows as a negative age.
  const std::string sign = seconds < 0 ? "-" : "";
  // Works on the size of the age and puts the sign back in front. Divisions round down and only
  // the two largest units are kept: 198000 seconds are 3300 minutes, then 55 hours, shown as
  // "2d7h".
  const std::int64_t minutes = (seconds < 0 ? -seconds : seconds) / 60;
  const std::int64_t hours = minutes / 60;
  const std::int64_t days = hours / 24;
  if (days > 0) return sign + std::to_string(days) + "d" + std::to_string(hours % 24) + "h";
  if (hours > 0) return sign + std::to_string(hours) + "h" + std::to_string(minutes % 60) + "m";
  return sign + std::to_string(minutes) + "m";
}

StatusRow StatusHeader() {
  // Ten cells, the last heading empty because the reasons need no title. StatusRowOf and the
  // widths in FleetText follow the same count and order, so a new column means changing all three.
  return {"SWITCH", "LAST RUN", "RESULT",  "LAST GOOD", "AGE",
          "VLANS",  "LISTING",  "CHANGES", "STATUS",    ""};
}

StatusRow StatusRowOf(const SwitchStatus& sw) {
  // Starts with "-" in each cell that depends on a record, then overwrites those whose record was
  // read. A switch that was never good keeps "-" from LAST GOOD to CHANGES.
  StatusRow row{sw.name, "-", "-", "-", "-", "-", "-", "-", WordsText(sw), WhyText(sw)};
  if (sw.last_run) {
    row[1] = sw.last_run->started;
    row[2] = sw.last_run->ok ? "ok" : sw.last_run->kind;
  }
  if (sw.last_good) {
    row[3] = sw.last_good->started;
    row[4] = AgeText(sw.age_s);
    row[5] = std::to_string(sw.last_good->vlan_count);
    row[6] = sw.last_good->complete ? "complete" : "cut short";
    row[7] = ChangesText(*sw.last_good);
  }
  return row;
}

std::string SummaryText(const FleetStatus& fleet) {
  return std::to_string(fleet.switches.size()) +
         (fleet.switches.size() == 1 ? " switch: " : " switches: ") + std::to_string(fleet.failed) +
         " failed, " + std::to_string(fleet.stale) + " stale, " + std::to_string(fleet.cut_short) +
         " cut short, " + std::to_string(fleet.changed) + " changed";
}

std::string FleetText(const FleetStatus& fleet) {
  std::vector<StatusRow> rows;
  rows.reserve(fleet.switches.size() + 1);
  rows.push_back(StatusHeader());
  for (const auto& sw : fleet.switches) {
    StatusRow row = StatusRowOf(sw);
    // Each cell on its one line, and nothing of a record or a switch
    // reaches the terminal raw.
    for (auto& cell : row) cell = VisibleText(cell, Shown::kUtf8);
    rows.push_back(std::move(row));
  }
  // Columns as wide as their usual contents at least, so the table keeps its
  // shape from one day to the next and wider only for an odd value.
  std::vector<std::size_t> widths = {15, 20, 14, 20, 6, 5, 9, 8, 13, 0};
  // Measured after VisibleText, because escaping can lengthen a cell.
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The width is at least the cell's size, so the subtraction cannot wrap below zero. The last
      // cell gets no padding, and the trim that follows drops what an empty reason leaves behind.
      if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line;
    text += '\n';
  }
  text += SummaryText(fleet) + "\n";
  return text;
}

std::string FleetJson(const FleetStatus& fleet) {
  using Json = nlohmann::ordered_json;
  // An explicit array, so a fleet of none gives [] and not null.
  Json switches = Json::array();
  for (const auto& sw : fleet.switches) {
    // Stays null when there is no such record, so the key is present for every switch.
    Json last_run = nullptr;
    if (sw.last_run) {
      const auto& run = *sw.last_run;
      last_run = {
          {"started", run.started},
          {"duration_ms", run.duration_ms},
          {"ok", run.ok},
          {"consecutive_failures",
           run.consecutive_failures ? Json(*run.consecutive_failures) : Json(nullptr)},
          {"failure", run.ok ? Json(nullptr) : Json{{"kind", run.kind}, {"message", run.message}}}};
    }
    Json last_good = nullptr;
    if (sw.last_good) {
      const auto& good = *sw.last_good;
      // The cut's "by" is a single char and is made a string first; the library would write a bare
      // char as a number.
      last_good = {{"started", good.started},
                   {"age_seconds", sw.age_s},
                   {"vlans", good.vlan_count},
                   {"complete", good.complete},
                   {"cut", good.cut ? Json{{"line", good.cut->line},
                                           {"vlan", good.cut->vlan},
                                           {"by", std::string(1, good.cut->by)},
                                           {"why", CutText(*good.cut)}}
                                    : Json(nullptr)},
                   {"not_seen", good.not_seen},
                   {"changes",
                    {{"since", good.since ? Json(*good.since) : Json(nullptr)},
                     {"added", good.added},
                     {"removed", good.removed},
                     {"renamed", good.renamed}}}};
    }
    switches.push_back({{"switch", sw.name},
                        {"last_run", std::move(last_run)},
                        {"last_good", std::move(last_good)},
                        {"failed", sw.failed},
                        {"stale", sw.stale},
                        {"cut_short", sw.cut_short},
                        {"changed", sw.changed},
                        {"problems", sw.problems}});
  }
  const Json doc = {{"schema", 1},
                    {"now", TimestampText(fleet.now_s)},
                    {"max_age_seconds", fleet.max_age_s},
                    {"switches", std::move(switches)},
                    {"summary",
                     {{"switches", fleet.switches.size()},
                      {"failed", fleet.failed},
                      {"stale", fleet.stale},
                      {"cut_short", fleet.cut_short},
                      {"changed", fleet.changed}}}};
  // A folder name need not be UTF-8; the document must still be JSON.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace vinv::status

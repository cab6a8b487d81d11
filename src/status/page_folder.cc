#include "status/page_folder.h"

#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/folder.h"
#include "record/record_format.h"
#include "status/change_chart.h"
#include "status/fleet_history.h"
#include "status/fleet_page.h"
#include "status/fleet_status.h"
#include "status/switch_page.h"
#include "status/vlan_names.h"

namespace vinv::status {

namespace {

constexpr std::string_view kKind = "cannot write the pages";
constexpr std::string_view kSuffix = ".html";

// A switch page's name: ADDRESS.html, ADDRESS as the program names switches.
bool IsSwitchPage(std::string_view name) {
  if (!name.ends_with(kSuffix)) return false;
  return SwitchAddressNumber(name.substr(0, name.size() - kSuffix.size())).has_value();
}

// What the pages are made of, read once.
struct Fleet {
  FleetStatus status;
  std::vector<SwitchVlans> vlans;
  std::vector<VlanNames> names;
  FleetJournals journals;
  std::vector<HistoryLine> changes;
  std::vector<ChartDay> chart;
};

// The journals' lines from `from` on.
Fleet ReadPageFleet(const std::string& records_dir, std::int64_t now_s, std::int64_t max_age_s,
                    std::int64_t from) {
  Fleet fleet;
  fleet.status = ReadFleet(records_dir, now_s, max_age_s);
  // A record the fleet's rows could not read is named on its row already.
  std::vector<std::string> unread;
  fleet.vlans = ReadLastGoodVlans(records_dir, &unread);
  fleet.names = FleetVlanNames(fleet.vlans);
  JournalFilter filter;
  filter.from = from;
  fleet.journals = ReadFleetJournals(records_dir, "", filter);
  fleet.changes = History(fleet.journals, now_s - kPageChangesS);
  fleet.chart = ChartDays(now_s);
  for (const auto& sw : fleet.journals.switches) {
    for (const auto& entry : sw.entries) CountEntry(entry, &fleet.chart);
  }
  for (const auto& sw : fleet.status.switches) CountFailure(sw, &fleet.chart);
  return fleet;
}

}  // namespace

std::string FleetPageOf(const std::string& records_dir, std::int64_t now_s,
                        std::int64_t max_age_s) {
  // The lines the chart's days need, and no older.
  const Fleet f = ReadPageFleet(records_dir, now_s, max_age_s, ChartDays(now_s).front().day_s);
  return FleetPage(
      {f.status, f.changes, f.journals, f.vlans, f.names, records_dir, f.chart, false});
}

PageFolderResult WritePageFolder(const std::string& records_dir, std::int64_t now_s,
                                 std::int64_t max_age_s, const std::string& out_dir) {
  // The whole journals: each switch's page lists all its lines.
  const Fleet f =
      ReadPageFleet(records_dir, now_s, max_age_s, std::numeric_limits<std::int64_t>::min());
  const FleetStatus& fleet = f.status;
  const FleetJournals& journals = f.journals;
  const std::vector<SwitchVlans>& vlans = f.vlans;
  const std::vector<VlanNames>& names = f.names;

  std::unordered_map<std::string_view, const SwitchJournal*> journal_of;
  for (const auto& sw : journals.switches) journal_of.emplace(sw.switch_name, &sw);
  std::unordered_map<std::string_view, const SwitchVlans*> vlans_of;
  for (const auto& sw : vlans) vlans_of.emplace(sw.switch_name, &sw);
  // "10.0.0.5: history.jsonl: line 3: ..." names its switch first.
  std::unordered_map<std::string, std::string> problem_of;
  for (const auto& problem : journals.problems) {
    const std::size_t colon = problem.find(": ");
    if (colon != std::string::npos) {
      problem_of.emplace(problem.substr(0, colon), problem.substr(colon + 2));
    }
  }

  const std::string kind(kKind);
  const Folder folder = OpenFolder(out_dir, kind);
  PageFolderResult result;
  std::unordered_set<std::string> written;
  // Readable by the web server's user; each page renamed into place as soon
  // as it is written, the folder synced once at the end.
  const auto put = [&](const std::string& name, const std::string& page) {
    StagedFile file(folder, name, page, 0644, kind, TempName::kOwn);
    file.Commit();
    written.insert(name);
    ++result.pages;
  };
  for (const auto& sw : fleet.switches) {
    if (!sw.address) continue;  // a folder that is no address gets no page
    const auto journal = journal_of.find(sw.name);
    const auto listed = vlans_of.find(sw.name);
    const auto problem = problem_of.find(sw.name);
    put(sw.name + std::string(kSuffix),
        SwitchPage({fleet, sw, journal == journal_of.end() ? nullptr : journal->second,
                    problem == problem_of.end() ? std::string_view() : problem->second,
                    listed == vlans_of.end() ? nullptr : listed->second, names}));
  }
  put(kIndexPage,
      FleetPage({fleet, f.changes, journals, vlans, names, records_dir, f.chart, true}));
  for (const auto& name : FolderNames(folder, kind)) {
    if (IsSwitchPage(name) && !written.contains(name) && RemoveOwnFile(folder, name, kind)) {
      ++result.removed;
    }
  }
  SyncFolder(folder, kind);
  return result;
}

}  // namespace vinv::status

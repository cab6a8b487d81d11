#include "record/save_run.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/failure.h"
#include "platform/folder.h"
#include "platform/report_output.h"
#include "record/journal_save.h"
#include "record/metrics.h"
#include "record/record_json.h"
#include "record/whole_listing.h"

namespace vinv {
namespace {

constexpr char kCannotSave[] = "cannot save";
constexpr char kSaveFailed[] = "save failed";
constexpr mode_t kFileMode = 0644;  // the textfile collector runs as a user of its own
// A switch's folder: the status and scripts of other users read the record,
// also when the run's umask (the unit's 0077) would keep them out.
constexpr mode_t kFolderMode = 0755;

constexpr char kInventory[] = "inventory.json";
constexpr char kPrevious[] = "previous.json";
constexpr char kReport[] = "report.txt";
constexpr char kLastRun[] = "last-run.json";

void ReportLine(const RunOptions& options, const Failure& f) {
  WriteErrorLine(options.err_fd, FailureLine(options.program, f.kind(), f.message()));
}

RunHeader HeaderOf(const RunOptions& options, const RunOutcome& outcome, std::string_view version) {
  RunHeader h;
  h.switch_address = options.host;
  h.program = "vlan-inventory " + std::string(version);
  h.started =
      std::chrono::duration_cast<std::chrono::seconds>(outcome.started.time_since_epoch()).count();
  h.duration_ms = outcome.duration.count();
  return h;
}

std::optional<KeptInventory> KeptOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return ReadInventoryJson(*text);
}

void SaveMetrics(const SaveTarget& t, const RunHeader& h, bool ok,
                 const std::optional<KeptInventory>& good) {
  const std::string text = MetricsText(h.switch_address, {h.started, h.duration_ms, ok}, good);
  ReplaceFile(t.dir, h.switch_address + ".prom", text, kFileMode, kSaveFailed);
}

// A whole run: the listing, the report and the comparison with the last
// good record, all staged before any takes its place, so a save that fails
// halfway (a full disk) leaves the old record whole.
void SaveWholeRun(const SaveTarget& t, const RunHeader& h, const RunOutcome& outcome) {
  const std::optional<std::string> before = ReadWholeFile(t.own, kInventory, kSaveFailed);
  const std::optional<KeptInventory> kept = KeptOf(before);
  const WholeListing listing = ReadWholeListing(outcome.listing);
  const Changes changes = CompareListings(kept, listing.vlans);
  const std::string inventory = InventoryJson(h, listing, changes);
  // The journal's line goes first: a save killed before inventory.json takes
  // its place leaves a line after it, which readers skip and the next save
  // cuts off.
  KeepJournal(t.own, {before.has_value(), kept}, listing.vlans, h.started, kFileMode, kSaveFailed);
  {
    std::vector<std::unique_ptr<StagedFile>> staged;
    if (before) {
      staged.push_back(
          std::make_unique<StagedFile>(t.own, kPrevious, *before, kFileMode, kSaveFailed));
    }
    staged.push_back(
        std::make_unique<StagedFile>(t.own, kReport, outcome.report, kFileMode, kSaveFailed));
    staged.push_back(
        std::make_unique<StagedFile>(t.own, kInventory, inventory, kFileMode, kSaveFailed));
    staged.push_back(std::make_unique<StagedFile>(t.own, kLastRun, LastRunJson(h, std::nullopt),
                                                  kFileMode, kSaveFailed));
    for (auto& file : staged) file->Commit();
  }
  SyncFolder(t.own, kSaveFailed);
  KeptInventory now;
  now.started_epoch = h.started;
  now.vlans = listing.vlans;
  now.complete = listing.complete;
  now.changes = changes.Count();
  SaveMetrics(t, h, true, now);
}

void SaveFailedRun(const SaveTarget& t, const RunHeader& h, const RunFailure& failure) {
  ReplaceFile(t.own, kLastRun, LastRunJson(h, failure), kFileMode, kSaveFailed);
  const std::optional<std::string> before = ReadWholeFile(t.own, kInventory, kSaveFailed);
  const std::optional<KeptInventory> kept = KeptOf(before);
  SaveMetrics(t, h, false, kept);
  RepairJournal(t.own, {before.has_value(), kept}, kSaveFailed);
}

}  // namespace

SaveTarget OpenSaveTarget(const std::string& dir, const std::string& address) {
  SaveTarget t;
  t.dir = OpenFolder(dir, kCannotSave);
  CheckWritable(t.dir, kCannotSave);
  t.own = OpenOrMakeFolder(t.dir, address, kFolderMode, kCannotSave);
  CheckWritable(t.own, kCannotSave);
  if (!TryLockFolder(t.own, kCannotSave)) {
    throw Failure(kCannotSave, "another run for " + address + " is saving to " + t.own.path());
  }
  return t;
}

void SaveRecord(const SaveTarget& target, const RunOptions& options, const RunOutcome& outcome,
                std::string_view version) {
  const RunHeader header = HeaderOf(options, outcome, version);
  try {
    if (outcome.ok) {
      SaveWholeRun(target, header, outcome);
    } else {
      SaveFailedRun(target, header, {outcome.failure_kind, outcome.failure_message});
    }
  } catch (const Failure& f) {
    if (outcome.ok) {
      // The run was whole but its record could not be kept: say so where
      // monitoring looks, if the disk still takes that much.
      try {
        SaveFailedRun(target, header, {f.kind(), f.message()});
      } catch (const Failure&) {
      }
    }
    throw;
  }
}

int RunAndSave(const RunOptions& options, const std::string& dir, std::string_view version) {
  SaveTarget target;
  try {
    target = OpenSaveTarget(dir, options.host);
  } catch (const Failure& f) {
    ReportLine(options, f);
    return 1;
  }
  RunOutcome outcome;
  RunOptions run = options;
  run.outcome = &outcome;
  const int status = RunInventoryMain(run);
  try {
    SaveRecord(target, options, outcome, version);
  } catch (const Failure& f) {
    ReportLine(options, f);
    return 1;
  }
  return status;
}

}  // namespace vinv

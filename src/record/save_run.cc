#include "record/save_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "fleet/visible_text.h"
#include "platform/atomic_file.h"
#include "platform/failure.h"
#include "platform/folder.h"
#include "platform/report_output.h"
#include "record/carried.h"
#include "record/journal_save.h"
#include "record/metrics.h"
#include "record/record_file.h"
#include "record/record_format.h"
#include "record/record_json.h"
#include "record/whole_listing.h"

namespace vinv {
namespace {

constexpr char kCannotSave[] = "cannot save";
constexpr char kSaveFailed[] = "save failed";
constexpr char kNoListing[] = "no listing";

// A line for a person: what it quotes from a record or a path in DIR shows
// its control bytes escaped.
void SaverLine(const RunOptions& options, std::string_view kind, std::string_view message) {
  WriteErrorLine(options.err_fd,
                 FailureLine(options.program, kind, VisibleText(message, Shown::kUtf8)));
}

void ReportLine(const RunOptions& options, const Failure& f) {
  SaverLine(options, f.kind(), f.message());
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

// The last good record of this switch, when inventory.json is one; *why
// says what else is there, when something is. With `listing`, the record is
// read beside it (ReadInventoryRecordBeside): *kept_vlans is then where in
// *text its "vlans" member stands when that is the listing's.
struct VlansAt {
  std::size_t at = 0, size = 0;  // size 0: not the listing's
};
std::optional<InventoryRecord> LastGood(const SaveTarget& t, const std::string& address,
                                        std::optional<std::string>* text, std::string* why,
                                        const std::vector<ListedVlan>* listing = nullptr,
                                        VlansAt* kept_vlans = nullptr) {
  RecordFileText file = ReadRecordFile(t.own, kInventoryFile);
  if (file.state == RecordFileText::State::kAbsent) return std::nullopt;
  if (file.state == RecordFileText::State::kRefused) {
    *why = file.problem;
    return std::nullopt;
  }
  std::string_view vlans_json;
  std::optional<InventoryRecord> good =
      listing != nullptr
          ? ReadInventoryRecordBeside(file.text, *listing, address, kInventoryFile, why,
                                      &vlans_json)
          : ReadInventoryRecord(file.text, address, kInventoryFile, VlanNames::kKeep, why);
  if (good && kept_vlans != nullptr && !vlans_json.empty()) {
    *kept_vlans = {static_cast<std::size_t>(vlans_json.data() - file.text.data()),
                   vlans_json.size()};
  }
  if (good && text != nullptr) *text = std::move(file.text);
  return good;
}

// The last run before this one, for the count of failures in a row; what
// cannot be read as this switch's last-run.json counts as none.
std::optional<LastRunRecord> LastRunBefore(const SaveTarget& t, const std::string& address) {
  const RecordFileText file = ReadRecordFile(t.own, kLastRunFile);
  if (file.state != RecordFileText::State::kRead) return std::nullopt;
  std::string ignored;
  return ReadLastRunRecord(file.text, address, &ignored);
}

void SaveMetrics(const SaveTarget& t, const RunHeader& h, const BuildInfo& build,
                 const LastRun& run, const std::optional<InventoryRecord>& good) {
  const std::string text = MetricsText(h.switch_address, build, run, good);
  // DIR may be a folder others can write: a fixed temporary name there is one
  // they could plant a FIFO or a file of theirs at.
  ReplaceFile(t.dir, MetricsFileName(h.switch_address), text, kRecordFileMode, kSaveFailed,
              TempName::kOwn);
}

// A whole run: the listing, the report and the comparison with the last
// good record, all staged before any takes its place, so a save that fails
// halfway (a full disk) leaves the old record whole. What stands where the
// last record should be and is none (another switch's, a newer schema's, a
// damaged file) is compared with nothing, said in one line, and not kept as
// previous.json, which stays as it was.
void SaveWholeRun(const SaveTarget& t, const RunOptions& options, const RunHeader& h,
                  const BuildInfo& build, const WholeListing& listing) {
  std::optional<std::string> before;
  std::string why;
  // The last record is read beside the new listing: when its VLANs are the
  // listing's, as they are at most runs, they are compared where they stand
  // and written again from there, never built twice.
  VlansAt same;
  const std::optional<InventoryRecord> kept =
      LastGood(t, h.switch_address, &before, &why, &listing.vlans, &same);
  if (!why.empty()) {
    SaverLine(options, "previous record left aside", t.own.PathOf(why) + "; compared with nothing");
  }
  const bool unchanged = kept && same.size != 0;
  // A listing cut short holds what it saw and carries the rest of the last
  // good record (or, when that cannot be read, of the journal's last
  // listing): only a whole listing tells a VLAN is gone. A record whose
  // VLANs are the listing's has none to carry.
  const std::vector<ListedVlan>* vlans = &listing.vlans;
  std::vector<ListedVlan> carried;
  if (!listing.complete && !unchanged) {
    const std::optional<InventoryRecord> last =
        kept ? kept : JournalListing(t.own, {!why.empty(), kept}, kSaveFailed);
    if (last) {
      carried = listing.vlans;
      CarryNotSeen(*last, &carried);
      vlans = &carried;
    }
  }
  std::vector<ListedVlan> kept_listed;
  if (kept && !unchanged) kept_listed = ListedOf(kept->vlans);
  Changes changes;
  if (unchanged) {
    changes.since = kept->started;
  } else {
    changes = CompareListings(kept, *vlans);
  }
  const ChangeTotals totals = NextChangeTotals(LastRunBefore(t, h.switch_address), kept, &changes);
  const std::string head = InventoryJsonHead(h, listing.complete, listing.cut, 512);
  std::string vlans_json;
  if (!unchanged) AppendVlansJson(&vlans_json, *vlans);
  std::string tail;
  AppendInventoryJsonTail(&tail, changes);
  // The journal's line goes first: a save killed before inventory.json takes
  // its place leaves a line after it, which readers skip and the next save
  // cuts off.
  KeepJournal(t.own,
              {kept.has_value() || !why.empty(), kept, unchanged ? &listing.vlans : &kept_listed,
               unchanged},
              *vlans, h.started, listing.complete ? nullptr : &listing.cut, t.record_id,
              kSaveFailed);
  {
    // The report went to its file as the run wrote it.
    if (!t.report) throw Failure(kSaveFailed, "no report was recorded (StartRecording)");
    if (t.report_copy.error() != 0) {
      throw Failure(kSaveFailed, ErrnoText(t.own.PathOf(kReportFile), t.report_copy.error()));
    }
    t.report->Sync();
    std::unique_ptr<StagedFile> previous;
    if (before) {
      // The last record's own file, which was synced when it was written.
      previous = std::make_unique<StagedFile>(t.own, kPreviousFile, kInventoryFile, *before,
                                              kRecordFileMode, kSaveFailed);
    }
    const std::string_view kept_vlans = unchanged && before
                                            ? std::string_view(*before).substr(same.at, same.size)
                                            : std::string_view();
    StagedFile inventory(t.own, kInventoryFile, {head, unchanged ? kept_vlans : vlans_json, tail},
                         kRecordFileMode, kSaveFailed);
    StagedFile last_run(t.own, kLastRunFile, LastRunJson(h, std::nullopt, 0, totals),
                        kRecordFileMode, kSaveFailed);
    if (previous) previous->Commit();
    t.report->Commit();
    inventory.Commit();
    last_run.Commit();
  }
  // previous.json is the record this one replaced: none when there was
  // none. When what stood there was no record (damaged, planted), the one
  // before it stays: it is still the last good record before this one.
  if (!before && why.empty() && ::unlinkat(t.own.fd(), kPreviousFile, 0) != 0 && errno != ENOENT) {
    throw Failure(kSaveFailed, ErrnoText(t.own.PathOf(kPreviousFile), errno));
  }
  SyncFolder(t.own, kSaveFailed);
  InventoryRecord now;
  now.started_s = h.started;
  now.vlan_count = vlans->size();
  now.complete = listing.complete;
  now.added = changes.added.size();
  now.removed = changes.removed.size();
  now.renamed = changes.renamed.size();
  SaveMetrics(t, h, build, {h.started, h.duration_ms, true, 0, "", totals}, now);
}

// A failed run never leaves metrics that say the last run succeeded: when
// its own cannot be written (a full disk), the old file goes (unlinking
// needs no room), so an alert on the switch's missing metrics fires.
void SaveFailedRun(const SaveTarget& t, RunHeader h, const BuildInfo& build,
                   const RunFailure& failure) {
  std::string why;
  const std::optional<InventoryRecord> kept = LastGood(t, h.switch_address, nullptr, &why);
  const std::vector<ListedVlan> kept_vlans = kept ? ListedOf(kept->vlans)
                                                  : std::vector<ListedVlan>();
  try {
    std::optional<LastRunRecord> before = LastRunBefore(t, h.switch_address);
    const ChangeTotals totals = NextChangeTotals(before, kept, nullptr);
    // A good record newer than last-run.json (a whole run killed before its
    // last-run.json took its place) ended the failures before this one.
    if (before && kept && RecordIsNewer(*kept, *before)) before.reset();
    const std::int64_t failures = NextFailureCount(before);
    h.record_id = kept ? kept->id : std::nullopt;
    ReplaceFile(t.own, kLastRunFile, LastRunJson(h, failure, failures, totals), kRecordFileMode,
                kSaveFailed);
    SaveMetrics(t, h, build, {h.started, h.duration_ms, false, failures, failure.kind, totals},
                kept);
  } catch (const Failure&) {
    ::unlinkat(t.dir.fd(), MetricsFileName(h.switch_address).c_str(), 0);
    throw;
  }
  // What a killed save left in the journal is cut by whichever run comes next.
  RepairJournal(t.own, {kept.has_value() || !why.empty(), kept, &kept_vlans}, kSaveFailed);
}

// What the switch sent instead of a listing, for the failure's message.
std::string NoListingMessage(const RunOutcome& outcome) {
  if (outcome.username_met) {
    return "the switch asked for a user name (its 'Username' prompt) instead of showing a "
           "command prompt, so the reply to 'show vlan' held no VLAN row";
  }
  return "the reply to 'show vlan' held no VLAN row";
}

}  // namespace

SaveTarget OpenSaveTarget(const std::string& dir, const std::string& address) {
  SaveTarget t;
  try {
    t.record_id = NewRecordId();
  } catch (const std::exception& e) {
    throw Failure(kCannotSave, std::string("no random source for the record's id: ") + e.what());
  }
  t.dir = OpenFolder(dir, kCannotSave);
  CheckWritable(t.dir, kCannotSave);
  t.own = OpenOrMakeOwnFolder(t.dir, address, kSwitchFolderMode, kCannotSave);
  CheckWritable(t.own, kCannotSave);
  std::optional<HeldLock> lock = TryLockFile(t.own, kLockFile, kLockFileMode, kCannotSave);
  if (!lock) {
    throw Failure(kCannotSave, "another run for " + address + " is saving to " + t.own.path());
  }
  t.lock = std::move(*lock);
  return t;
}

void StartRecording(SaveTarget* target, RunOptions* run) {
  // Once the run is under way, what fails with the file fails the save.
  try {
    target->report = std::make_unique<StagedFile>(target->own, kReportFile, kRecordFileMode,
                                                  kSaveFailed, StagedFile::Streamed{});
  } catch (const Failure& f) {
    throw Failure(kCannotSave, f.message());
  }
  target->report_copy = ReportCopy(target->report->fd());
  run->report_copy = &target->report_copy;
  run->listing_reported = [target](std::string_view reply) {
    target->listing = ReadWholeListing(reply);
  };
}

void SaveRecord(const SaveTarget& target, const RunOptions& options, const RunOutcome& outcome,
                std::string_view version) {
  RunHeader header = HeaderOf(options, outcome, version);
  const BuildInfo build{std::string(version), VLAN_INVENTORY_TRANSPORT};
  if (!outcome.ok) {
    SaveFailedRun(target, header, build, {outcome.failure_kind, outcome.failure_message});
    return;
  }
  // A switch always has VLANs: a listing without one is no inventory, and
  // must not take the place of the last one.
  const WholeListing& listing = target.listing;
  // A listing cut at its first row is one: it names the VLAN it was cut at.
  if (listing.vlans.empty() && listing.complete) {
    const RunFailure failure{kNoListing, NoListingMessage(outcome)};
    SaveFailedRun(target, header, build, failure);
    throw Failure(failure.kind, failure.message);
  }
  header.record_id = target.record_id;
  try {
    SaveWholeRun(target, options, header, build, listing);
  } catch (const Failure& f) {
    // The run was whole but its record could not be kept: say so where
    // monitoring looks, if the disk still takes that much.
    try {
      SaveFailedRun(target, header, build, {f.kind(), f.message()});
    } catch (const Failure&) {
    }
    throw;
  }
}

int RunAndSave(const RunOptions& options, const std::string& dir, std::string_view version) {
  SaveTarget target;
  RunOutcome outcome;
  RunOptions run = options;
  run.outcome = &outcome;
  try {
    target = OpenSaveTarget(dir, options.host);
    StartRecording(&target, &run);
  } catch (const Failure& f) {
    ReportLine(options, f);
    return 1;
  }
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

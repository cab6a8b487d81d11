// --save DIR: a run, then its record under DIR/ADDRESS/ and DIR/ADDRESS.prom.
// The record is made from what the run leaves (RunOutcome) after it ends;
// the run itself is the same as without --save.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "inventory/run_inventory.h"
#include "platform/atomic_file.h"
#include "platform/folder.h"
#include "platform/report_output.h"
#include "record/whole_listing.h"

namespace vinv {

// DIR and DIR/ADDRESS, the latter locked (its lock file) for as long as
// this is kept.
struct SaveTarget {
  Folder dir;
  Folder own;
  HeldLock lock;
  std::string record_id;  // of the record a whole run keeps (NewRecordId)
  // What the run leaves for its record as it goes (StartRecording): the
  // report, written into report.txt's temporary file batch by batch, and
  // the VLANs of its listing, read as the reply is reported. Neither is
  // ever held whole in memory a second time.
  std::unique_ptr<StagedFile> report;
  ReportCopy report_copy;
  WholeListing listing;
};

// Checks DIR, makes DIR/ADDRESS when missing (refusing a link there, or a
// folder of another user), checks both can take files and takes the lock;
// picks the id of the record to keep;
// raises "cannot save" with the path and the cause, or with "another run for
// ADDRESS is saving to DIR/ADDRESS".
SaveTarget OpenSaveTarget(const std::string& dir, const std::string& address);

// Stages report.txt, empty, for the run to write into (report_copy), and
// sets `run` to fill the target; the target must stay where it is from
// then on (the staged file holds its folder). Raises "cannot save".
void StartRecording(SaveTarget* target, RunOptions* run);

// Keeps the record of a finished run (outcome.ok tells which kind); raises
// "save failed" naming the file and the cause, leaving the last good record
// as it was. A whole run whose listing holds no VLAN is kept as a failed one
// and raises "no listing" saying what the switch sent instead.
void SaveRecord(const SaveTarget& target, const RunOptions& options, const RunOutcome& outcome,
                std::string_view version);

// The folder is checked and locked before the run, so a run that cannot
// keep its record sends nothing. Returns the exit status: the run's, or 1
// when the folder or the save fails (one line on err_fd, after the report).
int RunAndSave(const RunOptions& options, const std::string& dir, std::string_view version);

}  // namespace vinv

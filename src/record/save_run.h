// --save DIR: a run, then its record under DIR/ADDRESS/ and DIR/ADDRESS.prom.
// The record is made from what the run leaves (RunOutcome) after it ends;
// the run itself is the same as without --save.
#pragma once

#include <string>
#include <string_view>

#include "inventory/run_inventory.h"
#include "platform/folder.h"

namespace vinv {

// DIR and DIR/ADDRESS, the latter locked for as long as this is kept.
struct SaveTarget {
  Folder dir;
  Folder own;
};

// Checks DIR, makes DIR/ADDRESS when missing, checks both can take files and
// takes the lock; raises "cannot save" with the path and the cause, or with
// "another run for ADDRESS is saving to DIR/ADDRESS".
SaveTarget OpenSaveTarget(const std::string& dir, const std::string& address);

// Keeps the record of a finished run (outcome.ok tells which kind); raises
// "save failed" naming the file and the cause, leaving the last good record
// as it was.
void SaveRecord(const SaveTarget& target, const RunOptions& options, const RunOutcome& outcome,
                std::string_view version);

// The folder is checked and locked before the run, so a run that cannot
// keep its record sends nothing. Returns the exit status: the run's, or 1
// when the folder or the save fails (one line on err_fd, after the report).
int RunAndSave(const RunOptions& options, const std::string& dir, std::string_view version);

}  // namespace vinv

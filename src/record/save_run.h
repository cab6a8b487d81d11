// --save DIR: a run, then its record under DIR/ADDRESS/ and DIR/ADDRESS.prom.
// The record is made from what the run leaves (RunOutcome) after it ends;
// the run itself is the same as without --save.
#pragma once

#include <string>
#include <string_view>

#include "inventory/run_inventory.h"

namespace vinv {

// The folder is checked and locked before the run, so a run that cannot
// keep its record sends nothing. Returns the exit status: the run's, or 1
// when the folder or the save fails (one line on err_fd, after the report).
int RunAndSave(const RunOptions& options, const std::string& dir, std::string_view version);

}  // namespace vinv

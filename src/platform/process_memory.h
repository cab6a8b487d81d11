// How the process keeps the memory it frees.
#pragma once

namespace vinv {

// A run is short, and what it frees is soon asked for again: a record's
// save reads and writes about as much as the run's reply took. Freed
// memory stays with the process to be used again, rather than going back
// to the kernel and being faulted in afresh, page by page, moments later.
// The process's peak stays its largest working set.
void KeepFreedMemory();

}  // namespace vinv

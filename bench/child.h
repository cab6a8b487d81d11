// Runs one program as a child process and measures it alone: wall time from
// fork to exit, CPU time and peak RSS from its own wait4 rusage, and its
// write calls from /proc/PID/io, read while it is a zombie.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vinv::bench {

struct ChildRun {
  int status = 0;  // as waitpid gives it
  double wall_ms = 0;
  double cpu_ms = 0;      // user + system
  long peak_rss_kib = 0;  // ru_maxrss
  // write() and writev() calls and their bytes (syscw, wchar); socket sends
  // through send() and sendmsg() do not count. -1: not readable.
  long long write_calls = -1;
  long long write_bytes = -1;
};

// argv[0] is the program path. Standard output and error go to the two files
// (truncated first). fork, not posix_spawn: a vfork-style child's ru_maxrss
// would include the whole RSS of this process, a forked one only the
// private pages it copies, which stay far below any child's own.
ChildRun RunChild(const std::vector<std::string>& argv, const std::string& stdout_path,
                  const std::string& stderr_path);

// True when the status is a plain exit 0.
bool ExitedCleanly(int status);

std::string StatusText(int status);

}  // namespace vinv::bench

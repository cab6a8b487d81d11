// vlan-inventory-status: reads the records under DIR and prints; no network,
// no rights beyond reading the folder.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <span>
#include <string>

#include "platform/failure.h"
#include "status/status_command.h"

namespace {

// All of text to fd; the errno of a write that failed, else 0.
int WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (| head) gives a failed write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  const char* const* after_name = argc > 0 ? argv + 1 : argv;
  const std::span<const char* const> args(after_name,
                                          argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::string out;
  std::string err;
  int status = vinv::status::StatusMain(args, VLAN_INVENTORY_VERSION,
                                        now.time_since_epoch().count(), &out, &err);
  if (const int write_err = WriteAll(STDOUT_FILENO, out); write_err != 0) {
    err += vinv::ErrnoText("vlan-inventory-status: write failed: standard output", write_err);
    err += "\n";
    status = 1;
  }
  WriteAll(STDERR_FILENO, err);
  return status;
}

// Test-only: a descriptor that collects what is written to it, for report
// and standard-error checks without touching the real standard output.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace vinv::testing {

class CapturedOutput {
 public:
  CapturedOutput() : fd_(::memfd_create("captured-output", MFD_CLOEXEC)) {}
  ~CapturedOutput() { ::close(fd_); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  int fd() const { return fd_; }

  std::string Text() const {
    std::string text;
    char buf[65536];
    off_t at = 0;
    for (;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    return text;
  }

 private:
  int fd_;
};

}  // namespace vinv::testing

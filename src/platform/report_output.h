// Report lines: each written whole, with CR LF, straight to a descriptor, so
// a run that fails later still leaves every line it reported.
#pragma once

#include <initializer_list>
#include <string_view>

namespace vinv {

class ReportOutput {
 public:
  explicit ReportOutput(int fd) : fd_(fd) {}

  // Writes the parts and CR LF in one system call; a short write is
  // continued, a failed one raises.
  void Line(std::initializer_list<std::string_view> parts);
  void Line(std::string_view text) { Line({text}); }

  int fd() const { return fd_; }

 private:
  int fd_;
};

// Writes all of text to fd, or raises with context.
void WriteAll(int fd, std::string_view text, std::string_view context);

}  // namespace vinv

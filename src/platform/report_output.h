// Report lines: each written whole, with CR LF. Lines are gathered into a
// batch and written together, a few large writes instead of one per line;
// whoever is about to wait or end calls Flush first, so a run that stalls or
// fails later still leaves every line it reported.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deadline.h"
#include "platform/failure.h"

namespace vinv {

// A failed write of the report. Its own type, so the switch dialog's guards,
// which absorb the dialog's failures, let it through: a report that could not
// be written ends the run wherever the write happened.
class ReportWriteFailure : public Failure {
 public:
  using Failure::Failure;
};

// Chosen by measurement: past this, larger batches save no time, and 64 KiB
// is what a pipe holds.
inline constexpr std::size_t kReportBatchBytes = 64 * 1024;

// A second place the report's bytes go, batch by batch as they are written
// (a record's copy of the report), so no copy of it is ever held. A failed
// write stops the copy, never the report: the first error is kept for
// whoever keeps the copy.
class ReportCopy {
 public:
  explicit ReportCopy(int fd = -1) : fd_(fd) {}
  void Write(const std::vector<iovec>& iov) noexcept;
  void Write(std::string_view bytes) noexcept;
  int error() const { return error_; }  // an errno value; 0: every byte written

 private:
  int fd_;
  int error_ = 0;
};

class ReportOutput {
 public:
  explicit ReportOutput(int fd, std::size_t batch_bytes = kReportBatchBytes)
      : fd_(fd), batch_bytes_(batch_bytes) {}

  // Adds the parts and CR LF to the batch; a line that would take the batch
  // past its size goes out at once, together with what the batch holds.
  void Line(std::initializer_list<std::string_view> parts);
  void Line(std::string_view text) { Line({text}); }

  // Writes every gathered line; a short write is continued, a failed one
  // raises ReportWriteFailure and drops what was not written.
  void Flush();

  // A descriptor left non-blocking (a shared pipe or terminal) is waited on
  // until it takes more, but not past this.
  Deadline RunEnd;

  // When set, sees each line's parts as it is gathered (CR LF follows
  // them), while they are still the caller's.
  std::function<void(std::initializer_list<std::string_view> parts)> Seen;

  // When set, every batch is written there too, before it goes to fd.
  ReportCopy* copy = nullptr;

 private:
  int fd_;
  std::size_t batch_bytes_;
  std::string batch_;
};

// Writes all of text to fd, waiting on a non-blocking one until `end`, or
// raises "write failed" with context ("standard output: ...").
void WriteAll(int fd, std::string_view text, std::string_view context,
              const Deadline& end = Deadline());

// A line to standard error (err_fd), waiting on a non-blocking one until
// `end`. One that cannot be written is given up: there is nowhere left to
// say so, and the exit status still tells.
void WriteErrorLine(int err_fd, std::string_view line, const Deadline& end = Deadline()) noexcept;

}  // namespace vinv

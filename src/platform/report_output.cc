#include "platform/report_output.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/io_vector.h"
#include "platform/process_signals.h"

namespace vinv {
namespace {

constexpr char kReportWriteFailed[] = "report write failed";
constexpr char kWriteFailed[] = "write failed";

enum class Output { kReport, kOther };

// The report's failures are ReportWriteFailure, the other outputs' plain Failure.
[[noreturn]] void Raise(Output output, std::string message) {
  if (output == Output::kReport) throw ReportWriteFailure(kReportWriteFailed, std::move(message));
  throw Failure(kWriteFailed, std::move(message));
}

void WriteVector(int fd, std::vector<iovec>& iov, Output kind, std::string_view context,
                 const Deadline& end) {
  // A blocking output whose reader stops is woken at the run's end too.
  const WakeTimer wake(end);
  std::size_t first = 0;
  while (first < iov.size()) {
    ssize_t n = ::writev(fd, iov.data() + first, static_cast<int>(iov.size() - first));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Non-blocking output that is full: wait for the reader, within the run.
      short revents = 0;
      const int rc = PollFor(fd, POLLOUT, end.LeftMs(), &revents);
      if (rc > 0) continue;
      const std::string where(context);
      if (rc < 0) Raise(kind, ErrnoText(where + ": poll", errno));
      Raise(kind, where + ": " + end.ReachedText() + " waiting for the reader");
    }
    if (n < 0) {
      if (errno == EINTR && end.LeftMs() != 0) continue;
      if (errno == EINTR) {
        Raise(kind, std::string(context) + ": " + end.ReachedText() + " waiting for the reader");
      }
      Raise(kind, ErrnoText(context, errno));
    }
    if (n == 0) Raise(kind, std::string(context) + ": nothing written");
    SkipWritten(iov, &first, static_cast<std::size_t>(n));
  }
}

// Once tried, the batch is spent whether the write succeeded or not: a line
// whose write failed was never tried again.
void WriteSpending(int fd, std::vector<iovec>& iov, std::string& batch, const Deadline& end,
                   ReportCopy* copy) {
  if (copy != nullptr) copy->Write(iov);
  try {
    WriteVector(fd, iov, Output::kReport, "standard output", end);
  } catch (...) {
    batch.clear();
    throw;
  }
  batch.clear();
}

}  // namespace

void ReportCopy::Write(const std::vector<iovec>& iov) noexcept {
  if (fd_ < 0 || error_ != 0) return;
  std::vector<iovec> left = iov;
  std::size_t first = 0;
  while (first < left.size()) {
    const ssize_t n = ::writev(fd_, left.data() + first, static_cast<int>(left.size() - first));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return;
    }
    SkipWritten(left, &first, static_cast<std::size_t>(n));
  }
}

void ReportCopy::Write(std::string_view bytes) noexcept {
  if (!bytes.empty()) Write(std::vector<iovec>{{const_cast<char*>(bytes.data()), bytes.size()}});
}

void ReportOutput::Line(std::initializer_list<std::string_view> parts) {
  static constexpr std::string_view kCrLf = "\r\n";
  std::size_t size = kCrLf.size();
  for (std::string_view p : parts) size += p.size();
  if (Seen) Seen(parts);
  if (batch_.size() + size <= batch_bytes_) {
    if (batch_.capacity() < batch_bytes_) batch_.reserve(batch_bytes_);
    for (std::string_view p : parts) batch_.append(p);
    batch_.append(kCrLf);
    return;
  }
  // Too large for what is left of the batch: the batch and the line in one
  // call, without copying the line (a whole listing can be one line).
  std::vector<iovec> iov;
  iov.reserve(parts.size() + 2);
  if (!batch_.empty()) iov.push_back({batch_.data(), batch_.size()});
  for (std::string_view p : parts) {
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  }
  iov.push_back({const_cast<char*>(kCrLf.data()), kCrLf.size()});
  WriteSpending(fd_, iov, batch_, RunEnd, copy);
}

void ReportOutput::Flush() {
  if (batch_.empty()) return;
  std::vector<iovec> iov{{batch_.data(), batch_.size()}};
  WriteSpending(fd_, iov, batch_, RunEnd, copy);
}

void WriteAll(int fd, std::string_view text, std::string_view context, const Deadline& end) {
  std::vector<iovec> iov{{const_cast<char*>(text.data()), text.size()}};
  if (!text.empty()) WriteVector(fd, iov, Output::kOther, context, end);
}

void WriteErrorLine(int err_fd, std::string_view line, const Deadline& end) noexcept {
  try {
    WriteAll(err_fd, line, "standard error", end);
  } catch (...) {
    // Nowhere left to say it; the exit status still tells.
  }
}

}  // namespace vinv

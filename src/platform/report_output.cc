#include "platform/report_output.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/failure.h"

namespace vinv {
namespace {

constexpr char kReportWriteFailed[] = "report write failed";

void WriteVector(int fd, std::vector<iovec>& iov, std::string_view context) {
  std::size_t first = 0;
  while (first < iov.size()) {
    ssize_t n = ::writev(fd, iov.data() + first, static_cast<int>(iov.size() - first));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Failure(kReportWriteFailed, ErrnoText(context, errno));
    }
    if (n == 0) throw Failure(kReportWriteFailed, std::string(context) + ": nothing written");
    auto done = static_cast<std::size_t>(n);
    while (first < iov.size() && done >= iov[first].iov_len) {
      done -= iov[first].iov_len;
      ++first;
    }
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + done;
      iov[first].iov_len -= done;
    }
  }
}

}  // namespace

void ReportOutput::Line(std::initializer_list<std::string_view> parts) {
  std::vector<iovec> iov;
  iov.reserve(parts.size() + 1);
  for (std::string_view p : parts) {
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  }
  static constexpr char kCrLf[] = "\r\n";
  iov.push_back({const_cast<char*>(kCrLf), 2});
  WriteVector(fd_, iov, "standard output");
}

void WriteAll(int fd, std::string_view text, std::string_view context) {
  std::vector<iovec> iov{{const_cast<char*>(text.data()), text.size()}};
  if (!text.empty()) WriteVector(fd, iov, context);
}

}  // namespace vinv

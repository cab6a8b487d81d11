/*
 * Serves a generated VLAN listing over a loopback socket, one client at a time and without a
 * login. The constructor prepares the heading lines and a table of 4094 equal-length rows once, so
 * a session only copies slices and pauses at each pager. Serve waits on the listening socket and a
 * stop pipe, and hands each connection to Session with the row count current at that moment.
 * ReplyBytes and RowsFor compute sizes by the same paging rule, so a change to the paging in
 * Session must be matched there.
 */
#include "listing_writer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/failure.h"
#include "switch_sim.h"

namespace vinv::bench {
namespace {

constexpr char kWriterFailed[] = "listing writer failed";
constexpr std::string_view kCommand = "show vlan";
constexpr std::string_view kEcho = "show vlan\r\n";
constexpr std::string_view kPrompt = vsim::kCommandPrompt;
constexpr std::string_view kPager = vsim::kPagerText;
constexpr int kVlanCount = 4094;
// Every row the same length, as the simulator's rows for VLAN0001..VLAN4094:
// number and gap (10), name (33), the simulator's tail, CR LF.
constexpr std::size_t kRowBytes = 10 + 33 + (sizeof vsim::kListingRowTail - 1) + 2;
constexpr int kIdleSeconds = 30;

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL a closed peer yields an error here instead of a SIGPIPE, which by default
    // ends the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One byte, or false when the peer closed or failed.
bool ReceiveByte(int fd, char* c) {
  for (;;) {
    const ssize_t n = ::recv(fd, c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

}  // namespace

ListingWriter::ListingWriter() {
  vsim::Options none;
  none.vlans.clear();
  headings_ = vsim::SwitchSim::Listing(none);
  // Each piece keeps its line feed, so the pieces joined again are exactly headings_, whose size
  // ReplyBytes adds.
  for (std::size_t pos = 0; pos < headings_.size();) {
    std::size_t end = headings_.find('\n', pos);
    end = end == std::string::npos ? headings_.size() : end + 1;
    heading_lines_.push_back(headings_.substr(pos, end - pos));
    pos = end;
  }
  for (int id = 1; id <= kVlanCount; ++id) {
    char row[80];
    std::snprintf(row, sizeof row, "%7d   VLAN%04d%25s%s\r\n", id, id, "", vsim::kListingRowTail);
    rows_table_ += row;
  }
  // Session finds a row by multiplying its index by kRowBytes, so rows of another length must stop
  // here.
  if (rows_table_.size() != kRowBytes * kVlanCount) throw Failure(kWriterFailed, "row length");

  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw Failure(kWriterFailed, ErrnoText("pipe", errno));
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw Failure(kWriterFailed, ErrnoText("socket", errno));
  // The port stays zero, so the kernel picks a free one and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 4) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw Failure(kWriterFailed, ErrnoText("listen 127.0.0.1", errno));
  }
  port_ = ntohs(addr.sin_port);
  // Started last, since Serve uses the sockets and tables set up above.
  thread_ = std::thread([this] { Serve(); });
}

// Nothing reads the stop byte, so the pipe stays readable and Serve still finds it after a running
// session. The join waits for that session to end, and the descriptors are closed only once the
// thread no longer uses them.
ListingWriter::~ListingWriter() {
  const char byte = 'x';
  while (::write(stop_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::size_t ListingWriter::ReplyBytes(std::size_t rows) const {
  const std::size_t lines = heading_lines_.size() + rows;
  // The last line gets no pager: 40 lines give 39 / 20 = 1, 41 lines give 2.
  const std::size_t pagers = (lines - 1) / kPageRows;
  return kEcho.size() + headings_.size() + rows * kRowBytes + pagers + kPrompt.size();
}

std::size_t ListingWriter::RowsFor(std::size_t bytes) const {
  // From the rows alone down to the count whose whole reply fits.
  std::size_t rows = bytes / kRowBytes;
  while (rows > 0 && ReplyBytes(rows) > bytes) --rows;
  return rows;
}

void ListingWriter::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    const int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A client that stops answering ends its session, not this thread.
    const timeval idle{kIdleSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    Session(fd, rows_);
    ::close(fd);
  }
}

// Like the simulator: the command's echo, then the listing with the pager
// text after every 20 lines (headings included) but the last, waiting for a
// key each time, then the prompt; afterwards it only reads until the client
// closes.
void ListingWriter::Session(int fd, std::size_t rows) {
  std::string command;
  char c = 0;
  while (ReceiveByte(fd, &c) && c != '\n') command += c;
  if (!command.empty() && command.back() == '\r') command.pop_back();
  if (command != kCommand) return;

  const std::size_t count = heading_lines_.size() + rows;
  std::string page(kEcho);
  int budget = kPageRows;
  for (std::size_t i = 0; i < count;) {
    if (i < heading_lines_.size()) {
      page += heading_lines_[i];
    } else {
      // Past VLAN 4094 the rows start over: row index 4094 gives 4094 % 4094 = 0, VLAN 1 again.
      page.append(rows_table_, ((i - heading_lines_.size()) % kVlanCount) * kRowBytes, kRowBytes);
    }
    ++i;
    if (--budget == 0 && i < count) {
      page += kPager;
      if (!SendAll(fd, page) || !ReceiveByte(fd, &c) || c != ' ') return;
      page.clear();
      budget = kPageRows;
    }
  }
  page += kPrompt;
  if (!SendAll(fd, page)) return;
  while (ReceiveByte(fd, &c)) {
  }
}

}  // namespace vinv::bench

#include "floor_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "switch_cli/switch_cli.h"

namespace vinv::bench {
namespace {

constexpr char kFloorFailed[] = "floor client failed";
constexpr std::size_t kReadSize = 256 * 1024;
// Far above the 4,094-VLAN listing (about 250 KB). Never initialised, so only
// the pages a reply reaches are ever touched.
constexpr std::size_t kReplyCapacity = 1024 * 1024;

class Connection {
 public:
  explicit Connection(std::uint16_t port) : buf_(new char[kReplyCapacity]) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw Failure(kFloorFailed, ErrnoText("socket", errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      const int err = errno;
      ::close(fd_);
      throw Failure(kFloorFailed, ErrnoText("connect", err));
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // Takes a connected socket over.
  explicit Connection(int fd) : fd_(fd), buf_(new char[kReplyCapacity]) {}
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Send(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n < 0) throw Failure(kFloorFailed, ErrnoText("send", errno));
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Starts a new reply: what is received from here on.
  void NewReply() { len_ = 0; }

  // One large read appended to the reply; returns where the new bytes start.
  std::size_t Receive() {
    const std::size_t room = std::min(kReadSize, kReplyCapacity - len_);
    if (room == 0) throw Failure(kFloorFailed, "reply larger than the floor client holds");
    ssize_t n;
    do {
      n = ::recv(fd_, buf_.get() + len_, room, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw Failure(kFloorFailed, ErrnoText("recv", errno));
    if (n == 0) throw Failure(kFloorFailed, "connection closed by the switch");
    const std::size_t first_new = len_;
    len_ += static_cast<std::size_t>(n);
    return first_new;
  }

  // Finds text among the reply's bytes from `from` on; npos if absent.
  std::size_t Find(std::string_view text, std::size_t from) const {
    if (from >= len_) return std::string_view::npos;
    const void* at = ::memmem(buf_.get() + from, len_ - from, text.data(), text.size());
    return at == nullptr ? std::string_view::npos
                         : static_cast<std::size_t>(static_cast<const char*>(at) - buf_.get());
  }

  // Receives until text is in the reply; each search covers only the new
  // bytes and the text's length less one before them, for a text split
  // across two reads.
  void Await(std::string_view text) {
    for (;;) {
      const std::size_t first_new = Receive();
      if (Find(text, Overlap(first_new, text)) != std::string_view::npos) return;
    }
  }

  // Receives until a prompt character; none of the awaited texts hold one.
  void AwaitPrompt() {
    for (;;) {
      const std::size_t first_new = Receive();
      if (HasPrompt(first_new)) return;
    }
  }

  // The paged listing: a space for every pager prompt, up to the prompt.
  void AwaitListing() {
    const std::string_view pager = kPagerText;
    std::size_t from = 0;
    for (;;) {
      const std::size_t first_new = Receive();
      // Not before the end of the pager text last answered.
      from = std::max(from, Overlap(first_new, pager));
      const std::size_t at = Find(pager, from);
      if (at != std::string_view::npos) {
        from = at + pager.size();
        Send(" ");
        continue;
      }
      if (HasPrompt(first_new)) return;
    }
  }

  std::string_view Reply() const { return {buf_.get(), len_}; }

 private:
  // Where a search for text must start when the new bytes begin at first_new.
  static std::size_t Overlap(std::size_t first_new, std::string_view text) {
    return first_new >= text.size() ? first_new - (text.size() - 1) : 0;
  }

  bool HasPrompt(std::size_t from) const {
    return std::memchr(buf_.get() + from, '#', len_ - from) != nullptr ||
           std::memchr(buf_.get() + from, '>', len_ - from) != nullptr;
  }

  int fd_ = -1;
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0;
};

// The numbers of listing lines 10 to 18 (lines end at CR, the first one
// starts the reply): the VLANs the tool queries.
std::vector<long> QueriedVlans(std::string_view listing) {
  std::vector<long> ids;
  std::size_t start = 0;
  for (int line = 1; line <= 18 && start < listing.size(); ++line) {
    const std::size_t cr = listing.find('\r', start);
    const std::size_t end = cr == std::string_view::npos ? listing.size() : cr;
    if (line >= 10) {
      const std::string text(listing.substr(start, end - start));
      const long id = std::strtol(text.c_str(), nullptr, 10);
      if (id > 0) ids.push_back(id);
    }
    if (cr == std::string_view::npos) break;
    start = cr + 1;
  }
  return ids;
}

// The report: as many lines and bytes as the tool's, one write() each. The
// text is filler; lines of `base` bytes are the tail of one of base + 1.
void WriteReport(const FloorReport& report) {
  if (report.lines == 0) return;
  const std::size_t base = report.bytes / report.lines;
  const std::size_t longer = report.bytes % report.lines;
  if (base < 2) throw Failure(kFloorFailed, "report lines shorter than CR LF");
  std::string line(base + 1, 'x');
  line[base - 1] = '\r';
  line[base] = '\n';
  for (std::size_t i = 0; i < report.lines; ++i) {
    const std::size_t len = base + (i < longer ? 1 : 0);
    const char* p = line.data() + line.size() - len;
    std::size_t left = len;
    while (left > 0) {
      const ssize_t n = ::write(1, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Failure(kFloorFailed, ErrnoText("write", errno));
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
}

void RunDialog(Connection& conn, const FloorReport& report) {
  conn.Await(kBannerText);
  conn.Send("\r\n");
  conn.NewReply();
  conn.AwaitPrompt();

  conn.NewReply();
  conn.Send("show vlan\r\n");
  conn.AwaitListing();
  const std::vector<long> ids = QueriedVlans(conn.Reply());
  WriteReport(report);

  for (long id : ids) {
    conn.NewReply();
    conn.Send("show vlan " + std::to_string(id) + "\r\n");
    conn.AwaitPrompt();
  }
  conn.Send("exit\r\n");
}

}  // namespace

void RunFloorClient(std::uint16_t port, const FloorReport& report) {
  Connection conn(port);
  RunDialog(conn, report);
}

void RunFloorClientOn(int fd, const FloorReport& report) {
  Connection conn(fd);
  RunDialog(conn, report);
}

}  // namespace vinv::bench

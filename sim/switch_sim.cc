#include "switch_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vsim {

namespace {

// Thrown inside a session to end it: the client went away, a fault says
// so, or Stop() was called. The session's socket is closed on the way out.
struct SessionOver {};

// The error number is a parameter because cleanup calls between the failure and the message may
// overwrite errno.
std::string ErrnoMessage(const std::string& context, int err) {
  return context + ": " + std::strerror(err);
}

// Resetting to -1 makes a second call harmless, which the destructor needs when Serve() has
// already closed the listening socket.
void CloseFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// "show vlan 10" -> 10; anything that is not exactly that shape -> -1.
int ParseDetailQuery(const std::string& line) {
  static const std::string kPrefix = "show vlan ";
  if (!StartsWith(line, kPrefix)) return -1;
  const std::string digits = line.substr(kPrefix.size());
  // Nine digits is the cap because 999999999 still fits a 32-bit int, so std::stoi below cannot
  // throw. An empty string would make it throw too.
  if (digits.empty() || digits.size() > 9) return -1;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
  }
  return std::stoi(digits);
}

// Columns line up with the dashes in the headings: the id is right-aligned in 7, then 3 spaces,
// then the name padded to 33. "SERVERS" gets 26 spaces; a name longer than 33 is kept whole and
// pushes the tail to the right.
std::string ListingRow(const Vlan& v) {
  char number[16];
  std::snprintf(number, sizeof number, "%7d", v.id);
  std::string row = number;
  row += "   ";
  row += v.name;
  if (v.name.size() < 33) row.append(33 - v.name.size(), ' ');
  row += kListingRowTail;
  row += "\r\n";
  return row;
}

std::string ListingHeadings() {
  return "\r\n"
         " Thrumline segment roster\r\n"
         "\r\n"
         "  Segment ceiling : 4094\r\n"
         "  Home segment : HEARTH_GROVE\r\n"
         "  Steward segment :\r\n"
         "  Segment Label                             ~ Temper   Drift\r\n"
         "  ------- --------------------------------- ~ -------- -----\r\n";
}

// Splits text made of "\r\n"-terminated lines, keeping the terminators.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Text after the last newline becomes a final line of its own, so joining the pieces always
    // gives back the input.
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

}  // namespace

std::vector<Vlan> TypicalVlans() {
  return {
      {1, "HEARTH_GROVE"},
      {10, "SERVERS"},
      {20, "CLIENTS"},
      {30, "VOICE"},
      {40, "PRINTERS"},
      {50, "WIFI_STAFF"},
      {60, "GUEST WIFI"},
      {70, "CAMERAS"},
      {80, "BUILDING_AUTOMATION"},
      {99, "MANAGEMENT"},
      {100, "DMZ"},
      {110, "BACKUP"},
      {200, "LAB_TEST"},
      {300, "CONFERENCE_ROOMS_AND_TRAINING_01"},
      {999, "QUARANTINE"},
  };
}

std::vector<Vlan> NumberedVlans(int count) {
  std::vector<Vlan> vlans;
  for (int id = 1; id <= count; ++id) {
    char name[16];
    // Pads to four digits, so 7 becomes "VLAN0007". Even a ten-digit id needs only 15 bytes with
    // the terminator.
    std::snprintf(name, sizeof name, "VLAN%04d", id);
    vlans.push_back({id, name});
  }
  return vlans;
}

std::string SwitchSim::Listing(const Options& o) {
  // A preset listing is returned untouched and the vlans are ignored here, though Detail() still
  // looks ids up in them.
  if (o.listing) return *o.listing;
  std::string text = ListingHeadings();
  for (const Vlan& v : o.vlans) text += ListingRow(v);
  return text;
}

// An id that is not in the vlans still gets a full page, labelled "(unassigned)" and without a
// socket row.
std::string SwitchSim::Detail(const Options& o, int vlan_id) {
  const Vlan* found = nullptr;
  for (const Vlan& v : o.vlans) {
    if (v.id == vlan_id) {
      found = &v;
      break;
    }
  }
  const std::string id = std::to_string(vlan_id);
  std::string text = "\x1b[2K\r\n Thrumline segment roster - segment " + id +
                     "\r\n\r\n  Segment : " + id +
                     "\r\n  Label : " + (found ? found->name : std::string("(unassigned)")) +
                     "\r\n  Temper : steady\r\n  Drift : off\r\n  Broad frames : off\r\n\r\n"
                     "\x1b[1;24r"
                     "  Socket  Carriage Hearing  Pulse\r\n"
                     "  ------- -------- -------- -----\r\n";
  if (found) {
    char row[96];
    // The socket number is made up from the id and stays within 1 to 24 for ids from 0 up: 10
    // gives 11, and 30 gives 7.
    std::snprintf(row, sizeof row, "  %-7d %-8s open     lit\r\n", vlan_id % 24 + 1,
                  vlan_id == 1 ? "bare" : "wrapped");
    text += row;
  }
  return text;
}

// One client connection, served start to end on the serving thread: a
// socket (in_fd == out_fd), or a pair of non-blocking descriptors such as
// the terminal an SSH server gives its command.
class SwitchSim::Session {
 public:
  Session(SwitchSim& sim, int in_fd, int out_fd, int index)
      : sim_(sim),
        o_(sim.options_),
        in_fd_(in_fd),
        out_fd_(out_fd),
        socket_(in_fd == out_fd),
        index_(index) {}

  void Run() {
    Sleep(o_.banner_delay_ms * 1000L);
    if (o_.telnet_negotiation) Send(kTelnetNegotiation);
    if (o_.fault == Fault::kCloseInBanner) {
      Send(o_.banner_preamble + "Press any");
      // The cut-off banner may still be in out_ at this point; Finish() flushes it before the
      // half-close.
      return;
    }
    if (o_.fault == Fault::kStreamInBanner) StreamForever(o_.banner_preamble);
    if (o_.fault == Fault::kTrickleInBanner) {
      Send(o_.banner_preamble);
      Trickle(o_.banner_preamble);
    }
    if (o_.fault == Fault::kNoInvitation) {
      Send(o_.banner_preamble);
    } else {
      do {
        Send(o_.banner_preamble + kPressAnyKey);
        // ReadLine() flushes the banner first, then waits for a newline, so a lone key press
        // without one does not get past this point.
        ReadLine();
      } while (o_.fault == Fault::kBannerRepeats);
    }
    if (o_.fault == Fault::kSilentBeforePrompt) GoSilent();
    if (o_.username_prompt) {
      Send(o_.username_prompt_text);
      Send(ReadLine() + "\r\n");
    }
    Send(kPrompt);
    for (;;) {
      const std::string line = ReadLine();
      Send(line + "\r\n");
      if (line == "exit") return;
      // The exact match comes first; "show vlan 10" falls through to the detail query, and "show
      // vlan x" parses to -1 and is reported as not understood. An empty line just gets a new
      // prompt.
      if (line == "show vlan") {
        ShowVlan();
      } else if (int id = ParseDetailQuery(line); id >= 0) {
        ShowDetail(id);
      } else if (!line.empty()) {
        Send("Not understood: " + line + "\r\n");
      }
      Send(kCommandPrompt);
    }
  }

  // Send what is left and half-close, so the client sees a clean end of
  // stream, then pick up whatever it already sent so Received() is complete.
  void Finish() {
    try {
      Flush();  // what a fault sends before closing, or the echo of "exit"
    } catch (const SessionOver&) {
    }
    if (socket_) ::shutdown(out_fd_, SHUT_WR);
    char buf[4096];
    for (;;) {
      ssize_t n = ReadSome(buf, sizeof buf);
      if (n <= 0) break;
      sim_.RecordReceived(index_, buf, static_cast<size_t>(n));
    }
  }

 private:
  void ShowVlan() {
    if (o_.fault == Fault::kStreamWithoutPrompt) Stream();
    if (o_.fault == Fault::kTrickleInListing) Trickle(Listing(o_));
    const std::vector<std::string> lines = SplitLines(Listing(o_));
    const int count = static_cast<int>(lines.size());
    int cut = -1;
    if (o_.fault == Fault::kCloseInListing || o_.fault == Fault::kSilentInListing) {
      cut = std::min(10, count - 1);  // the 3rd VLAN row, or the last line
    }
    int budget = o_.page_lines;
    for (int i = 0; i < count;) {
      if (i == cut) {
        // Half a line goes out, so the client is left with a row that has no line end. The throw
        // skips the prompt, and Finish() flushes the fragment.
        Send(lines[i].substr(0, lines[i].size() / 2));
        if (o_.fault == Fault::kSilentInListing) GoSilent();
        throw SessionOver{};
      }
      Send(lines[i]);
      ++i;
      if (o_.page_lines > 0 && --budget == 0 && i < count) {
        Send(kPagerText);
        const char key = ReadByte();
        if (o_.fault == Fault::kCloseBetweenPages) throw SessionOver{};
        Send(o_.pager_clear);
        if (key == ' ') {
          budget = o_.page_lines;
        } else if (key == '\r' || key == '\n') {
          // Enter allows one more line before the pager returns. "\r\n" counts as two keys here,
          // since ReadByte() takes a single byte.
          budget = 1;
        } else {
          return;
        }
      }
    }
  }

  void ShowDetail(int id) {
    const std::string text = Detail(o_, id);
    if (o_.fault == Fault::kCloseInQuery || o_.fault == Fault::kSilentInQuery) {
      Send(text.substr(0, text.size() / 2));
      if (o_.fault == Fault::kSilentInQuery) GoSilent();
      throw SessionOver{};
    }
    Send(text);
  }

  [[noreturn]] void Stream() {
    const std::vector<Vlan> vlans = o_.vlans.empty() ? NumberedVlans(50) : o_.vlans;
    std::string block;
    while (block.size() < 16384) {
      for (const Vlan& v : vlans) block += ListingRow(v);
    }
    Send(ListingHeadings());
    for (;;) Send(block);
  }

  // `unit` over and over in large sends, until the client leaves.
  [[noreturn]] void StreamForever(const std::string& unit) {
    const std::string piece = unit.empty() ? "\r\n" : unit;
    std::string block;
    while (block.size() < 16384) block += piece;
    // Send() flushes once 65536 bytes have gathered, and the wait inside SendRaw() is where a stop
    // or a lost client breaks this loop.
    for (;;) Send(block);
  }

  // `text`'s bytes over and over, one per send and segment_pause_us apart,
  // until the client leaves: never silent for long, never done.
  [[noreturn]] void Trickle(const std::string& text) {
    // SendRaw() bypasses out_, so anything still buffered must leave first to keep the byte order.
    Flush();
    const std::string piece = text.empty() ? "\r\n" : text;
    for (;;) {
      for (char c : piece) {
        SendRaw(&c, 1);
        Sleep(o_.segment_pause_us);
      }
    }
  }

  // Reads and records until the client closes or Stop(); never sends.
  [[noreturn]] void GoSilent() {
    Flush();
    for (;;) {
      if (peer_eof_) throw SessionOver{};
      Wait(POLLIN, 0);
      FillInput();
    }
  }

  std::string ReadLine() {
    Flush();
    for (;;) {
      size_t lf = in_.find('\n');
      if (lf != std::string::npos) {
        std::string line = in_.substr(0, lf);
        in_.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (peer_eof_) throw SessionOver{};
      Wait(POLLIN, 0);
      FillInput();
    }
  }

  char ReadByte() {
    Flush();
    while (in_.empty()) {
      if (peer_eof_) throw SessionOver{};
      Wait(POLLIN, 0);
      FillInput();
    }
    const char c = in_.front();
    in_.erase(0, 1);
    return c;
  }

  void FillInput() {
    char buf[4096];
    ssize_t n = ReadSome(buf, sizeof buf);
    if (n > 0) {
      sim_.RecordReceived(index_, buf, static_cast<size_t>(n));
      in_.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (!socket_ && errno == EIO)) {
      // EIO: the terminal's other side (the SSH server) hung up.
      peer_eof_ = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      throw SessionOver{};
    }
  }

  // Output is collected until the server next waits for the client, so a
  // page goes out in one piece instead of a segment per line.
  void Send(const std::string& data) {
    if (o_.byte_per_segment) {
      for (char c : data) {
        SendRaw(&c, 1);
        Pause();
      }
      return;
    }
    out_ += data;
    if (out_.size() >= 65536) Flush();
  }

  void Flush() {
    std::string data;
    // out_ is emptied before sending, so if SendRaw() throws, the flush in Finish() does not
    // repeat bytes the client may already have.
    data.swap(out_);
    SendRaw(data.data(), data.size());
  }

  // Sends everything, still taking in what the client sends meanwhile (a
  // client that stops reading to type Ctrl-C must not deadlock us).
  void SendRaw(const char* data, size_t size) {
    while (size > 0) {
      const Ready ready = Wait(peer_eof_ ? 0 : POLLIN, POLLOUT);
      if ((ready.in & (POLLIN | POLLHUP | POLLERR)) != 0) FillInput();
      if ((ready.out & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
      ssize_t n = socket_ ? ::send(out_fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                          : ::write(out_fd_, data, size);
      if (n > 0) {
        data += n;
        size -= static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        throw SessionOver{};  // EPIPE, ECONNRESET: the client is gone
      }
    }
  }

  void Pause() { Sleep(o_.segment_pause_us); }

  // Stop() ends the session during the sleep too.
  void Sleep(long us) {
    if (us <= 0) return;
    pollfd stop{sim_.stop_pipe_[0], POLLIN, 0};
    // Splits microseconds into seconds and nanoseconds: 1500000 becomes 1 s and 500000000 ns.
    timespec ts{us / 1000000, (us % 1000000) * 1000L};
    if (::ppoll(&stop, 1, &ts, nullptr) > 0) throw SessionOver{};
  }

  // A socket is read with MSG_DONTWAIT; the descriptors of a --stdio
  // session were made non-blocking, and read() is all they take.
  ssize_t ReadSome(char* buf, size_t size) {
    return socket_ ? ::recv(in_fd_, buf, size, MSG_DONTWAIT) : ::read(in_fd_, buf, size);
  }

  struct Ready {
    short in;
    short out;
  };

  // Waits for `in_events` on the client's input and `out_events` on its
  // output (0: not asked; the same socket may be both); Stop() ends the
  // session.
  Ready Wait(short in_events, short out_events) {
    pollfd fds[3] = {{in_events != 0 ? in_fd_ : -1, in_events, 0},
                     {out_events != 0 ? out_fd_ : -1, out_events, 0},
                     {sim_.stop_pipe_[0], POLLIN, 0}};
    for (;;) {
      int rc = ::poll(fds, 3, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) throw SessionOver{};
      if (fds[2].revents != 0) throw SessionOver{};
      return {fds[0].revents, fds[1].revents};
    }
  }

  SwitchSim& sim_;
  const Options& o_;
  int in_fd_;
  int out_fd_;
  bool socket_;
  int index_;
  std::string in_;   // received, not yet consumed
  std::string out_;  // to send, see Send()
  bool peer_eof_ = false;
};

SwitchSim::SwitchSim(Options o) : options_(std::move(o)) {
  if (options_.session_in_fd >= 0 && options_.session_out_fd >= 0) {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error(ErrnoMessage("pipe", errno));
    return;
  }
  const std::string where = options_.address + ":" + std::to_string(options_.port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options_.port);
  if (::inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) != 1) {
    throw std::runtime_error("listen address '" + options_.address +
                             "' is not a dotted IPv4 address");
  }
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error(ErrnoMessage("pipe", errno));
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    int err = errno;
    CloseFd(stop_pipe_[0]);
    CloseFd(stop_pipe_[1]);
    throw std::runtime_error(ErrnoMessage("socket", err));
  }
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const char* step = nullptr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    step = "bind ";
  } else if (::listen(listen_fd_, 16) != 0) {
    step = "listen ";
  }
  socklen_t len = sizeof addr;
  if (step == nullptr && ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    step = "getsockname ";
  }
  if (step != nullptr) {
    int err = errno;
    CloseFd(listen_fd_);
    CloseFd(stop_pipe_[0]);
    CloseFd(stop_pipe_[1]);
    throw std::runtime_error(ErrnoMessage(step + where, err));
  }
  port_ = ntohs(addr.sin_port);
}

SwitchSim::~SwitchSim() {
  // The serving thread uses these descriptors, so it has to be joined before they are closed.
  Stop();
  CloseFd(listen_fd_);
  CloseFd(stop_pipe_[0]);
  CloseFd(stop_pipe_[1]);
}

void SwitchSim::Start() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (thread_.joinable()) throw std::logic_error("SwitchSim::Start called twice");
  thread_ = std::thread([this] { Serve(); });
}

void SwitchSim::Serve() {
  if (options_.session_in_fd >= 0 && options_.session_out_fd >= 0) {
    ServeOne(options_.session_in_fd, options_.session_out_fd);
    return;
  }
  int accepted = 0;
  while (!stopped_ && listen_fd_ >= 0) {
    if (options_.max_sessions > 0 && accepted >= options_.max_sessions) {
      // Later connection attempts get refused rather than queued forever.
      CloseFd(listen_fd_);
      break;
    }
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[1].revents != 0) break;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ::usleep(10000);  // out of resources: try again shortly
      }
      continue;
    }
    int index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = static_cast<int>(received_.size());
      received_.emplace_back();
    }
    ++accepted;
    // Replies are written whole (or byte by byte on purpose), so Nagle would
    // only add delayed-ACK waits between pages.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    RunSession(fd, fd, index);
    ::close(fd);
    EndSession(index);
  }
}

// The one session of a --stdio simulator. Its descriptors are made
// non-blocking for the session, so a large page never blocks a read of
// what the client types meanwhile, and are given back as they were; the
// output is closed at the end, as the socket is, so the client sees the
// end of the stream.
void SwitchSim::ServeOne(int in_fd, int out_fd) {
  const int in_flags = ::fcntl(in_fd, F_GETFL);
  const int out_flags = ::fcntl(out_fd, F_GETFL);
  if (in_flags < 0 || out_flags < 0) throw std::runtime_error(ErrnoMessage("fcntl", errno));
  ::fcntl(in_fd, F_SETFL, in_flags | O_NONBLOCK);
  ::fcntl(out_fd, F_SETFL, out_flags | O_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.emplace_back();
  }
  RunSession(in_fd, out_fd, 0);
  ::fcntl(in_fd, F_SETFL, in_flags);
  ::fcntl(out_fd, F_SETFL, out_flags);
  ::close(out_fd);
  EndSession(0);
}

void SwitchSim::RunSession(int in_fd, int out_fd, int index) {
  Session session(*this, in_fd, out_fd, index);
  try {
    session.Run();
  } catch (const SessionOver&) {
  }
  session.Finish();
}

void SwitchSim::EndSession(int index) {
  std::string received = Received(index);
  if (options_.on_session_end) options_.on_session_end(index, received);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++ended_;
  }
  ended_cv_.notify_all();
}

void SwitchSim::Stop() {
  // The exchange lets only the first call write the byte; later calls go straight to the join.
  if (!stopped_.exchange(true)) {
    const char byte = 'x';
    // The byte is never drained, so every later poll sees the stop as well.
    while (::write(stop_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  std::lock_guard<std::mutex> lock(thread_mutex_);
  // A thread cannot join itself, so a call from on_session_end skips this and leaves the join to a
  // later call, such as the destructor's.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Counts accepted sessions, including one still running.
int SwitchSim::Sessions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(received_.size());
}

std::string SwitchSim::Received(int session) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An unknown index gives the same empty string as a session that sent nothing.
  if (session < 0 || session >= static_cast<int>(received_.size())) return "";
  return received_[static_cast<size_t>(session)];
}

bool SwitchSim::WaitSessionsEnded(int count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns true at once if enough sessions have already ended, and false if the time runs out
  // first.
  return ended_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return ended_ >= count; });
}

void SwitchSim::RecordReceived(int session, const char* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_[static_cast<size_t>(session)].append(data, size);
}

}  // namespace vsim

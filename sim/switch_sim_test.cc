// The simulated switch is what the tool is tested against, so its bytes are
// checked here over real loopback sockets (and pipes, for --stdio), with
// nothing from src/.
#include "switch_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vsim {
namespace {

// Spelled out here instead of taken from kPagerText, so a change to the header's text fails these
// tests rather than moving the expected bytes along with it.
const std::string kPager = "-- MORE --, next page: Space, next line: Enter, quit: Control-C";

// A plain TCP client that reads into a buffer; every read gives up after
// 10 s so a broken server fails the test instead of hanging it. Or the
// client of a --stdio session, reading one pipe and writing another.
class Client {
 public:
  Client(int read_fd, int write_fd) : fd_(read_fd), write_fd_(write_fd), connected_(true) {}
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    connect_errno_ = connected_ ? 0 : errno;
  }
  ~Client() {
    ::close(fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
  }

  bool connected() const { return connected_; }
  int connect_errno() const { return connect_errno_; }
  int fd() const { return fd_; }

  void Send(const std::string& s) {
    const ssize_t n = write_fd_ >= 0 ? ::write(write_fd_, s.data(), s.size())
                                     : ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
    ASSERT_EQ(n, static_cast<ssize_t>(s.size()));
  }
  // One send() per byte, without Nagle, so the server sees tiny segments.
  void SendBytewise(const std::string& s) {
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (char c : s) ASSERT_EQ(::send(fd_, &c, 1, MSG_NOSIGNAL), 1);
  }
  void CloseWrite() { ::shutdown(fd_, SHUT_WR); }

  // Everything up to and including the first of `markers` to appear; ""
  // (and a test failure) on end of stream or timeout.
  std::string ReadUntil(const std::vector<std::string>& markers) {
    for (;;) {
      // The marker that starts earliest in the buffer wins, whatever its place in the list. With
      // the pager text at offset 900 and "Switch#" at 1200, the cut comes after the pager text and
      // the rest stays in buf_ for the next read.
      size_t best = std::string::npos;
      size_t best_len = 0;
      for (const std::string& m : markers) {
        size_t at = buf_.find(m);
        if (at != std::string::npos && (best == std::string::npos || at < best)) {
          best = at;
          best_len = m.size();
        }
      }
      if (best != std::string::npos) {
        std::string out = buf_.substr(0, best + best_len);
        buf_.erase(0, best + best_len);
        return out;
      }
      // After each refill the search starts again at the front of buf_, so a marker split over two
      // receives is still found.
      if (!Fill()) {
        ADD_FAILURE() << "stream ended before a marker; have: " << testing::PrintToString(buf_);
        return "";
      }
    }
  }
  std::string ReadUntil(const std::string& marker) {
    return ReadUntil(std::vector<std::string>{marker});
  }

  // Everything until the server closes; a timeout fails the test.
  std::string ReadToEof() {
    while (Fill()) {
    }
    // Fill() returns false for a time-out or error as well as for a close; eof_ tells them apart,
    // so a server that merely goes quiet fails here.
    EXPECT_TRUE(eof_) << "no end of stream, errno " << errno;
    std::string out;
    out.swap(buf_);
    return out;
  }

  // The next n bytes (fewer at end of stream); what came with them beyond n
  // stays for the next read, so a peer that runs ahead changes nothing.
  std::string ReadBytes(size_t n) {
    // A time-out also ends this loop and records no failure, so callers must check the size or
    // compare the contents themselves.
    while (buf_.size() < n && Fill()) {
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, out.size());
    return out;
  }

  size_t received_bytes() const { return received_bytes_; }

 private:
  bool Fill() {
    char chunk[8192];
    ssize_t n = -1;
    if (write_fd_ < 0) {
      n = ::recv(fd_, chunk, sizeof chunk, 0);
    } else if (pollfd in{fd_, POLLIN, 0}; ::poll(&in, 1, 10000) == 1) {
      n = ::read(fd_, chunk, sizeof chunk);
    }
    if (n > 0) {
      buf_.append(chunk, static_cast<size_t>(n));
      received_bytes_ += static_cast<size_t>(n);
      return true;
    }
    eof_ = n == 0;
    return false;
  }

  int fd_ = -1;
  int write_fd_ = -1;  // a --stdio session's input; -1 for a socket
  bool connected_ = false;
  int connect_errno_ = 0;
  bool eof_ = false;
  std::string buf_;
  size_t received_bytes_ = 0;
};

// Splits at CR LF and drops the separators. Text that ends with CR LF gives no extra empty line,
// while an unterminated tail becomes the last one: "a\r\n\r\nSwitch#" gives "a", "" and "Switch#".
// Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Gets a fresh session to the "Switch#" prompt.
void ToPrompt(Client& c) {
  c.ReadUntil("Press any key to continue");
  c.Send("\r\n");
  // The comparison is exact, so a stray byte between the key press and the prompt fails the test.
  // It also leaves the buffer cut right behind the prompt for the caller's first command.
  EXPECT_EQ(c.ReadUntil("Switch#"), "\r\nSwitch#");
}

// The listing as the pager shows it when every pause is answered with a space.
std::string PagedWithSpaces(const std::string& listing, int page_lines) {
  std::string out;
  const std::vector<std::string> lines = Lines(listing);
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i] + "\r\n";
    // A pause comes after each full page only if another line follows. For 23 lines, a page of 22
    // gives one pause and a page of 23 gives none. The pager text has no CR LF of its own, so the
    // next line is joined directly to it.
    if (page_lines > 0 && (i + 1) % static_cast<size_t>(page_lines) == 0 && i + 1 < lines.size()) {
      out += kPager;
    }
  }
  return out;
}

// first_bytes is all the server may send before the first key press, up to and including the word
// "continue".
struct BannerCase {
  const char* name;
  Options options;
  std::string first_bytes;
};

TEST(SwitchSimTest, SessionStartsWithExactBanner) {
  const std::string kDefault =
      "\r\nOrvanel Thrumline simulated node\r\nLoomcode tamberly-6\r\n\r\nPress any key to "
      "continue";
  Options telnet;
  telnet.telnet_negotiation = true;
  Options prompt_chars;
  // The preamble carries the characters a prompt ends with, and must come through unchanged ahead
  // of the invitation.
  prompt_chars.banner_preamble = "\r\nlab-sw1# boot ok> \r\n";
  Options bytewise;
  bytewise.byte_per_segment = true;
  Options username;
  username.username_prompt = true;
  Options late;
  late.banner_delay_ms = 50;
  const std::vector<BannerCase> cases = {
      {"default", Options{}, kDefault},
      {"telnet negotiation", telnet, "\xff\xfb\x01\xff\xfb\x03" + kDefault},
      {"preamble with # and >", prompt_chars,
       "\r\nlab-sw1# boot ok> \r\nPress any key to continue"},
      {"byte per segment", bytewise, kDefault},
      {"username", username, kDefault},
      {"late", late, kDefault},
  };
  for (const BannerCase& bc : cases) {
    SCOPED_TRACE(bc.name);
    SwitchSim sim(bc.options);
    sim.Start();
    Client c(sim.Port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.ReadUntil("continue"), bc.first_bytes);
    // Mirrors every byte the client writes, to be compared with the server's own record at the
    // end.
    std::string sent = "\r\n";
    c.Send("\r\n");
    if (bc.options.username_prompt) {
      EXPECT_EQ(c.ReadUntil("Username: "), "\r\nUsername: ");
      c.Send("ad#min>\r\n");  // a user name is echoed, never run as a command
      sent += "ad#min>\r\n";
      // The echo ends with CR LF and the prompt brings another in front of it, hence the empty
      // line between user name and prompt.
      EXPECT_EQ(c.ReadUntil("Switch#"), "ad#min>\r\n\r\nSwitch#");
    } else {
      EXPECT_EQ(c.ReadUntil("Switch#"), "\r\nSwitch#");
    }
    c.Send("exit\r\n");
    sent += "exit\r\n";
    EXPECT_EQ(c.ReadToEof(), "exit\r\n");
    // Received(0) is compared only once the session has ended, when the record can no longer grow.
    ASSERT_TRUE(sim.WaitSessionsEnded(1, 10000));
    EXPECT_EQ(sim.Sessions(), 1);
    EXPECT_EQ(sim.Received(0), sent);
  }
}

TEST(SwitchSimTest, ListingRowsAreLaidOutByColumn) {
  Options o;
  // The ids are out of order, since rows keep the order given. The 37-byte name overflows its
  // 33-byte column and pushes the tail right instead of being cut. The last name needs its
  // explicit length of 5, as the literal would otherwise end at the NUL; it is padded with 28
  // spaces.
  o.vlans = {{1, "HEARTH_GROVE"},
             {4094, "A_NAME_LONGER_THAN_THIRTY_THREE_BYTES"},
             {7, std::string("n\0#>\xe9", 5)}};
  const std::string expected =
      "\r\n"
      " Thrumline segment roster\r\n"
      "\r\n"
      "  Segment ceiling : 4094\r\n"
      "  Home segment : HEARTH_GROVE\r\n"
      "  Steward segment :\r\n"
      "  Segment Label                             ~ Temper   Drift\r\n"
      "  ------- --------------------------------- ~ -------- -----\r\n"
      "      1   HEARTH_GROVE                      ~ steady   off\r\n"
      "   4094   A_NAME_LONGER_THAN_THIRTY_THREE_BYTES ~ steady   off\r\n"
      "      7   " +
      std::string("n\0#>\xe9", 5) + "                             ~ steady   off\r\n";
  EXPECT_EQ(SwitchSim::Listing(o), expected);
  o.vlans.clear();
  // Without VLANs the listing ends just before the first row. The headings stay as they are,
  // including the home segment's name, which therefore does not come from `vlans`.
  EXPECT_EQ(SwitchSim::Listing(o), expected.substr(0, expected.find("      1 ")));
}

TEST(SwitchSimTest, ListingThroughPagerWithSpacesMatchesListing) {
  // Typical VLANs make 8 headings + 15 rows = 23 lines: 22 and 23 probe the
  // edge where no line follows the page.
  for (int page_lines : {20, 5, 1, 22, 23, 0}) {
    SCOPED_TRACE("page_lines " + std::to_string(page_lines));
    Options o;
    o.page_lines = page_lines;
    SwitchSim sim(o);
    sim.Start();
    Client c(sim.Port());
    ToPrompt(c);
    c.Send("show vlan\r\n");
    std::string reply;
    int pauses = 0;
    for (;;) {
      // Stops at whichever comes first, a pause or the prompt. An empty part means the read
      // failed, and the loop must end then too or it would go on answering a dead session.
      std::string part = c.ReadUntil({kPager, "Switch#"});
      reply += part;
      if (part.empty() || part.ends_with("Switch#")) break;
      ++pauses;
      c.Send(" ");
    }
    const std::string listing = SwitchSim::Listing(o);
    EXPECT_EQ(reply, "show vlan\r\n" + PagedWithSpaces(listing, page_lines) + "Switch#");
    const int total_lines = 8 + static_cast<int>(o.vlans.size());
    // Integer division leaves out a pause after the very last line: with 23 lines, (23 - 1) / 20
    // is 1, / 5 is 4, / 1 is 22, / 22 is 1 and / 23 is 0.
    EXPECT_EQ(pauses, page_lines == 0 ? 0 : (total_lines - 1) / page_lines);

    // Without the pager text the reply lines are: echo, 8 headings, rows.
    std::string plain = reply;
    // Since no CR LF follows the pager text, erasing it leaves the rows exactly as an unpaged
    // listing would have them.
    for (size_t at; (at = plain.find(kPager)) != std::string::npos;) plain.erase(at, kPager.size());
    const std::vector<std::string> lines = Lines(plain);
    ASSERT_EQ(lines.size(), 1 + 8 + o.vlans.size() + 1);  // and the prompt
    EXPECT_EQ(lines[0], "show vlan");
    EXPECT_EQ(lines[8], "  ------- --------------------------------- ~ -------- -----");
    for (size_t i = 0; i < o.vlans.size(); ++i) {
      const std::string& row = lines[9 + i];  // reply line 10 onward
      const Vlan& v = o.vlans[i];
      SCOPED_TRACE(row);
      // The fixed columns take 7 + 3 + 33 + 3 = 46 bytes. Stopping here on a shorter row keeps the
      // substr() calls below from throwing.
      ASSERT_GE(row.size(), 46u);
      EXPECT_EQ(std::stoi(row.substr(0, 7)), v.id);
      EXPECT_EQ(row[6], std::to_string(v.id).back());  // right-aligned in 1-7
      EXPECT_EQ(row.substr(7, 3), "   ");
      EXPECT_EQ(row.substr(10, v.name.size()), v.name);
      // Holds for names of up to 33 bytes; with a longer one the unsigned subtraction would wrap
      // around to a huge count.
      EXPECT_EQ(row.substr(10 + v.name.size(), 33 - v.name.size()),
                std::string(33 - v.name.size(), ' '));
      EXPECT_EQ(row.substr(43, 3), " ~ ");
      EXPECT_EQ(row.find_first_of("#>"), std::string::npos);
    }
    // The prompt follows the last row at once: no empty line in between.
    EXPECT_NE(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "Switch#");
  }
}

// A listing replayed from its bytes, paged like any other, with the text that
// clears the pager line after every answer and before the next page.
TEST(SwitchSimTest, ReplayedListingAndPagerClearText) {
  Options o;
  // The four lines of the listing below make one pause after the second line and none after the
  // fourth, where nothing follows.
  o.page_lines = 2;
  o.pager_clear = "\r\x1b[2K";
  // The length of 53 keeps the bytes behind the embedded NUL. It must change with the text, as
  // must the 30 for the last two lines in the expected reply.
  o.listing = std::string("\r\n A captured listing\r\n   7   NUL\0NAME\r\n  99   LAST\r\n", 53);
  SwitchSim sim(o);
  sim.Start();
  Client c(sim.Port());
  ToPrompt(c);
  c.Send("show vlan\r\n");
  std::string reply = c.ReadUntil(kPager);
  c.Send(" ");
  reply += c.ReadUntil("Switch#");
  EXPECT_EQ(reply, "show vlan\r\n\r\n A captured listing\r\n" + kPager + "\r\x1b[2K" +
                       std::string("   7   NUL\0NAME\r\n  99   LAST\r\n", 30) + "Switch#");
  EXPECT_EQ(SwitchSim::Listing(o), *o.listing);
}

TEST(SwitchSimTest, PagerKeysStepPageLineOrQuit) {
  Options o;
  o.page_lines = 5;
  const std::vector<std::string> lines = Lines(SwitchSim::Listing(o));
  // Lines from `from` up to but not including `to`, with their CR LF put back.
  auto span = [&](size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to; ++i) s += lines[i] + "\r\n";
    return s;
  };
  struct Case {
    std::string keys;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {" \r\n\x03",
       span(0, 5) + kPager + span(5, 10) + kPager + span(10, 11) + kPager + span(11, 12) + kPager},
      {"q", span(0, 5) + kPager},
      {"\n\n ",
       span(0, 5) + kPager + span(5, 6) + kPager + span(6, 7) + kPager + span(7, 12) + kPager},
  };
  for (const Case& pc : cases) {
    SCOPED_TRACE(testing::PrintToString(pc.keys));
    SwitchSim sim(o);
    sim.Start();
    Client c(sim.Port());
    ToPrompt(c);
    c.Send("show vlan\r\n");
    std::string reply = c.ReadUntil(kPager);
    for (size_t k = 0; k < pc.keys.size(); ++k) {
      c.Send(pc.keys.substr(k, 1));
      // Each key waits for the pause that the one before it leads to, so the server gets them one
      // pause at a time.
      if (k + 1 < pc.keys.size()) reply += c.ReadUntil(kPager);
    }
    // The last key either ends the listing or leaves it at the next pause.
    if (pc.keys.back() == ' ') {
      reply += c.ReadUntil(kPager);
      // A final space leaves the listing at another pause, so one more key is needed to reach the
      // prompt. Quitting adds no output, which is why `expected` ends with the pager text.
      c.Send("q");
    }
    reply += c.ReadUntil("Switch#");
    EXPECT_EQ(reply, "show vlan\r\n" + pc.expected + "Switch#");
  }
}

TEST(SwitchSimTest, CommandsGetEchoAndAnswer) {
  Options o;
  const std::string prompt = "Switch#";
  struct Case {
    std::string line;
    std::string reply;
  };
  // Covers a known id, an unassigned one, an empty line that just brings the prompt back, and two
  // near misses that must not be taken for "show vlan".
  const std::vector<Case> cases = {
      {"show vlan 10", "show vlan 10\r\n" + SwitchSim::Detail(o, 10) + prompt},
      {"show vlan 3000", "show vlan 3000\r\n" + SwitchSim::Detail(o, 3000) + prompt},
      {"", "\r\n" + prompt},
      {"show vlans", "show vlans\r\nNot understood: show vlans\r\n" + prompt},
      {"show vlan x1", "show vlan x1\r\nNot understood: show vlan x1\r\n" + prompt},
  };
  // All cases share one session, so bytes left over from one answer would show up at the front of
  // the next and fail it.
  SwitchSim sim(o);
  sim.Start();
  Client c(sim.Port());
  ToPrompt(c);
  for (const Case& cc : cases) {
    SCOPED_TRACE(cc.line);
    c.SendBytewise(cc.line + "\r\n");  // lines are cut at LF, however they arrive
    EXPECT_EQ(c.ReadUntil("Switch#"), cc.reply);
  }
  // The page itself: ESC [2K in the first line after the echo, a second
  // escape later, the name or "(unassigned)".
  const std::string ten = SwitchSim::Detail(o, 10);
  EXPECT_TRUE(ten.starts_with("\x1b[2K\r\n Thrumline segment roster - segment 10\r\n"));
  EXPECT_NE(ten.find("  Label : SERVERS\r\n"), std::string::npos);
  const size_t second_escape = ten.find("\x1b[1;24r");
  ASSERT_NE(second_escape, std::string::npos);
  EXPECT_GT(second_escape, ten.find("Label : "));
  EXPECT_NE(SwitchSim::Detail(o, 3000).find("  Label : (unassigned)\r\n"), std::string::npos);
}

TEST(SwitchSimTest, ByteForByteSameTranscriptWhenEveryByteIsASegment) {
  // Runs the same dialogue in either mode and returns all the server sent. The segment count is
  // read from the kernel after the end of the stream, when all data has arrived, and before the
  // client closes its socket.
  auto transcript = [](bool byte_per_segment, size_t* data_segments) {
    Options o;
    o.byte_per_segment = byte_per_segment;
    o.username_prompt = true;
    SwitchSim sim(o);
    sim.Start();
    Client c(sim.Port());
    std::string all = c.ReadUntil("continue");
    c.Send("\r\n");
    all += c.ReadUntil("Username: ");
    c.Send("night-shift\r\n");
    all += c.ReadUntil("Switch#");
    c.Send("show vlan\r\n");
    all += c.ReadUntil(kPager);
    c.Send(" ");
    all += c.ReadUntil("Switch#");
    c.Send("show vlan 20\r\n");
    all += c.ReadUntil("Switch#");
    c.Send("exit\r\n");
    all += c.ReadToEof();
    tcp_info info{};
    socklen_t len = sizeof info;
    EXPECT_EQ(::getsockopt(c.fd(), IPPROTO_TCP, TCP_INFO, &info, &len), 0);
    *data_segments = info.tcpi_data_segs_in;
    return all;
  };
  size_t whole_segments = 0;
  size_t byte_segments = 0;
  const std::string whole = transcript(false, &whole_segments);
  const std::string bytewise = transcript(true, &byte_segments);
  EXPECT_EQ(bytewise, whole);
  // Keeps the ratios below meaningful: with more than 1500 bytes, the ordinary run may use up to
  // about 150 segments and still pass.
  EXPECT_GT(whole.size(), 1500u);
  // Loopback may now and then merge two tiny segments; half is a wide margin.
  EXPECT_GE(byte_segments, bytewise.size() / 2);
  EXPECT_LT(whole_segments, whole.size() / 10);
}

struct FaultCase {
  const char* name;
  Fault fault;
  bool client_closes;  // silent faults only end when the client goes away
};

TEST(SwitchSimTest, ListingFaultsStopInTheThirdRow) {
  const std::vector<FaultCase> cases = {
      {"close in listing", Fault::kCloseInListing, false},
      {"silent in listing", Fault::kSilentInListing, true},
  };
  for (const FaultCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    Options o;
    o.fault = fc.fault;
    SwitchSim sim(o);
    sim.Start();
    Client c(sim.Port());
    ToPrompt(c);
    c.Send("show vlan\r\n");
    // The silent fault holds the connection open until the client's side ends; without this,
    // ReadToEof() would run into its time-out. The command was sent before the half-close, so the
    // server still receives it.
    if (fc.client_closes) c.CloseWrite();
    const std::string got = c.ReadToEof();
    const std::vector<std::string> lines = Lines(SwitchSim::Listing(o));
    std::string whole = "show vlan\r\n";
    // Eight headings and two VLAN rows arrive whole, which makes lines[10] the third row, the one
    // cut short.
    for (size_t i = 0; i < 10; ++i) whole += lines[i] + "\r\n";
    ASSERT_TRUE(got.starts_with(whole)) << testing::PrintToString(got);
    const std::string partial = got.substr(whole.size());
    EXPECT_FALSE(partial.empty());
    EXPECT_LT(partial.size(), lines[10].size());
    EXPECT_TRUE(lines[10].starts_with(partial));
    ASSERT_TRUE(sim.WaitSessionsEnded(1, 10000));
  }
}

TEST(SwitchSimTest, OtherFaultsEndTheSessionWhereTheySay) {
  Options o;
  // With 23 listing lines, a page of five makes sure there is a pause for the close-between-pages
  // case.
  o.page_lines = 5;
  {
    SCOPED_TRACE("close in banner");
    o.fault = Fault::kCloseInBanner;
    SwitchSim sim(o);
    sim.Start();
    Client c(sim.Port());
    // The invitation breaks off in the middle, so a client waiting for "Press any key" does not
    // get to see it.
    EXPECT_EQ(c.ReadToEof(), o.banner_preamble + "Press any");
  }
  {
    SCOPED_TRACE("silent before prompt");
    o.fault = Fault::kSilentBeforePrompt;
    SwitchSim sim(o);
    sim.Start();
    Client c(sim.Port());
    c.ReadUntil("continue");
    c.Send("\r\n");
    c.CloseWrite();
    EXPECT_EQ(c.ReadToEof(), "");
    ASSERT_TRUE(sim.WaitSessionsEnded(1, 10000));
    EXPECT_EQ(sim.Received(0), "\r\n");
  }
  {
    SCOPED_TRACE("close between pages");
    o.fault = Fault::kCloseBetweenPages;
    SwitchSim sim(o);
    sim.Start();
    Client c(sim.Port());
    ToPrompt(c);
    c.Send("show vlan\r\n");
    c.ReadUntil(kPager);
    c.Send(" ");
    EXPECT_EQ(c.ReadToEof(), "");
  }
  {
    SCOPED_TRACE("close in query");
    o.fault = Fault::kCloseInQuery;
    SwitchSim sim(o);
    sim.Start();
    Client c(sim.Port());
    ToPrompt(c);
    c.Send("show vlan 10\r\n");
    const std::string got = c.ReadToEof();
    const std::string whole = "show vlan 10\r\n" + SwitchSim::Detail(o, 10);
    // The lower bound puts the cut beyond the echo and the first escape sequence, the upper bound
    // before the end of the page.
    EXPECT_GT(got.size(), std::string("show vlan 10\r\n\x1b[2K").size());
    EXPECT_LT(got.size(), whole.size());
    EXPECT_TRUE(whole.starts_with(got)) << testing::PrintToString(got);
  }
}

// The faults of a switch that never gets the client to a prompt.
TEST(SwitchSimTest, BannerFaultsNeverPairTheInvitationWithAPrompt) {
  Options o;
  // Paces the trickle faults at about a byte per millisecond: two default preambles, 2 x 59 bytes,
  // take some 0.12 s. The client's time-out applies to each recv() and not to the whole read, so
  // slow progress does not trip it.
  o.segment_pause_us = 1000;
  const std::string page = o.banner_preamble + "Press any key to continue";
  {
    SCOPED_TRACE("no invitation");
    o.fault = Fault::kNoInvitation;
    SwitchSim sim(o);
    sim.Start();
    Client c(sim.Port());
    EXPECT_EQ(c.ReadUntil("Switch#"), o.banner_preamble + "\r\nSwitch#");
    c.Send("exit\r\n");  // commands are served at once, without a key press
    EXPECT_EQ(c.ReadToEof(), "exit\r\n");
  }
  {
    SCOPED_TRACE("banner repeats");
    o.fault = Fault::kBannerRepeats;
    SwitchSim sim(o);
    sim.Start();
    Client c(sim.Port());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c.ReadUntil("continue"), page);
      c.Send("\r\n");
    }
    c.CloseWrite();
    // The third key press already asked for a fourth page; it is read here, and the half-close
    // then ends the session.
    EXPECT_EQ(c.ReadToEof(), page);
  }
  {
    SCOPED_TRACE("stream in banner");
    o.fault = Fault::kStreamInBanner;
    SwitchSim sim(o);
    sim.Start();
    Client c(sim.Port());
    // One MiB is more than 17000 copies of the default preamble, far beyond what a banner sent
    // once or a few times could supply.
    const std::string got = c.ReadBytes(1 << 20);
    ASSERT_GE(got.size(), 1u << 20);
    std::string repeated;
    while (repeated.size() < got.size()) repeated += o.banner_preamble;
    // The read may stop in the middle of a copy, so the received bytes need only be a prefix of
    // the repeated text.
    EXPECT_TRUE(repeated.starts_with(got));
  }
  {
    SCOPED_TRACE("trickle in banner");
    o.fault = Fault::kTrickleInBanner;
    SwitchSim sim(o);
    sim.Start();
    Client c(sim.Port());
    const std::string twice = o.banner_preamble + o.banner_preamble;
    EXPECT_EQ(c.ReadBytes(twice.size()), twice);
  }
  {
    SCOPED_TRACE("trickle in listing");
    o.fault = Fault::kTrickleInListing;
    // Without paging, the expected bytes can be taken straight from Listing(), with no pager text
    // in between.
    o.page_lines = 0;
    SwitchSim sim(o);
    sim.Start();
    Client c(sim.Port());
    ToPrompt(c);
    c.Send("show vlan\r\n");
    const std::string listing = SwitchSim::Listing(o);
    // The 40 bytes past the end show that the listing starts over at once, with no prompt between
    // the copies.
    const std::string want = "show vlan\r\n" + listing + listing.substr(0, 40);
    EXPECT_EQ(c.ReadBytes(want.size()), want);
  }
}

TEST(SwitchSimTest, StopWakesASilentSession) {
  Options o;
  o.fault = Fault::kSilentBeforePrompt;
  SwitchSim sim(o);
  sim.Start();
  Client c(sim.Port());
  c.ReadUntil("continue");
  // From here the server stays silent and the client neither sends more nor closes, so it is
  // Stop() that has to end the session.
  c.Send("\r\n");
  sim.Stop();  // returns only once the serving thread has ended
  EXPECT_EQ(c.ReadToEof(), "");
  EXPECT_EQ(sim.Received(0), "\r\n");
}

TEST(SwitchSimTest, StreamWithoutPromptRunsUntilClientLeavesThenServesNext) {
  Options o;
  o.fault = Fault::kStreamWithoutPrompt;
  SwitchSim sim(o);
  sim.Start();
  {
    // Sessions are served one after another, so this client must go out of scope and close its
    // connection before `next` can be given a banner.
    Client c(sim.Port());
    ToPrompt(c);
    c.Send("show vlan\r\n");
    const std::string got = c.ReadBytes(1 << 20);
    ASSERT_GE(got.size(), 1u << 20);
    EXPECT_TRUE(got.starts_with("show vlan\r\n\r\n Thrumline segment roster"));
    // Neither prompt characters nor pager text turn up in a whole MiB, although page_lines keeps
    // its default of 20.
    EXPECT_EQ(got.find_first_of("#>"), std::string::npos);
    EXPECT_EQ(got.find("-- MORE --"), std::string::npos);
    c.Send("\x03");  // ignored; the stream only ends with the connection
  }
  Client next(sim.Port());
  ToPrompt(next);
  next.Send("exit\r\n");
  EXPECT_EQ(next.ReadToEof(), "exit\r\n");
  ASSERT_TRUE(sim.WaitSessionsEnded(2, 10000));
  EXPECT_EQ(sim.Received(0), "\r\nshow vlan\r\n\x03");
}

TEST(SwitchSimTest, ServeReturnsAfterMaxSessions) {
  Options o;
  o.max_sessions = 2;
  SwitchSim sim(o);
  // Serve() runs on the test's own thread so that the join below proves it returns. Keep the
  // checks up to that join non-fatal in this function: an early return would destroy a joinable
  // std::thread, which terminates the program.
  std::thread serving([&sim] { sim.Serve(); });
  for (int i = 0; i < 2; ++i) {
    Client c(sim.Port());
    ToPrompt(c);
    c.Send("exit\r\n");
    EXPECT_EQ(c.ReadToEof(), "exit\r\n");
  }
  serving.join();  // no Stop(): Serve() ends on its own, as the program does
  EXPECT_EQ(sim.Sessions(), 2);
  EXPECT_EQ(sim.Received(1), "\r\nexit\r\n");
}

// --stdio: one session on two descriptors that are no sockets (pipes here,
// a terminal under sshd) gets what a TCP connection gets, byte for byte,
// through 4,094 rows of pages the client answers while the server writes,
// and its end is the end of the output.
TEST(SwitchSimTest, SessionOnPipesSendsWhatTheSocketSends) {
  auto transcript = [](Client& c, std::string* sent) {
    auto send = [&](const std::string& text) {
      c.Send(text);
      *sent += text;
    };
    std::string all = c.ReadUntil("continue");
    send("\r\n");
    all += c.ReadUntil("Switch#");
    send("show vlan\r\n");
    for (;;) {
      const std::string part = c.ReadUntil({kPager, "Switch#"});
      all += part;
      if (part.empty() || part.ends_with("Switch#")) break;
      send(" ");
    }
    send("show vlan 4094\r\n");
    all += c.ReadUntil("Switch#");
    send("exit\r\n");
    all += c.ReadToEof();
    return all;
  };
  Options o;
  o.vlans = NumberedVlans(4094);
  std::string over_tcp;
  std::string sent;
  {
    SwitchSim sim(o);
    sim.Start();
    Client c(sim.Port());
    over_tcp = transcript(c, &sent);
  }
  int to_sim[2];
  int from_sim[2];
  ASSERT_EQ(::pipe2(to_sim, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_sim, O_CLOEXEC), 0);
  o.session_in_fd = to_sim[0];
  o.session_out_fd = from_sim[1];  // the session closes it at its end
  SwitchSim sim(o);
  sim.Start();
  Client c(from_sim[0], to_sim[1]);
  std::string sent_on_pipes;
  EXPECT_EQ(transcript(c, &sent_on_pipes), over_tcp);
  EXPECT_GT(over_tcp.size(), 4094u * 50);
  ASSERT_TRUE(sim.WaitSessionsEnded(1, 10000));
  EXPECT_EQ(sim.Received(0), sent);
  ::close(to_sim[0]);
}

TEST(SwitchSimTest, BindFailureNamesAddressAndErrno) {
  // Never started: the constructor alone binds and listens, which is enough to occupy the port
  // that `second` then asks for.
  SwitchSim first{Options{}};
  Options o;
  o.port = first.Port();
  try {
    SwitchSim second(o);
    ADD_FAILURE() << "second bind to port " << o.port << " succeeded";
  } catch (const std::runtime_error& e) {
    // The reason is built with strerror() rather than written out, so the check does not depend on
    // one C library's wording.
    EXPECT_EQ(std::string(e.what()),
              "bind 127.0.0.1:" + std::to_string(o.port) + ": " + std::strerror(EADDRINUSE));
  }
}

}  // namespace
}  // namespace vsim

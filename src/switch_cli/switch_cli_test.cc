#include "switch_cli/switch_cli.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "support/capture.h"
#include "support/failure_catcher.h"
#include "support/loopback_listener.h"
#include "support/netns.h"
#include "support/packet_pair.h"
#include "switch_sim.h"

namespace vinv {
namespace {

using vsim::Fault;

// A simulated switch on an ephemeral loopback port and a client connected
// to it (the echo gate is left to the end-to-end tests).
struct Dialog {
  explicit Dialog(vsim::Options o, int idle_ms = 5000) : options(o), sim(std::move(o)) {
    sim.Start();
    conn.Host = "127.0.0.1";
    conn.Port = sim.Port();
    conn.IdleLimitMs = idle_ms;
    conn.Connect(kConnectLimitMs);
  }
  std::string Received() { return sim.Received(0); }

  vsim::Options options;
  vsim::SwitchSim sim;
  TcpClient conn;
  testing::CapturedOutput captured;
  ReportOutput out{captured.fd()};
};

const std::string kRule = std::string(65, '=') + "\r\n";

vsim::Options With(std::vector<vsim::Vlan> vlans, int page_lines = 0) {
  vsim::Options o;
  o.vlans = std::move(vlans);
  o.page_lines = page_lines;
  return o;
}

// Lines `from` to `from + count - 1` (0-based) of the simulator's listing,
// each with its CR LF.
std::string ListingLines(const vsim::Options& o, int from, int count) {
  const std::string listing = vsim::SwitchSim::Listing(o);
  std::size_t begin = 0;
  std::size_t end = 0;
  for (int i = 0; i < from + count; ++i) {
    if (i == from) begin = end;
    const std::size_t lf = listing.find('\n', end);
    if (lf == std::string::npos) {
      ADD_FAILURE() << "the listing has only " << i << " lines";
      return {};
    }
    end = lf + 1;
  }
  return listing.substr(begin, end - begin);
}

using testing::CatchFailure;

TEST(SwitchCliTest, ListingOverThreePagesKeepsOneDashPerBreak) {
  // 8 heading lines and 30 rows, 15 lines a page: two pager prompts.
  Dialog d(With(vsim::NumberedVlans(30), 15));
  ASSERT_EQ(SwitchLogin(d.conn, d.out), 4);
  const std::string reply = SwitchCommand(d.conn, "show vlan");
  // 38 lines: pager prompts after lines 15 and 30, none after the last.
  EXPECT_EQ(reply, "show vlan\r\n" + ListingLines(d.options, 0, 15) + "-" +
                       ListingLines(d.options, 15, 15) + "-" + ListingLines(d.options, 30, 8) +
                       "Switch#");
  EXPECT_EQ(d.Received(), "\r\nshow vlan\r\n  ");  // one space per page break, nothing else
  EXPECT_EQ(d.captured.Text(), kRule);
}

TEST(SwitchCliTest, SplitIntoOneByteSegmentsGivesTheSameReplies) {
  vsim::Options o = With(vsim::TypicalVlans(), 10);
  o.byte_per_segment = true;
  o.segment_pause_us = 50;
  Dialog d(o);
  ASSERT_EQ(SwitchLogin(d.conn, d.out), 4);
  // 8 heading lines and 15 rows, 10 lines a page.
  EXPECT_EQ(SwitchCommand(d.conn, "show vlan"), "show vlan\r\n" + ListingLines(d.options, 0, 10) +
                                                    "-" + ListingLines(d.options, 10, 10) + "-" +
                                                    ListingLines(d.options, 20, 3) + "Switch#");
  EXPECT_EQ(SwitchCommand(d.conn, "show vlan 10"),
            "show vlan 10\r\n" + vsim::SwitchSim::Detail(d.options, 10) + "Switch#");
}

TEST(SwitchCliTest, PromptCharacterInsideReplyEndsTheWaitAndTheRestBeginsTheNext) {
  Dialog d(With({{1, "HEARTH_GROVE"}, {10, "LAB#1"}, {20, "OFFICE>2"}}));
  ASSERT_EQ(SwitchLogin(d.conn, d.out), 4);
  const std::string first = SwitchCommand(d.conn, "show vlan");
  EXPECT_TRUE(first.ends_with("LAB#")) << first;
  const std::string second = SwitchCommand(d.conn, "show vlan 1");
  EXPECT_TRUE(second.ends_with("OFFICE>")) << second;
  const std::string third = SwitchCommand(d.conn, "show vlan 1");
  EXPECT_EQ(first + second + third,
            "show vlan\r\n" + vsim::SwitchSim::Listing(d.options) + "Switch#");
}

TEST(SwitchCliTest, BannerWaitIgnoresEverythingBeforeTheInvitation) {
  struct Case {
    const char* name;
    std::string preamble;
    Fault fault;
    std::int32_t want_irc;
    std::string want_report;
  } cases[] = {
      {"text before banner", "\r\nWelcome\r\nOrvanel Thrumline node\r\n", Fault::kNone, 4, kRule},
      {"prompt chars before banner", "\r\nSwitch# Switch> ", Fault::kNone, 4, kRule},
      // Had the '#' ended the first wait, the rule would have been reported.
      {"prompt char, then closed in banner", "\r\nSwitch# ", Fault::kCloseInBanner, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vsim::Options o = With(vsim::TypicalVlans());
    o.banner_preamble = c.preamble;
    o.fault = c.fault;
    Dialog d(o);
    EXPECT_EQ(SwitchLogin(d.conn, d.out), c.want_irc);
    EXPECT_EQ(d.captured.Text(), c.want_report);
  }
}

TEST(SwitchCliTest, UsernamePromptCountsAsReachedAndTakesTheNextCommand) {
  vsim::Options o = With(vsim::TypicalVlans());
  o.username_prompt = true;
  Dialog d(o);
  EXPECT_EQ(SwitchLogin(d.conn, d.out), 4);
  // The switch takes "show vlan" as the user name and shows its prompt.
  EXPECT_EQ(SwitchCommand(d.conn, "show vlan"), ": show vlan\r\n\r\nSwitch#");
}

TEST(SwitchCliTest, EmptyCommandSendsCrLfAlone) {
  Dialog d(With(vsim::TypicalVlans()));
  ASSERT_EQ(SwitchLogin(d.conn, d.out), 4);
  EXPECT_EQ(SwitchCommand(d.conn, ""), "\r\nSwitch#");
  EXPECT_EQ(d.Received(), "\r\n\r\n");
}

TEST(SwitchCliTest, ConnectionLostDuringACommandIsAFailure) {
  for (Fault fault : {Fault::kCloseInListing, Fault::kCloseBetweenPages}) {
    SCOPED_TRACE(static_cast<int>(fault));
    vsim::Options o = With(vsim::TypicalVlans(), 10);
    o.fault = fault;
    Dialog d(o);
    ASSERT_EQ(SwitchLogin(d.conn, d.out), 4);
    Failure f = CatchFailure([&] { SwitchCommand(d.conn, "show vlan"); });
    EXPECT_EQ(f.kind(), "receive failed");
    EXPECT_TRUE(f.message().ends_with("connection closed by the switch")) << f.message();
    // Afterwards the connection counts as closed; the next command says so, and why.
    const std::string closed = f.message();
    f = CatchFailure([&] { SwitchCommand(d.conn, "show vlan 1"); });
    EXPECT_EQ(f.message(), "Not Connected (" + closed + ")");
    SwitchDisconnect(d.conn);  // absorbs
  }
}

// Whatever ends the banner exchange, the login yields 0 and leaves the
// connection closed, so the next command fails, names the cause and never
// reaches the switch.
TEST(SwitchCliTest, LoginAbsorbsAFailedBannerAndLeavesTheConnectionClosed) {
  const struct {
    const char* name;
    Fault fault;
    std::size_t max_reply;
    std::string cause;  // "" : the switch's own close, with its peer
  } cases[] = {
      {"closed in the banner", Fault::kCloseInBanner, kMaxReplyBytes, ""},
      {"silent after the key", Fault::kSilentBeforePrompt, kMaxReplyBytes,
       "gave up the switch: no data from the switch for 300 ms"},
      {"banner past the bound", Fault::kStreamInBanner, 4096,
       "gave up the switch: reply from the switch exceeds 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vsim::Options o = With(vsim::TypicalVlans());
    o.fault = c.fault;
    Dialog d(o, 300);
    EXPECT_EQ(SwitchLogin(d.conn, d.out, c.max_reply), 0);
    EXPECT_FALSE(d.conn.Connected());
    Failure f = CatchFailure([&] { SwitchCommand(d.conn, "show vlan"); });
    EXPECT_EQ(f.kind(), "send failed");
    const std::string cause = c.cause.empty() ? "127.0.0.1:" + std::to_string(d.sim.Port()) +
                                                    ": connection closed by the switch"
                                              : c.cause;
    EXPECT_EQ(f.message(), "Not Connected (" + cause + ")");
    d.sim.Stop();
    EXPECT_EQ(d.Received().find("show vlan"), std::string::npos) << d.Received();
  }
}

TEST(SwitchCliTest, SilentSwitchInTheListingEndsTheCommandAtTheIdleLimit) {
  vsim::Options o = With(vsim::TypicalVlans());
  o.fault = Fault::kSilentInListing;
  Dialog d(o, 300);
  ASSERT_EQ(SwitchLogin(d.conn, d.out), 4);
  Failure f = CatchFailure([&] { SwitchCommand(d.conn, "show vlan"); });
  EXPECT_EQ(f.message(), "no data from the switch for 300 ms");
}

TEST(SwitchCliTest, ReplyWithoutPromptIsBounded) {
  vsim::Options o = With(vsim::TypicalVlans());
  o.fault = Fault::kStreamWithoutPrompt;
  Dialog d(o);
  ASSERT_EQ(SwitchLogin(d.conn, d.out), 4);
  Failure f = CatchFailure([&] { SwitchCommand(d.conn, "show vlan", 1024 * 1024); });
  EXPECT_EQ(f.kind(), "reply too long");
  EXPECT_EQ(f.message(), "reply from the switch exceeds 1 MiB");
  // The flood is given up with the connection, not left to pile up.
  EXPECT_FALSE(d.conn.Connected());
  f = CatchFailure([&] { SwitchCommand(d.conn, "show vlan 1"); });
  EXPECT_EQ(f.message(), "Not Connected (gave up the switch: reply from the switch exceeds 1 MiB)");
}

// A client whose reads break exactly where a case cuts the switch's stream:
// each piece arrives as one chunk.
struct Chunks {
  explicit Chunks(const std::vector<std::string>& pieces) {
    pair.SendAndClose(pieces);
    conn.Host = "127.0.0.1";
    conn.Port = 23;
    conn.IdleLimitMs = 5000;
    conn.Attach(pair.ReleaseNear());
  }
  testing::PacketPair pair;
  TcpClient conn;
  testing::CapturedOutput captured;
  ReportOutput out{captured.fd()};
};

// The stream cut in two at every position of `text` inside it, and cut into
// single bytes.
std::vector<std::vector<std::string>> CutsThrough(const std::string& before, std::string_view text,
                                                  const std::string& after) {
  const std::string whole = before + std::string(text) + after;
  std::vector<std::vector<std::string>> cuts;
  for (std::size_t k = 0; k <= text.size(); ++k) {
    cuts.push_back({whole.substr(0, before.size() + k), whole.substr(before.size() + k)});
  }
  std::vector<std::string> bytes;
  for (char c : whole) bytes.emplace_back(1, c);
  cuts.push_back(bytes);
  return cuts;
}

TEST(SwitchCliTest, PagerTextAcrossChunksIsAnsweredOnce) {
  for (const auto& pieces :
       CutsThrough("show vlan\r\n  row one\r\n", kPagerText, "\r\n  row two\r\nSwitch#")) {
    SCOPED_TRACE(pieces[0].size());
    Chunks s(pieces);
    EXPECT_EQ(SwitchCommand(s.conn, "show vlan"),
              "show vlan\r\n  row one\r\n-\r\n  row two\r\nSwitch#");
    EXPECT_EQ(s.pair.Received(), "show vlan\r\n ");
  }
}

// The "-" kept of one pager text and the rest of a text right after it make
// a second pager text, answered too, whether or not a chunk ends between.
TEST(SwitchCliTest, KeptDashStartsTheNextPagerText) {
  for (const auto& pieces :
       CutsThrough("a\r\n" + std::string(kPagerText), kPagerText.substr(1), "b#")) {
    SCOPED_TRACE(pieces[0].size());
    Chunks s(pieces);
    EXPECT_EQ(SwitchCommand(s.conn, "show vlan"), "a\r\n-b#");
    EXPECT_EQ(s.pair.Received(), "show vlan\r\n  ");
  }
}

TEST(SwitchCliTest, BannerAndUsernameAcrossChunks) {
  struct Case {
    const char* name;
    std::string before, after;
    std::string_view text;
  } cases[] = {
      // A prompt character before the banner text does not end the first wait.
      {"banner", "Switch# ", "\r\nSwitch#", kBannerText},
      {"user name", std::string(kBannerText) + "\r\n", ": ", kUsernameText},
  };
  for (const Case& c : cases) {
    for (const auto& pieces : CutsThrough(c.before, c.text, c.after)) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(pieces[0].size()));
      Chunks s(pieces);
      EXPECT_EQ(SwitchLogin(s.conn, s.out), 4);
      EXPECT_EQ(s.captured.Text(), kRule);
      EXPECT_EQ(s.pair.Received(), "\r\n");
    }
  }
}

// The bound fails the byte that finds the buffer full, wherever the chunk
// ends; the switch is then given up, so the next command finds the
// connection closed instead of reading on after that byte.
TEST(SwitchCliTest, ReplyBoundFailsAtTheSameByteInAnyChunking) {
  const std::string full(16, 'x');
  struct Case {
    const char* name;
    std::size_t bound;
    std::vector<std::string> pieces;
    bool fails;
    std::string reply;  // the reply when it does not fail
  } cases[] = {
      {"prompt as the 16th byte", 16, {full.substr(1) + "#", "rest#"}, false, full.substr(1) + "#"},
      {"prompt as the 17th byte", 16, {full + "#rest#"}, true, ""},
      {"prompt as the 17th byte, next chunk", 16, {full, "#rest#"}, true, ""},
      {"bound in the middle of a chunk", 16, {"xxxx", full + "#rest#"}, true, ""},
      // 64 bytes cut back to 2 by the pager text, then 61 more: under 70.
      {"a pager text makes room",
       70,
       {"x" + std::string(kPagerText), std::string(60, 'y') + "#"},
       false,
       "x-" + std::string(60, 'y') + "#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chunks s(c.pieces);
    if (!c.fails) {
      EXPECT_EQ(SwitchCommand(s.conn, "", c.bound), c.reply);
      continue;
    }
    Failure f = CatchFailure([&] { SwitchCommand(s.conn, "", c.bound); });
    EXPECT_EQ(f.kind(), "reply too long");
    EXPECT_EQ(f.message(), "reply from the switch exceeds " + std::to_string(c.bound) + " bytes");
    EXPECT_FALSE(s.conn.Connected());
    f = CatchFailure([&] { SwitchCommand(s.conn, "", c.bound); });
    EXPECT_EQ(f.message(), "Not Connected (gave up the switch: reply from the switch exceeds " +
                               std::to_string(c.bound) + " bytes)");
  }
}

TEST(SwitchCliTest, DisconnectSendsExitAndNeverFails) {
  Dialog d(With(vsim::TypicalVlans()));
  ASSERT_EQ(SwitchLogin(d.conn, d.out), 4);
  SwitchDisconnect(d.conn);
  EXPECT_FALSE(d.conn.Connected());
  ASSERT_TRUE(d.sim.WaitSessionsEnded(1, 5000));
  EXPECT_EQ(d.Received(), "\r\nexit\r\n");
  SwitchDisconnect(d.conn);  // already closed: still no failure
}

// ---------------------------------------------------------------- scripted peer

// A peer on a loopback socket that plays a fixed script byte for byte, for
// what the simulated switch never sends: an awaited text as the very first
// bytes, texts that miss an awaited one by a character, replies of an exact
// size. Every wait of its own is bounded, so a client that stops short fails
// the test instead of hanging it.
class ScriptedSwitch {
 public:
  struct Step {
    bool send;  // false: wait until the client has sent `bytes`
    std::string bytes;
  };
  // After the last step: close at once, or stay silent until the client closes.
  enum class End { kClose, kHold };

  ScriptedSwitch(std::vector<Step> script, End end)
      : script_(std::move(script)), end_(end), thread_([this] { Play(); }) {}
  ~ScriptedSwitch() { Join(); }

  std::uint16_t port() const { return listener_.port; }

  // Waits for the peer to finish (with kHold, close the client first) and
  // returns every byte the client sent.
  std::string Received() {
    Join();
    return received_;
  }
  // What went wrong on the peer's side, if anything.
  std::string Problem() {
    Join();
    return problem_;
  }

 private:
  static constexpr int kPeerWaitMs = 5000;

  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kPeerWaitMs) > 0;
  }

  // Reads once into received_; false at end of stream, error or time-out.
  bool ReadSome(int fd) {
    if (!WaitReadable(fd)) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    received_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  void Play() {
    if (!WaitReadable(listener_.fd)) {
      problem_ = "no client came";
      return;
    }
    const int fd = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      problem_ = "accept failed";
      return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::size_t consumed = 0;  // received_ up to here has matched an earlier wait
    for (const Step& step : script_) {
      if (step.send) {
        std::size_t done = 0;
        while (done < step.bytes.size()) {
          const ssize_t n =
              ::send(fd, step.bytes.data() + done, step.bytes.size() - done, MSG_NOSIGNAL);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        if (done < step.bytes.size()) {
          problem_ = "send failed";
          break;
        }
        continue;
      }
      std::size_t at;
      while ((at = received_.find(step.bytes, consumed)) == std::string::npos) {
        if (!ReadSome(fd)) break;
      }
      if (at == std::string::npos) {
        problem_ = "never received " + ::testing::PrintToString(step.bytes);
        break;
      }
      consumed = at + step.bytes.size();
    }
    if (end_ == End::kHold && problem_.empty()) {
      while (ReadSome(fd)) {
      }
    }
    ::close(fd);
  }

  testing::LoopbackListener listener_;
  std::vector<ScriptedSwitch::Step> script_;
  End end_;
  std::string received_;
  std::string problem_;
  std::thread thread_;  // last: starts once everything it uses exists
};

ScriptedSwitch::Step Send(std::string bytes) { return {true, std::move(bytes)}; }
ScriptedSwitch::Step Await(std::string bytes) { return {false, std::move(bytes)}; }

// The client side against a scripted peer; a wait the script leaves unanswered
// ends at the idle limit.
struct ScriptedDialog {
  static constexpr int kIdleMs = 3000;

  ScriptedDialog(std::vector<ScriptedSwitch::Step> script, ScriptedSwitch::End end)
      : peer(std::move(script), end) {
    conn.Host = "127.0.0.1";
    conn.Port = peer.port();
    conn.IdleLimitMs = kIdleMs;
    conn.Connect(kConnectLimitMs);
  }
  // Closes the client and hands back what the peer received.
  std::string Received() {
    conn.Disconnect();
    return peer.Received();
  }

  ScriptedSwitch peer;
  TcpClient conn;
  testing::CapturedOutput captured;
  ReportOutput out{captured.fd()};
};

constexpr char kInvitation[] = "Press any key to continue";

// The reply, or what was raised instead, so one failing row of a table does
// not end the rows after it.
std::string ReplyOrFailure(TcpClient& conn, std::string_view command,
                           std::size_t max_reply = kMaxReplyBytes) {
  try {
    return SwitchCommand(conn, command, max_reply);
  } catch (const Failure& f) {
    return "raised " + f.kind() + ": " + f.message();
  }
}

// Whatever the switch sends after the banner answer, the first prompt
// character or "Username" ends the wait at once, even as the very first
// bytes; the switch then stays silent, so a missed one ends at the idle limit
// with 0.
TEST(SwitchCliScriptedTest, LoginEndsAtTheFirstAwaitedText) {
  struct Case {
    const char* name;
    std::string banner;
    std::string after_answer;
  } cases[] = {
      {"banner as the connection's first bytes", kInvitation, "\r\nplinth#"},
      {"operator prompt after text", "\r\nquillon works\r\nPress any key to continue",
       "\r\nquillon works\r\nplinth>"},
      {"operator prompt alone", kInvitation, ">"},
      {"Username with nothing before it", kInvitation, "Username"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDialog d({Send(c.banner), Await("\r\n"), Send(c.after_answer)},
                     ScriptedSwitch::End::kHold);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SwitchLogin(d.conn, d.out), 4);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(ScriptedDialog::kIdleMs / 2));
    EXPECT_EQ(d.captured.Text(), kRule);
    EXPECT_EQ(d.Received(), "\r\n");
    EXPECT_EQ(d.peer.Problem(), "");
  }
}

// A text that misses an awaited one by its first or its last character ends
// no wait. Banner and "Username": the switch sends the near miss and closes,
// so a wait that wrongly ended shows as a reported rule or as 4. Pager: the
// near miss stays in the reply as text and no space is sent.
TEST(SwitchCliScriptedTest, AwaitedTextsMatchOnlyWhole) {
  enum class Wait { kBanner, kUsername, kPager };
  struct Case {
    const char* name;
    Wait wait;
    std::string near_miss;
  } cases[] = {
      {"banner, first character", Wait::kBanner, "press any key to continue"},
      {"banner, last character", Wait::kBanner, "Press any key to continuE"},
      {"Username, first character", Wait::kUsername, "username"},
      {"Username, last character", Wait::kUsername, "Usernamx"},
      {"pager, first character", Wait::kPager,
       "_- MORE --, next page: Space, next line: Enter, quit: Control-C"},
      {"pager, last character", Wait::kPager,
       "-- MORE --, next page: Space, next line: Enter, quit: Control-X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    switch (c.wait) {
      case Wait::kBanner: {
        ScriptedDialog d({Send("\r\n" + c.near_miss + "\r\nplinth#\r\n")},
                         ScriptedSwitch::End::kClose);
        EXPECT_EQ(SwitchLogin(d.conn, d.out), 0);
        EXPECT_EQ(d.captured.Text(), "");
        break;
      }
      case Wait::kUsername: {
        ScriptedDialog d({Send(kInvitation), Await("\r\n"), Send("\r\n" + c.near_miss + ": ")},
                         ScriptedSwitch::End::kClose);
        EXPECT_EQ(SwitchLogin(d.conn, d.out), 0);
        EXPECT_EQ(d.captured.Text(), kRule);
        break;
      }
      case Wait::kPager: {
        const std::string reply = "show vlan\r\nfirst row\r\n" + c.near_miss +
                                  "second row\r\nplinth#";
        ScriptedDialog d({Send(kInvitation), Await("\r\n"), Send("plinth#"), Await("show vlan\r\n"),
                          Send(reply)},
                         ScriptedSwitch::End::kHold);
        ASSERT_EQ(SwitchLogin(d.conn, d.out), 4);
        EXPECT_EQ(ReplyOrFailure(d.conn, "show vlan"), reply);
        EXPECT_EQ(d.Received(), "\r\nshow vlan\r\n");  // no space: nothing was paged
        break;
      }
    }
  }
}

// The pager is answered wherever it stands, also as the first bytes of a
// reply; each break keeps the prompt's leading "-".
TEST(SwitchCliScriptedTest, PagerTextIsAnsweredWhereverItStands) {
  const std::string pager(kPagerText);
  struct Case {
    const char* name;
    std::vector<std::string> pages;  // sent with a pager prompt between two
    std::string reply;
    std::string received;
  } cases[] = {
      {"pager text starts the reply",
       {"", "quillon row\r\nplinth#"},
       "-quillon row\r\nplinth#",
       "\r\nshow vlan\r\n "},
      {"three pages",
       {"show vlan\r\npage one\r\n", "page two\r\n", "page three\r\nplinth#"},
       "show vlan\r\npage one\r\n-page two\r\n-page three\r\nplinth#",
       "\r\nshow vlan\r\n  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptedSwitch::Step> script = {Send(kInvitation), Await("\r\n"), Send("plinth#"),
                                                Await("show vlan\r\n"), Send(c.pages[0])};
    for (std::size_t i = 1; i < c.pages.size(); ++i) {
      script.push_back(Send(pager));
      script.push_back(Await(" "));
      script.push_back(Send(c.pages[i]));
    }
    ScriptedDialog d(std::move(script), ScriptedSwitch::End::kHold);
    ASSERT_EQ(SwitchLogin(d.conn, d.out), 4);
    EXPECT_EQ(ReplyOrFailure(d.conn, "show vlan"), c.reply);
    EXPECT_EQ(d.Received(), c.received);
    EXPECT_EQ(d.peer.Problem(), "");
  }
}

// Every wait holds exactly max_reply bytes; the byte after that fails it.
// The login absorbs the failure (0); a command raises it.
TEST(SwitchCliScriptedTest, ReplyCapHoldsAtItsExactEdge) {
  enum class Wait { kBanner, kPrompt, kCommand };
  struct Case {
    const char* name;
    Wait wait;
    std::size_t cap;
    std::size_t size;     // bytes the switch sends in that wait, the awaited text last
    std::string failure;  // empty: accepted
  } cases[] = {
      {"banner of exactly the cap", Wait::kBanner, 1000, 1000, ""},
      {"banner one byte over", Wait::kBanner, 1000, 1001, "failed"},
      {"prompt of exactly the cap", Wait::kPrompt, 1000, 1000, ""},
      {"prompt one byte over", Wait::kPrompt, 1000, 1001, "failed"},
      {"reply of exactly the cap", Wait::kCommand, 1000, 1000, ""},
      {"reply one byte over", Wait::kCommand, 1000, 1001,
       "reply from the switch exceeds 1000 bytes"},
      {"reply of exactly 1 MiB", Wait::kCommand, 1024 * 1024, 1024 * 1024, ""},
      {"reply one byte over 1 MiB", Wait::kCommand, 1024 * 1024, 1024 * 1024 + 1,
       "reply from the switch exceeds 1 MiB"},
  };
  // Filler without a prompt character or an awaited text in it.
  auto filler = [](std::size_t n) {
    std::string text;
    while (text.size() < n) text += "quillon row of filler\r\n";
    text.resize(n);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptedSwitch::Step> script;
    switch (c.wait) {
      case Wait::kBanner:
        script = {Send(filler(c.size - std::strlen(kInvitation)) + kInvitation), Await("\r\n"),
                  Send("#")};
        break;
      case Wait::kPrompt:
        script = {Send(kInvitation), Await("\r\n"), Send(filler(c.size - 1) + "#")};
        break;
      case Wait::kCommand:
        script = {Send(kInvitation), Await("\r\n"), Send("#"), Await("\r\n"),
                  Send(filler(c.size - 1) + "#")};
        break;
    }
    ScriptedDialog d(std::move(script), ScriptedSwitch::End::kHold);
    if (c.wait != Wait::kCommand) {
      EXPECT_EQ(SwitchLogin(d.conn, d.out, c.cap), c.failure.empty() ? 4 : 0);
      // An over-long banner fails before its invitation ends: no rule.
      const bool rule = c.wait == Wait::kPrompt || c.failure.empty();
      EXPECT_EQ(d.captured.Text(), rule ? kRule : "");
    } else {
      ASSERT_EQ(SwitchLogin(d.conn, d.out, c.cap), 4);
      if (c.failure.empty()) {
        EXPECT_EQ(ReplyOrFailure(d.conn, "", c.cap), filler(c.size - 1) + "#");
      } else {
        EXPECT_EQ(ReplyOrFailure(d.conn, "", c.cap), "raised reply too long: " + c.failure);
      }
    }
    // An over-long banner is never answered; otherwise the banner answer and
    // the empty command went out.
    const bool banner_failed = c.wait == Wait::kBanner && !c.failure.empty();
    EXPECT_EQ(d.Received(), banner_failed ? "" : c.wait == Wait::kCommand ? "\r\n\r\n" : "\r\n");
    if (!banner_failed) {
      EXPECT_EQ(d.peer.Problem(), "");
    }
  }
}

// ---------------------------------------------------------------- echo gate

// The payload of the next ICMP echo request a raw socket sees within
// limit_ms; "" when none comes.
std::string NextEchoRequestPayload(int raw_fd, int limit_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  std::vector<unsigned char> packet(65536);
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd p{raw_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = ::recv(raw_fd, packet.data(), packet.size(), MSG_DONTWAIT);
    if (got < 20) continue;
    const auto size = static_cast<std::size_t>(got);
    const std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (size < ihl + 8 || packet[ihl] != 8) continue;  // 8: echo request
    return std::string(packet.begin() + static_cast<long>(ihl + 8),
                       packet.begin() + static_cast<long>(size));
  }
}

// The gate as SwitchConnect runs it, on both kinds of ICMP socket: one request
// of exactly 40 payload bytes before the connection, and an ignored echo
// given up after one second, which the next command then names.
TEST(SwitchConnectTest, GateSendsFortyBytesAndWaitsOneSecondForAnIgnoredEcho) {
  const netns_test::NetnsRun run = netns_test::RunInPrivateNetns([] {
    netns_test::CheckList checks;
    testing::LoopbackListener listener;
    for (const bool ping_sockets : {false, true}) {
      const std::string kind = ping_sockets ? " (datagram socket)" : " (raw socket)";
      // A fresh namespace allows no ping sockets: the probe takes a raw one.
      if (ping_sockets && !checks.Check(netns_test::AllowPingSockets().empty(), "ping sockets")) {
        break;
      }
      if (!checks.Check(netns_test::SetEchoIgnoreAll(false).empty(), "echo_ignore_all 0")) break;
      const int sniffer = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
      if (!checks.Check(sniffer >= 0, "raw sniffer")) break;
      TcpClient conn;
      conn.Host = "127.0.0.1";
      conn.Port = listener.port;
      checks.Check(SwitchConnect(conn), "not connected although the echo is answered" + kind);
      const std::string payload = NextEchoRequestPayload(sniffer, 2000);
      checks.Check(payload == "VexlornVexlornVexlornVexlornVexlornVexlo",
                   "echo payload '" + payload + "'" + kind);
      ::close(sniffer);
      conn.Disconnect();

      if (!checks.Check(netns_test::SetEchoIgnoreAll(true).empty(), "echo_ignore_all 1")) break;
      const auto start = std::chrono::steady_clock::now();
      checks.Check(!SwitchConnect(conn), "connected although the echo is ignored" + kind);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
      checks.Check(took >= 950 && took <= 1500,
                   "ignored echo given up after " + std::to_string(took) + " ms" + kind);
      checks.Check(!conn.Connected(), "connection open after an ignored echo" + kind);
      // The next command names what the gate found instead of a bare failure.
      Failure f = CatchFailure([&] { conn.WriteLn("show vlan"); });
      checks.Check(f.message() == "Not Connected (no echo reply from 127.0.0.1 within 1000 ms)",
                   "after an ignored echo: " + f.message() + kind);
    }
    // No route to the host (the namespace has only loopback): at once, and said.
    TcpClient conn;
    conn.Host = "10.9.9.9";
    conn.Port = listener.port;
    checks.Check(!SwitchConnect(conn), "connected to an unroutable host");
    Failure f = CatchFailure([&] { conn.WriteLn("show vlan"); });
    checks.Check(f.message() == "Not Connected (echo to 10.9.9.9 failed: network unreachable)",
                 "after an unroutable host: " + f.message());
    return checks.Text();
  });
  if (run.status == netns_test::NetnsRun::Status::kUnavailable) GTEST_SKIP() << run.message;
  EXPECT_EQ(run.status, netns_test::NetnsRun::Status::kOk) << run.message;
}

}  // namespace
}  // namespace vinv

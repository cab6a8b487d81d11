#include "switch_cli/switch_cli.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/capture.h"
#include "platform/failure.h"
#include "support/failure_catcher.h"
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

// The listing as the client must return it: a pager break leaves the
// prompt's leading "-" in front of the next page.
std::string PagedReply(const vsim::Options& o) {
  const std::string listing = vsim::SwitchSim::Listing(o);
  std::string expected = "show vlan\r\n";
  int lines = 0;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    expected += listing[i];
    if (listing[i] == '\n' && ++lines % o.page_lines == 0 && i + 1 < listing.size()) expected += '-';
  }
  return expected + "Switch#";
}

using testing::CatchFailure;

TEST(SwitchCliTest, ListingOverThreePagesKeepsOneDashPerBreak) {
  // 8 heading lines and 30 rows, 15 lines a page: two pager prompts.
  Dialog d(With(vsim::NumberedVlans(30), 15));
  ASSERT_EQ(SwitchLogin(d.conn, d.out), 4);
  const std::string reply = SwitchCommand(d.conn, "show vlan");
  EXPECT_EQ(reply, PagedReply(d.options));
  EXPECT_EQ(d.Received(), "\r\nshow vlan\r\n  ");  // one space per page break, nothing else
  EXPECT_EQ(d.captured.Text(), kRule);
}

TEST(SwitchCliTest, SplitIntoOneByteSegmentsGivesTheSameReplies) {
  vsim::Options o = With(vsim::TypicalVlans(), 10);
  o.byte_per_segment = true;
  o.segment_pause_us = 50;
  Dialog d(o);
  ASSERT_EQ(SwitchLogin(d.conn, d.out), 4);
  EXPECT_EQ(SwitchCommand(d.conn, "show vlan"), PagedReply(d.options));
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
    // Afterwards the connection counts as closed; the next command says so.
    f = CatchFailure([&] { SwitchCommand(d.conn, "show vlan 1"); });
    EXPECT_EQ(f.message(), "Not Connected");
    SwitchDisconnect(d.conn);  // absorbs
  }
}

TEST(SwitchCliTest, LoginAbsorbsALostConnectionAndASilentSwitch) {
  for (Fault fault : {Fault::kCloseInBanner, Fault::kSilentBeforePrompt}) {
    SCOPED_TRACE(static_cast<int>(fault));
    vsim::Options o = With(vsim::TypicalVlans());
    o.fault = fault;
    Dialog d(o, 300);
    EXPECT_EQ(SwitchLogin(d.conn, d.out), 0);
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

}  // namespace
}  // namespace vinv

#include "inventory/run_inventory.h"

#include <gtest/gtest.h>

#include <string>

#include "support/capture.h"
#include "support/netns.h"
#include "switch_sim.h"

namespace vinv {
namespace {

using netns_test::CheckList;
using netns_test::NetnsRun;

// Runs the whole inventory in-process inside a private network namespace, so
// the echo probe and port 23 are the test's own.
struct Outcome {
  int status = -1;
  std::string out, err;
  int sessions = 0;
  bool session_ended = false;
  std::string received;
};

void ExpectRan(const NetnsRun& run) {
  if (run.status == NetnsRun::Status::kUnavailable) GTEST_SKIP() << run.message;
  EXPECT_EQ(run.status, NetnsRun::Status::kOk) << run.message;
}

// `connects`: whether the run is meant to open a session on the simulator;
// only then is there a session end to wait for.
Outcome RunAgainst(vsim::SwitchSim* sim, int idle_ms = 5000, bool connects = true) {
  testing::CapturedOutput out, err;
  RunOptions o;
  o.host = "127.0.0.1";
  o.port = sim ? sim->Port() : kSwitchPort;
  o.idle_limit_ms = idle_ms;
  o.out_fd = out.fd();
  o.err_fd = err.fd();
  Outcome r;
  r.status = RunInventoryMain(o);
  r.out = out.Text();
  r.err = err.Text();
  if (sim) {
    r.session_ended = connects && sim->WaitSessionsEnded(1, 2000);
    r.sessions = sim->Sessions();
    r.received = sim->Received(0);
  }
  return r;
}

const std::string kRule = std::string(65, '=');

TEST(RunInventoryTest, SwitchWithoutVlanRowsGivesTheFramedReport) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    vsim::Options so;
    so.vlans = {};
    vsim::SwitchSim sim(so);
    sim.Start();
    Outcome r = RunAgainst(&sim);
    const std::string reply = "show vlan\r\n" + vsim::SwitchSim::Listing(so) + "Switch#";
    c.Check(r.status == 0, "exit status " + std::to_string(r.status) + ", stderr " + r.err);
    c.Check(r.out == "Connecting to 127.0.0.1...\r\nConnected. Authenticating...\r\n" + kRule +
                         "\r\niRC:=4\r\n" + reply + "\r\nDisconnecting...\r\nDone!\r\nm\r\n",
            "report:\n" + r.out);
    c.Check(r.err.empty(), "stderr: " + r.err);
    c.Check(r.session_ended, "the session did not end");
    c.Check(r.received == "\r\nshow vlan\r\nexit\r\n", "sent: " + r.received);
    return c.Text();
  }));
}

TEST(RunInventoryTest, QueriesTheVlansOfListingLinesTenToEighteen) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    vsim::Options so;
    so.vlans = vsim::NumberedVlans(12);
    so.page_lines = 0;
    vsim::SwitchSim sim(so);
    sim.Start();
    Outcome r = RunAgainst(&sim);
    c.Check(r.status == 0, "exit status " + std::to_string(r.status) + ", stderr " + r.err);
    std::string want = "\r\nshow vlan\r\n";
    for (int id = 1; id <= 9; ++id) want += "show vlan " + std::to_string(id) + "\r\n";
    c.Check(r.session_ended, "the session did not end");
    c.Check(r.received == want + "exit\r\n", "sent: " + r.received);
    c.Check(r.out.find("21=") != std::string::npos && r.out.find("22=") == std::string::npos,
            "listing lines 10 to 21 reported");
    return c.Text();
  }));
}

TEST(RunInventoryTest, UnansweredEchoMeansNoConnectionAndAFailedCommand) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    c.Check(netns_test::SetEchoIgnoreAll(true).empty(), "echo_ignore_all");
    vsim::SwitchSim sim(vsim::Options{});
    sim.Start();
    Outcome r = RunAgainst(&sim, 5000, false);
    c.Check(r.status == 1, "exit status " + std::to_string(r.status));
    c.Check(r.out == "Connecting to 127.0.0.1...\r\niRC:=0\r\n", "report:\n" + r.out);
    c.Check(r.err == "vlan-inventory: send failed: Not Connected\n", "stderr: " + r.err);
    c.Check(sim.Sessions() == 0, "a TCP connection was attempted");
    return c.Text();
  }));
}

TEST(RunInventoryTest, RefusedConnectionEndsTheRunAfterTheFirstLine) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    Outcome r = RunAgainst(nullptr);
    c.Check(r.status == 1, "exit status " + std::to_string(r.status));
    c.Check(r.out == "Connecting to 127.0.0.1...\r\n", "report:\n" + r.out);
    c.Check(r.err == "vlan-inventory: connect failed: 127.0.0.1:23: Connection refused\n",
            "stderr: " + r.err);
    return c.Text();
  }));
}

TEST(RunInventoryTest, SilentSwitchEndsTheRunAtTheIdleLimit) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    vsim::Options so;
    so.fault = vsim::Fault::kSilentInListing;
    vsim::SwitchSim sim(so);
    sim.Start();
    Outcome r = RunAgainst(&sim, 300);
    c.Check(r.status == 1, "exit status " + std::to_string(r.status));
    c.Check(r.out.ends_with("\r\niRC:=4\r\n"), "report:\n" + r.out);
    c.Check(r.err == "vlan-inventory: receive failed: no data from the switch for 300 ms\n",
            "stderr: " + r.err);
    return c.Text();
  }));
}

// Without CAP_NET_RAW and outside ping_group_range no ICMP socket opens; the
// failure line must say why the switch was never reached.
TEST(RunInventoryTest, MissingIcmpRightsAddAHintToTheFailure) {
  ExpectRan(netns_test::RunInPrivateNetns([] {
    CheckList c;
    // A new network namespace starts with ping_group_range "1 0": nobody.
    c.Check(netns_test::DropNetRawCapability().empty(), "drop CAP_NET_RAW");
    vsim::SwitchSim sim(vsim::Options{});
    sim.Start();
    Outcome r = RunAgainst(&sim, 5000, false);
    c.Check(r.status == 1, "exit status " + std::to_string(r.status));
    c.Check(r.out == "Connecting to 127.0.0.1...\r\niRC:=0\r\n", "report:\n" + r.out);
    c.Check(r.err.starts_with("vlan-inventory: send failed: Not Connected (") &&
                r.err.find("cap_net_raw") != std::string::npos &&
                r.err.find("ping_group_range") != std::string::npos && r.err.ends_with(")\n") &&
                r.err.find('\n') == r.err.size() - 1,
            "stderr: " + r.err);
    return c.Text();
  }));
}

}  // namespace
}  // namespace vinv

#include "cli/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fleet/switch_name.h"
#include "support/capture.h"
#include "support/help_width.h"
#include "support/netns.h"
#include "switch_sim.h"

namespace vinv {
namespace {

using netns_test::CheckList;
using netns_test::NetnsRun;

constexpr char kVersion[] = "9.8.7";

// The namespace's ICMP and TCP counters: any echo sent or connection tried
// moves them, so an unchanged text means no traffic.
std::string TrafficCounters() {
  std::ifstream snmp("/proc/net/snmp");
  std::string line, counters;
  while (std::getline(snmp, line)) {
    if (line.starts_with("Icmp: ") || line.starts_with("Tcp: ")) counters += line + "\n";
  }
  return counters;
}

struct ArgumentCase {
  std::vector<const char*> args;
  int status;
  bool usage_on_stdout;    // else on stderr, after a line naming `wrong`
  const char* wrong = "";  // the argument the error line names
};

const std::vector<ArgumentCase> kArgumentCases = {
    {{"--help"}, 0, true},
    {{"--version"}, 0, true},
    {{"-h"}, kUsageExitStatus, false, "-h"},
    {{"help"}, kUsageExitStatus, false, "help"},
    {{"--HELP"}, kUsageExitStatus, false, "--HELP"},
    {{""}, kUsageExitStatus, false, ""},
    {{"--help", "--version"}, kUsageExitStatus, false, "--version"},
    {{"--switch", "127.0.0.1"}, kUsageExitStatus, false, "--switch"},
};

std::string Describe(const std::vector<const char*>& args) {
  std::string text;
  for (const char* a : args) text += std::string(text.empty() ? "'" : " '") + a + "'";
  return text;
}

// Every argument case against a listening switch in a private namespace:
// the right text on the right stream, the exit status, and not one packet.
// The run without arguments is the control: there the counters must move.
TEST(ProgramMainTest, ArgumentsAnswerWithoutTrafficAndOnlyNoArgumentsRuns) {
  const NetnsRun run = netns_test::RunInPrivateNetns([] {
    CheckList c;
    vsim::SwitchSim sim(vsim::Options{});
    sim.Start();
    RunOptions o;
    o.host = "127.0.0.1";
    o.port = sim.Port();
    o.idle_limit_ms = 5000;
    const std::string usage = UsageText(kVersion, o);
    const std::string before = TrafficCounters();
    c.Check(!before.empty(), "no Icmp/Tcp lines in /proc/net/snmp");

    for (const ArgumentCase& a : kArgumentCases) {
      testing::CapturedOutput out, err;
      o.out_fd = out.fd();
      o.err_fd = err.fd();
      const std::string what = Describe(a.args) + ": ";
      const int status = ProgramMain(a.args, o, kVersion);
      c.Check(status == a.status, what + "exit status " + std::to_string(status));
      if (a.usage_on_stdout) {
        c.Check(out.Text() == usage, what + "stdout:\n" + out.Text());
        c.Check(err.Text().empty(), what + "stderr: " + err.Text());
      } else {
        const std::string want = std::string("vlan-inventory: unexpected argument '") + a.wrong +
                                 "'\n" + usage;
        c.Check(err.Text() == want, what + "stderr:\n" + err.Text());
        c.Check(out.Text().empty(), what + "stdout: " + out.Text());
      }
      c.Check(TrafficCounters() == before, what + "network counters moved");
    }
    c.Check(sim.Sessions() == 0, "an argument case connected to the switch");

    testing::CapturedOutput out, err;
    o.out_fd = out.fd();
    o.err_fd = err.fd();
    const int status = ProgramMain({}, o, kVersion);
    c.Check(status == 0, "no arguments: exit status " + std::to_string(status) + ", " + err.Text());
    c.Check(out.Text().starts_with("Connecting to 127.0.0.1...\r\n") &&
                out.Text().ends_with("m\r\n"),
            "no arguments: report:\n" + out.Text());
    c.Check(TrafficCounters() != before, "no arguments: the counters did not move");
    c.Check(sim.WaitSessionsEnded(1, 2000), "no arguments: no session with the switch");
    return c.Text();
  });
  if (run.status == NetnsRun::Status::kUnavailable) {
    GTEST_SKIP() << "needs a private network namespace: " << run.message;
  }
  EXPECT_EQ(run.status, NetnsRun::Status::kOk) << run.message;
}

TEST(UsageTextTest, NamesTheVersionTheSwitchBothOptionsAndTheLimits) {
  RunOptions o;
  o.host = "127.3.2.1";
  o.idle_limit_ms = 1500;
  o.run_limit_ms = 120000;
  const std::string text = UsageText("4.5.6", o);
  EXPECT_TRUE(text.starts_with("vlan-inventory 4.5.6, built for the switch at 127.3.2.1\n"))
      << text;
  EXPECT_NE(text.find("--help"), std::string::npos) << text;
  EXPECT_NE(text.find("--version"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << "help is plain text, not a report";
  EXPECT_NE(text.find("an echo answered within 1000 ms, a connection made within 5000 ms;\n"
                      "a switch silent for 1500 ms is given up; the whole run ends after 2 min.\n"),
            std::string::npos)
      << text;
}

// An SSH build's help says how it reaches the switch and where it reads what
// it trusts; a telnet build's says its port.
TEST(UsageTextTest, SaysTheTransportItsPortUserAndFiles) {
  RunOptions o;
  o.host = "10.0.0.5";
  o.port = 2323;
  EXPECT_NE(UsageText("4.5.6", o).find("its command line on TCP\nport 2323; the report"),
            std::string::npos);
  o.port = 22;
  o.ssh = SshSettings{"inventory", "/etc/vlan-inventory/known_hosts", "/etc/vlan-inventory", ""};
  const std::string text = UsageText("4.5.6", o);
  for (const char* said :
       {"its command line over SSH\non TCP port 22, logged in as inventory;",
        "host key must be listed in /etc/vlan-inventory/known_hosts\n",
        "from $CREDENTIALS_DIRECTORY/switch-ssh-key or switch-ssh-password,\n"
        "else from /etc/vlan-inventory/switch-ssh-key or switch-ssh-password."}) {
    EXPECT_NE(text.find(said), std::string::npos) << said << "\nnot in:\n" << text;
  }
  EXPECT_EQ(testing::LinesTooWide(text), "");
}

// Under a switch's name the help, the version line and an argument's refusal
// name the program so, and the switch's address is said to come from the
// build's list.
TEST(UsageTextTest, UnderASwitchsNameEveryLineNamesIt) {
  RunOptions o;
  o.program = "vlan-inventory-10.0.0.5";
  o.host = "10.0.0.5";
  const std::string text = UsageText("4.5.6", o);
  EXPECT_TRUE(
      text.starts_with("vlan-inventory-10.0.0.5 4.5.6, built for the switch at 10.0.0.5\n\n"
                       "Usage: vlan-inventory-10.0.0.5 [--save DIR]\n"
                       "       vlan-inventory-10.0.0.5 --help | --version\n"))
      << text;
  EXPECT_NE(text.find("one of the CMake variable\nSWITCH_ADDRESSES, and the name "
                      "vlan-inventory-10.0.0.5 picks it.\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Usage: vlan-inventory "), std::string::npos) << text;
  EXPECT_EQ(text.find("(CMake variable SWITCH_ADDRESS)"), std::string::npos) << text;

  testing::CapturedOutput out, err;
  o.out_fd = out.fd();
  o.err_fd = err.fd();
  const std::vector<const char*> args = {"-h"};
  EXPECT_EQ(ProgramMain(args, o, "4.5.6"), kUsageExitStatus);
  EXPECT_EQ(err.Text(), "vlan-inventory-10.0.0.5: unexpected argument '-h'\n" + text);
  EXPECT_EQ(out.Text(), "");
}

// The longest name a fleet's program can have, the longest address, under
// either name, with the limits a run takes.
TEST(UsageTextTest, FitsEightyColumnsUnderTheLongestName) {
  const std::string longest = std::string(kSwitchNamePrefix) + "255.255.255.255";
  for (const std::string& program : {std::string(kProgramName), longest}) {
    RunOptions o;
    o.program = program;
    o.host = "255.255.255.255";
    EXPECT_EQ(testing::LinesTooWide(UsageText("10.20.30", o)), "") << program;
  }
}

// Help that cannot be written fails like any other write, naming the output,
// not the report.
TEST(ProgramMainTest, HelpToAFullOutputExitsOne) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0) << "needs /dev/full";
  testing::CapturedOutput err;
  RunOptions o;
  o.host = "127.0.0.1";
  o.out_fd = full;
  o.err_fd = err.fd();
  const std::vector<const char*> args = {"--help"};
  EXPECT_EQ(ProgramMain(args, o, kVersion), 1);
  EXPECT_EQ(err.Text(), "vlan-inventory: write failed: standard output: No space left on device\n");
  ::close(full);
}

}  // namespace
}  // namespace vinv

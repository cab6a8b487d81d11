#include "inventory/vlan_query.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>

#include "support/capture.h"
#include "support/loopback_listener.h"

namespace vinv {
namespace {

using namespace std::string_literals;

// A loopback peer that answers each line it receives with a canned reply, so
// a test can place an ESC exactly where the case needs it.
class CannedSwitch {
 public:
  explicit CannedSwitch(std::map<std::string, std::string> replies)
      : replies_(std::move(replies)), thread_([this] { Serve(); }) {}
  ~CannedSwitch() {
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return listener_.port; }
  // Everything the client sent; call after the client closed.
  std::string Received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void Serve() {
    int fd = ::accept(listener_.fd, nullptr, nullptr);
    if (fd < 0) return;
    std::string line;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
      received_ += c;
      if (c != '\n') {
        line += c;
        continue;
      }
      line.pop_back();  // CR
      const std::string& reply = replies_[line];
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      line.clear();
    }
    ::close(fd);
  }

  std::map<std::string, std::string> replies_;
  testing::LoopbackListener listener_{1};
  std::string received_;
  std::thread thread_;  // last: starts serving once the rest is set up
};

struct Query {
  explicit Query(std::map<std::string, std::string> replies)
      : peer(std::move(replies)), run(captured.fd()) {
    run.conn.Host = "127.0.0.1";
    run.conn.Port = peer.port();
    run.conn.IdleLimitMs = 5000;
    run.conn.Connect(1000);
  }
  // What the pass reported, the lines still gathered included.
  std::string Report() {
    run.out.Flush();
    return captured.Text();
  }
  std::string Sent() {
    run.conn.Disconnect();
    return peer.Received();
  }
  CannedSwitch peer;
  testing::CapturedOutput captured;
  RunState run;
};

TEST(QueryVlanSlotsTest, DumpsTheFirstEscapeSequenceOfEachReply) {
  Query q({
      // ESC [ 2 K first, and more than 20 characters after the ESC.
      {"show vlan 5", "show vlan 5\r\n\x1b[2K VLAN 5 details\x1b[1;24r\r\nSwitch#"},
      // The ESC among the last 20 characters: the dump stops at the reply's end.
      {"show vlan 7", "show vlan 7\r\nno escape yet \x1b[0m#"},
      {"show vlan 9", "show vlan 9\r\nplain text only\r\nSwitch#"},
  });
  q.run.VlanSlots[1] = {5, "SERVERS"};
  q.run.VlanSlots[3] = {0, "dashes row"};  // did not convert: skipped
  q.run.VlanSlots[4] = {-3, "negative"};   // skipped too
  q.run.VlanSlots[6] = {7, "LAB\0X"s};
  q.run.VlanSlots[9] = {9, "OFFICE"};
  q.run.VlanSlots[10] = {11, "never"};  // the last slot is never queried
  QueryVlanSlots(q.run);
  EXPECT_EQ(q.Report(),
            "5=SERVERS\r\n"
            "\x1b 27\r\n[ 91\r\n2 50\r\nK 75\r\n"
            "  32\r\nV 86\r\nL 76\r\nA 65\r\nN 78\r\n  32\r\n5 53\r\n  32\r\n"
            "d 100\r\ne 101\r\nt 116\r\na 97\r\ni 105\r\nl 108\r\ns 115\r\n\x1b 27\r\n[ 91\r\n"
            "7=LAB\0X\r\n"
            "\x1b 27\r\n[ 91\r\n0 48\r\nm 109\r\n# 35\r\n"
            "9=OFFICE\r\n"s);
  EXPECT_EQ(q.Sent(), "show vlan 5\r\nshow vlan 7\r\nshow vlan 9\r\n");
}

TEST(QueryVlanSlotsTest, EmptyTableSendsNothing) {
  Query q({});
  QueryVlanSlots(q.run);
  EXPECT_EQ(q.Report(), "");
  EXPECT_EQ(q.Sent(), "");
}

TEST(QueryVlanSlotsTest, DumpWindowKeepsBytesAbove127AndNul) {
  Query q({{"show vlan 3", "show vlan 3\r\n\x1b\xff\0\x80#"s}});
  q.run.VlanSlots[2] = {3, "X"};
  QueryVlanSlots(q.run);
  EXPECT_EQ(q.Report(), "3=X\r\n\x1b 27\r\n\xff 255\r\n\0 0\r\n\x80 128\r\n# 35\r\n"s);
}

}  // namespace
}  // namespace vinv

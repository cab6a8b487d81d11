#include "platform/tcp_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/failure.h"
#include "support/failure_catcher.h"
#include "support/loopback_listener.h"

namespace vinv {
namespace {

using Listener = testing::LoopbackListener;

void Aim(TcpClient& c, std::uint16_t port) {
  c.Host = "127.0.0.1";
  c.Port = port;
  c.IdleLimitMs = 2000;
}

using testing::CatchFailure;

TEST(TcpClientTest, RefusedConnectNamesPeerAndReason) {
  std::uint16_t port;
  {
    Listener gone;
    port = gone.port;
  }
  TcpClient c;
  Aim(c, port);
  Failure f = CatchFailure([&] { c.Connect(1000); });
  EXPECT_EQ(f.kind(), "connect failed");
  EXPECT_EQ(f.message(), "127.0.0.1:" + std::to_string(port) + ": Connection refused");
  EXPECT_FALSE(c.Connected());
}

TEST(TcpClientTest, ConnectGivesUpAtItsLimit) {
  // A listener whose accept queue is full drops further SYNs, so the
  // handshake never completes.
  Listener full(0);
  TcpClient first;
  Aim(first, full.port);
  first.Connect(1000);
  TcpClient third;
  Aim(third, full.port);
  const auto start = std::chrono::steady_clock::now();
  Failure f = CatchFailure([&] { third.Connect(300); });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(f.kind(), "connect failed");
  EXPECT_EQ(f.message(),
            "127.0.0.1:" + std::to_string(full.port) + ": not connected within 300 ms");
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_FALSE(third.Connected());
}

TEST(TcpClientTest, ServesBufferedBytesThenFailsAndCountsAsClosed) {
  Listener l;
  TcpClient c;
  Aim(c, l.port);
  c.Connect(1000);
  int peer = ::accept(l.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(::send(peer, "ab#c", 4, 0), 4);
  ::close(peer);
  std::string got;
  for (int i = 0; i < 4; ++i) got += c.ReadChar();
  EXPECT_EQ(got, "ab#c");
  Failure f = CatchFailure([&] { c.ReadChar(); });
  EXPECT_EQ(f.kind(), "receive failed");
  EXPECT_EQ(f.message(),
            "127.0.0.1:" + std::to_string(l.port) + ": connection closed by the switch");
  EXPECT_FALSE(c.Connected());
  // The next use says why the connection is gone.
  Failure w = CatchFailure([&] { c.WriteLn("show vlan"); });
  EXPECT_EQ(w.message(), "Not Connected (" + f.message() + ")");
}

TEST(TcpClientTest, SilentPeerEndsTheWaitAtTheIdleLimit) {
  Listener l;
  TcpClient c;
  Aim(c, l.port);
  c.IdleLimitMs = 200;
  c.Connect(1000);
  Failure f = CatchFailure([&] { c.ReadChar(); });
  EXPECT_EQ(f.message(), "no data from the switch for 200 ms");
  // Given up: closed at once, and the next read or write says why.
  EXPECT_FALSE(c.Connected());
  for (auto use : {+[](TcpClient& t) { t.ReadChar(); }, +[](TcpClient& t) { t.Write(" "); }}) {
    f = CatchFailure([&] { use(c); });
    EXPECT_EQ(f.message(),
              "Not Connected (gave up the switch: no data from the switch for 200 ms)");
  }
  c.Connect(1000);
  c.IdleLimitMs = 30000;
  c.ReadTimeout = 100;  // a read limit of its own wins over the idle limit
  f = CatchFailure([&] { c.ReadChar(); });
  EXPECT_EQ(f.message(), "no data from the switch for 100 ms");
}

// The run limit ends every wait at the same moment, however the peer behaves:
// silent, sending without a pause, or taking nothing of a large write.
TEST(TcpClientTest, RunLimitEndsEveryWaitAtTheRunsEnd) {
  enum class Peer { kSilent, kFlooding, kNotReading };
  const struct {
    const char* name;
    Peer peer;
    const char* kind;
  } cases[] = {
      {"silent peer", Peer::kSilent, "receive failed"},
      {"peer that never pauses", Peer::kFlooding, "receive failed"},
      {"peer that reads nothing", Peer::kNotReading, "send failed"},
  };
  constexpr int kRunLimitMs = 700;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Listener l;
    TcpClient c;
    Aim(c, l.port);
    c.IdleLimitMs = 5000;
    c.Connect(1000);
    const int peer = ::accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::thread flood;
    if (tc.peer == Peer::kFlooding) {
      flood = std::thread([peer] {
        const std::string block(16384, 'x');
        while (::send(peer, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
      });
    }
    const auto start = std::chrono::steady_clock::now();
    c.RunEnd = Deadline::After(kRunLimitMs);
    Failure f = CatchFailure([&] {
      if (tc.peer == Peer::kNotReading) c.Write(std::string(64 << 20, 'x'));
      // A reader a little slower than the peer, so data is always waiting;
      // a client that never stops returns here after 5 s without a failure.
      for (std::size_t n = 1; std::chrono::steady_clock::now() - start < std::chrono::seconds(5);
           ++n) {
        c.ReadChar();
        if (n % 16384 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(f.kind(), tc.kind);
    EXPECT_EQ(f.message(), "run took longer than 700 ms");
    EXPECT_GE(took, std::chrono::milliseconds(kRunLimitMs));
    EXPECT_LT(took, std::chrono::milliseconds(kRunLimitMs + 1500));
    EXPECT_FALSE(c.Connected());
    f = CatchFailure([&] { c.WriteLn("exit"); });
    EXPECT_EQ(f.message(), "Not Connected (gave up the switch: run took longer than 700 ms)");
    ::shutdown(peer, SHUT_RDWR);
    if (flood.joinable()) flood.join();
    ::close(peer);
  }
}

TEST(TcpClientTest, WriteLnSendsTextAndCrLf) {
  Listener l;
  TcpClient c;
  Aim(c, l.port);
  c.Connect(1000);
  int peer = ::accept(l.fd, nullptr, nullptr);
  c.WriteLn("");
  c.WriteLn("exit");
  c.Write(" ");
  c.Disconnect();
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = ::recv(peer, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(peer);
  EXPECT_EQ(got, "\r\nexit\r\n ");
  Failure f = CatchFailure([&] { c.Write("x"); });
  EXPECT_EQ(f.kind(), "send failed");
  EXPECT_EQ(f.message(), "Not Connected");
}

// A process that keeps SIGPIPE at its default (the library outside this
// program's main, which ignores it) must see a write to a peer that has gone
// as a failure, not die of the signal. The peer closes; the first write draws
// its reset, and a later one meets the broken pipe.
TEST(TcpClientDeathTest, WriteToAGonePeerRaisesWithSigpipeAtDefault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_DFL);
        Listener l;
        TcpClient c;
        Aim(c, l.port);
        c.Connect(1000);
        const int peer = ::accept(l.fd, nullptr, nullptr);
        ::close(peer);
        try {
          for (int i = 0; i < 200; ++i) {
            c.Write("show vlan");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        } catch (const Failure& f) {
          std::fprintf(stderr, "raised %s: %s\n", f.kind().c_str(), f.message().c_str());
          std::_Exit(0);
        }
        std::fprintf(stderr, "no failure raised\n");
        std::_Exit(2);
      },
      ::testing::ExitedWithCode(0), "raised send failed: 127\\.0\\.0\\.1:[0-9]+: ");
}

}  // namespace
}  // namespace vinv

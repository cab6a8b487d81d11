#include "reach/reach.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/icmp_echo.h"
#include "support/name_service_watch.h"
#include "support/netns.h"

namespace vinv {
namespace {

namespace nt = netns_test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

void ExpectNetnsOk(const nt::NetnsRun& run) {
  if (run.status == nt::NetnsRun::Status::kUnavailable) GTEST_SKIP() << run.message;
  EXPECT_EQ(run.status, nt::NetnsRun::Status::kOk) << run.message;
}

// "127.0.0.1", for messages.
std::string IPv4Text(const IPv4& address) {
  std::string text;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i != 0) text += '.';
    text += std::to_string(address[i]);
  }
  return text;
}

// ---------------------------------------------------------------- payload

struct PayloadCase {
  std::int32_t size;
  std::string expected;
};

TEST(EchoPayload, RepeatsTheWordToTheSizeWithAFloorOf18) {
  const std::string two_and_four = "VexlornVexlornVexl";
  const std::vector<PayloadCase> cases = {
      {0, two_and_four},
      {-1, two_and_four},
      {-2147483647 - 1, two_and_four},
      {17, two_and_four},
      {18, two_and_four},
      {21, "VexlornVexlornVexlorn"},
      {22, "VexlornVexlornVexlornV"},
      {40, "VexlornVexlornVexlornVexlornVexlornVexlo"},
  };
  for (const PayloadCase& c : cases) {
    const std::string payload = EchoPayload(c.size);
    EXPECT_EQ(payload.size(), c.expected.size()) << "size " << c.size;
    EXPECT_EQ(payload, c.expected) << "size " << c.size;
  }
}

// ---------------------------------------------------------------- resolution

struct ResolveCase {
  std::string host;
  IPv4 expected;
};

// For a namespace body: HostToIPv4 of the case's host, checked.
void CheckResolves(nt::CheckList& checks, const ResolveCase& c) {
  const IPv4 got = HostToIPv4(c.host);
  checks.Check(got == c.expected,
               "'" + c.host + "' gave " + IPv4Text(got) + ", wanted " + IPv4Text(c.expected));
}

TEST(HostToIPv4, DottedTextGivesItsOwnBytes) {
  const std::vector<ResolveCase> cases = {
      {"127.0.0.1", {127, 0, 0, 1}},
      {"127.1.2.3", {127, 1, 2, 3}},
      {"10.200.30.4", {10, 200, 30, 4}},
      {"255.255.255.254", {255, 255, 255, 254}},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(HostToIPv4(c.host), c.expected) << c.host;
  }
}

// Names go through the C library's name service. The body gets an /etc of
// its own (hosts file, files-only nsswitch.conf), so the result does not hang
// on the machine's set-up: a minimal root has no /etc/hosts at all. No query
// can leave the private namespace either way.
TEST(HostToIPv4, NamesResolveThroughTheHostsFileOrGiveZero) {
  ExpectNetnsOk(nt::RunInPrivateNetns([] {
    nt::CheckList checks;
    const std::string etc = nt::PrivateEtc({
        {"nsswitch.conf", "hosts: files\n"},
        {"hosts", "127.0.0.1 localhost\n127.0.4.2 lab-switch-b lab-b\n"},
    });
    if (!checks.Check(etc.empty(), "private /etc: " + etc)) return checks.Text();
    const std::vector<ResolveCase> cases = {
        {"localhost", {127, 0, 0, 1}},
        {"lab-switch-b", {127, 0, 4, 2}},
        {"lab-b", {127, 0, 4, 2}},
        {"no-such-host.invalid", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"300.1.2.3", {0, 0, 0, 0}},
    };
    for (const ResolveCase& c : cases) CheckResolves(checks, c);
    return checks.Text();
  }));
}

// A dotted quad is its own four bytes, and a number in any other form is
// refused, without a look-up: no name service file is read and no DNS query
// sent, although this /etc would answer both. The names after them show that
// the watch sees a look-up when there is one.
TEST(HostToIPv4, NumbersNeverAskTheNameService) {
  ExpectNetnsOk(nt::RunInPrivateNetns([] {
    nt::CheckList checks;
    nt::NameServiceWatch watch;
    const std::string problem = watch.Start();
    if (!checks.Check(problem.empty(), problem)) return checks.Text();
    const std::vector<ResolveCase> numbers = {
        {"127.0.0.10", {127, 0, 0, 10}},
        {"0.0.0.0", {0, 0, 0, 0}},
        {"255.255.255.255", {255, 255, 255, 255}},
        {"127.0.0.010", {0, 0, 0, 0}},
        {"01.2.3.4", {0, 0, 0, 0}},
        {"300.1.1.1", {0, 0, 0, 0}},
        {"1.2.3", {0, 0, 0, 0}},
        {"1.2.3.4.5", {0, 0, 0, 0}},
        {"0x7f.0.0.1", {0, 0, 0, 0}},
        {"127.1", {0, 0, 0, 0}},
        {"2130706433", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
    };
    for (const ResolveCase& c : numbers) {
      CheckResolves(checks, c);
      const std::string asked = watch.Activity();
      checks.Check(asked.empty(), "'" + c.host + "' asked the name service: " + asked);
    }
    checks.Check(HostToIPv4("lab-switch-c") == IPv4{127, 0, 0, 9}, "the hosts file's name");
    checks.Check(watch.Activity().find("opened /etc/hosts") != std::string::npos,
                 "the watch saw no hosts file read for a name");
    checks.Check(HostToIPv4("not-in-hosts") == IPv4{}, "a name nobody answers");
    checks.Check(watch.Activity().find("DNS query") != std::string::npos,
                 "the watch saw no DNS query for a name");
    return checks.Text();
  }));
}

// ---------------------------------------------------------------- probe on this machine

// The kernel this runs on answers loopback echoes; we need some ICMP socket.
bool HaveIcmpSocket(std::string* why) {
  int err = 0;
  if (IcmpEcho::Open(&err)) return true;
  *why = std::string("no ICMP socket (not root, ping_group_range closed): ") + std::strerror(err);
  return false;
}

struct ProbeCase {
  std::string host;
  std::int32_t size;
};

TEST(PingHost, LoopbackAnswersWithinTheTimeOut) {
  std::string why;
  if (!HaveIcmpSocket(&why)) GTEST_SKIP() << why;
  const std::vector<ProbeCase> cases = {
      {"127.0.0.1", 40}, {"127.1.2.3", 40}, {"127.0.0.1", 0}, {"127.0.0.1", 92}};
  for (const ProbeCase& c : cases) {
    PingDetail detail;
    detail.last_error = -1;
    const auto start = Clock::now();
    EXPECT_TRUE(PingHost(c.host, 1000, c.size, &detail)) << c.host << " size " << c.size;
    EXPECT_LT(ElapsedMs(start), 1000 + 1500) << c.host;
    EXPECT_EQ(detail.last_error, 0) << c.host << " size " << c.size;
    EXPECT_FALSE(detail.no_icmp_socket);
  }
}

TEST(PingHost, FailsWithoutAHostAddressOrRoomForTheReply) {
  std::string why;
  if (!HaveIcmpSocket(&why)) GTEST_SKIP() << why;
  struct Case {
    std::string host;
    std::int32_t size;
    int last_error;
  };
  const std::vector<Case> cases = {
      {"", 40, 0},
      {"0.0.0.0", 40, kEchoBadDestination},
      {"127.0.0.1", 93, kEchoReplyAreaTooSmall},
      {"127.0.0.1", 65000, kEchoReplyAreaTooSmall},
  };
  for (const Case& c : cases) {
    PingDetail detail;
    detail.last_error = -1;
    EXPECT_FALSE(PingHost(c.host, 1000, c.size, &detail)) << "'" << c.host << "' size " << c.size;
    EXPECT_EQ(detail.last_error, c.last_error) << "'" << c.host << "' size " << c.size;
    EXPECT_FALSE(detail.no_icmp_socket);
  }
}

TEST(IcmpEcho, ReplyAreaMustHoldRecordDataAndEightBytes) {
  int err = 0;
  std::optional<IcmpEcho> echo = IcmpEcho::Open(&err);
  if (!echo) GTEST_SKIP() << "no ICMP socket: " << std::strerror(err);
  struct Case {
    std::size_t area;
    std::size_t data;
    bool fits;
  };
  const std::vector<Case> cases = {{128, 92, true},  {128, 93, false}, {36, 0, true},
                                   {35, 0, false},   {0, 0, false},    {200, 164, true},
                                   {200, 165, false}};
  for (const Case& c : cases) {
    const EchoResult r = echo->Send({127, 0, 0, 1}, std::string(c.data, 'x'), c.area, 1000);
    if (c.fits) {
      EXPECT_EQ(r.replies, 1) << "area " << c.area << " data " << c.data;
      EXPECT_EQ(r.last_error, 0) << "area " << c.area << " data " << c.data;
    } else {
      EXPECT_EQ(r.replies, 0) << "area " << c.area << " data " << c.data;
      EXPECT_EQ(r.last_error, kEchoReplyAreaTooSmall) << "area " << c.area << " data " << c.data;
    }
  }
}

// ---------------------------------------------------------------- probe in a private namespace

// Raw socket fd that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int RawIcmpSocket() { return socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); }

std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    sum += static_cast<std::uint32_t>((data[i] << 8) | data[i + 1]);
  }
  if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1]) << 8;
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

void PutChecksum(std::vector<std::uint8_t>& icmp) {
  icmp[2] = 0;
  icmp[3] = 0;
  const std::uint16_t sum = Checksum(icmp.data(), icmp.size());
  icmp[2] = static_cast<std::uint8_t>(sum >> 8);
  icmp[3] = static_cast<std::uint8_t>(sum & 0xFF);
}

// Waits up to `limit` for an echo request carrying `payload` on a raw socket;
// returns the whole packet (IP header included) or nothing.
std::vector<std::uint8_t> WaitForRequest(int fd, const std::string& payload, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::vector<std::uint8_t> packet(65536);
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t got = recv(fd, packet.data(), packet.size(), MSG_DONTWAIT);
    if (got < 20) continue;
    const auto size = static_cast<std::size_t>(got);
    const std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (size < ihl + 8 || packet[ihl] != 8) continue;
    if (std::string(packet.begin() + static_cast<long>(ihl) + 8,
                    packet.begin() + static_cast<long>(size)) != payload) {
      continue;
    }
    packet.resize(size);
    return packet;
  }
}

// Counts the echo requests carrying `payload` that the sniffer saw before a
// marker request it sends itself now: loopback hands packets over in the
// order they were sent, so once the marker is in, everything the probe sent
// before it is too. -1 when the marker does not come.
int CountRequestsSoFar(int sniffer, const std::string& payload) {
  const std::string marker = "end of capture, nothing after this";
  std::vector<std::uint8_t> request(8 + marker.size(), 0);
  request[0] = 8;  // echo request
  std::copy(marker.begin(), marker.end(), request.begin() + 8);
  PutChecksum(request);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sendto(sniffer, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to) < 0) {
    return -1;
  }
  std::vector<std::uint8_t> packet(65536);
  int count = 0;
  const auto deadline = Clock::now() + milliseconds(3000);
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -1;
    pollfd watch{sniffer, POLLIN, 0};
    if (poll(&watch, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t got = recv(sniffer, packet.data(), packet.size(), MSG_DONTWAIT);
    if (got < 20) continue;
    const auto size = static_cast<std::size_t>(got);
    const std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (size < ihl + 8 || packet[ihl] != 8) continue;
    const std::string data(packet.begin() + static_cast<long>(ihl) + 8,
                           packet.begin() + static_cast<long>(size));
    if (data == marker) return count;
    if (data == payload) ++count;
  }
}

// Puts the probe onto one kind of ICMP socket inside a fresh namespace, where
// datagram sockets start disallowed.
std::string UseSocketKind(IcmpEcho::Kind kind) {
  if (kind == IcmpEcho::Kind::kDatagram) {
    const std::string problem = nt::AllowPingSockets();
    if (!problem.empty()) return problem;
  }
  int err = 0;
  std::optional<IcmpEcho> echo = IcmpEcho::Open(&err);
  if (!echo) return std::string("no ICMP socket in the namespace: ") + std::strerror(err);
  // The probe takes a datagram socket wherever one opens, else a raw one.
  const Fd datagram(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if ((datagram.get() >= 0) != (kind == IcmpEcho::Kind::kDatagram)) {
    return "the probe would take the other kind of socket";
  }
  return {};
}

class PingInNetns : public ::testing::TestWithParam<IcmpEcho::Kind> {
 protected:
  // Runs `body` in a fresh namespace with the probe on this test's socket kind
  // and a raw sniffer open; the body gets the sniffer's fd.
  void Run(const std::function<void(nt::CheckList&, int sniffer)>& body) {
    const IcmpEcho::Kind kind = GetParam();
    ExpectNetnsOk(nt::RunInPrivateNetns([&] {
      nt::CheckList checks;
      const std::string problem = UseSocketKind(kind);
      if (!problem.empty()) return problem;
      const Fd sniffer(RawIcmpSocket());
      if (sniffer.get() < 0) return std::string("raw sniffer: ") + std::strerror(errno);
      body(checks, sniffer.get());
      return checks.Text();
    }));
  }
};

TEST_P(PingInNetns, LoopbackAnswersOneRequestCarryingThePayload) {
  Run([](nt::CheckList& checks, int sniffer) {
    for (const std::int32_t size : {40, 18, 92}) {
      const std::string tag = " (size " + std::to_string(size) + ")";
      PingDetail detail;
      checks.Check(PingHost("127.0.0.1", 1000, size, &detail), "loopback not answered" + tag);
      checks.Check(detail.last_error == 0, "last_error " + std::to_string(detail.last_error) + tag);
      const int sent = CountRequestsSoFar(sniffer, EchoPayload(size));
      checks.Check(sent == 1, std::to_string(sent) + " requests seen, wanted 1" + tag);
    }
  });
}

TEST_P(PingInNetns, IgnoredEchoTimesOutAfterTheTimeOut) {
  Run([](nt::CheckList& checks, int sniffer) {
    const std::string problem = nt::SetEchoIgnoreAll(true);
    if (!checks.Check(problem.empty(), problem)) return;
    PingDetail detail;
    const auto start = Clock::now();
    checks.Check(!PingHost("127.0.0.1", 1000, 40, &detail), "answered although echoes are ignored");
    const long elapsed = ElapsedMs(start);
    checks.Check(elapsed >= 900 && elapsed < 1000 + 1500,
                 "returned after " + std::to_string(elapsed) + " ms, wanted about 1000");
    checks.Check(detail.last_error == kEchoTimedOut,
                 "last_error " + std::to_string(detail.last_error) + ", wanted 11010");
    checks.Check(CountRequestsSoFar(sniffer, EchoPayload(40)) == 1,
                 "the request itself was not seen");
  });
}

// Nothing may be sent when there is no address, no host or no room for the reply.
TEST_P(PingInNetns, SendsNothingForUnresolvedEmptyOrOversizedProbes) {
  struct Case {
    std::string host;
    std::int32_t size;
    int last_error;
  };
  Run([](nt::CheckList& checks, int sniffer) {
    const std::vector<Case> cases = {
        {"no-such-host.invalid", 40, kEchoBadDestination},
        {"0.0.0.0", 40, kEchoBadDestination},
        {"", 40, 0},
        {"127.0.0.1", 93, kEchoReplyAreaTooSmall},
    };
    for (const Case& c : cases) {
      const std::string tag = " ('" + c.host + "' size " + std::to_string(c.size) + ")";
      PingDetail detail;
      detail.last_error = -1;
      checks.Check(!PingHost(c.host, 1000, c.size, &detail), "answered" + tag);
      checks.Check(detail.last_error == c.last_error,
                   "last_error " + std::to_string(detail.last_error) + tag);
      const int sent = CountRequestsSoFar(sniffer, EchoPayload(c.size));
      checks.Check(sent == 0, std::to_string(sent) + " requests sent" + tag);
    }
  });
}

TEST_P(PingInNetns, NoRouteFailsAtOnceAsNetUnreachable) {
  Run([](nt::CheckList& checks, int) {
    PingDetail detail;
    const auto start = Clock::now();
    checks.Check(!PingHost("10.1.2.3", 1000, 40, &detail), "answered without a route");
    checks.Check(ElapsedMs(start) < 1000, "waited for the time-out");
    checks.Check(detail.last_error == kEchoNetUnreachable,
                 "last_error " + std::to_string(detail.last_error) + ", wanted 11002");
  });
}

// A user who is not root has no raw sockets; the probe lives on ping sockets
// alone, and says so when the system allows none.
TEST(PingHostWithoutNetRaw, AnswersOnPingSocketsAndFlagsTheirAbsence) {
  ExpectNetnsOk(nt::RunInPrivateNetns([] {
    nt::CheckList checks;
    std::string problem = nt::DropNetRawCapability();
    if (!checks.Check(problem.empty(), problem)) return checks.Text();
    checks.Check(RawIcmpSocket() < 0, "raw socket still opens");

    PingDetail detail;
    checks.Check(!PingHost("127.0.0.1", 1000, 40, &detail), "answered without any ICMP socket");
    checks.Check(detail.no_icmp_socket, "no_icmp_socket not set");
    checks.Check(detail.last_error == EPERM || detail.last_error == EACCES,
                 "last_error " + std::to_string(detail.last_error) + ", wanted the socket errno");

    problem = nt::AllowPingSockets();
    if (!checks.Check(problem.empty(), problem)) return checks.Text();
    detail = PingDetail{};
    checks.Check(PingHost("127.0.0.1", 1000, 40, &detail), "ping socket probe not answered");
    checks.Check(!detail.no_icmp_socket && detail.last_error == 0,
                 "last_error " + std::to_string(detail.last_error));
    return checks.Text();
  }));
}

// What a stand-in router on loopback sends back for our request (the kernel's
// own answer is switched off), from which address ("": the usual one), and
// what the probe must make of it, in code and in the words of the run's
// failure line.
struct AnswerCase {
  std::string name;
  std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& request)> answer;
  bool answered;
  int last_error;
  std::string words;
  std::string from = "";
};

const std::string kNoReply = "no echo reply from 127.0.0.1 within 500 ms";

// Reply built from the request's ICMP part: type 0, same identifier, sequence and data.
std::vector<std::uint8_t> EchoReplyFor(const std::vector<std::uint8_t>& request) {
  const std::size_t ihl = static_cast<std::size_t>(request[0] & 0x0F) * 4;
  std::vector<std::uint8_t> reply(request.begin() + static_cast<long>(ihl), request.end());
  reply[0] = 0;
  PutChecksum(reply);
  return reply;
}

// An ICMP error quoting the request's IP header and first 8 bytes, as a router sends.
std::vector<std::uint8_t> ErrorFor(const std::vector<std::uint8_t>& request, std::uint8_t type,
                                   std::uint8_t code) {
  const std::size_t ihl = static_cast<std::size_t>(request[0] & 0x0F) * 4;
  std::vector<std::uint8_t> error(8 + ihl + 8, 0);
  error[0] = type;
  error[1] = code;
  std::copy(request.begin(), request.begin() + static_cast<long>(ihl) + 8, error.begin() + 8);
  PutChecksum(error);
  return error;
}

std::vector<AnswerCase> AnswerCases() {
  return {
      {"matching echo reply", EchoReplyFor, true, 0, ""},
      // Another host that answers some other probe with our identifier and
      // sequence must not open the gate for ours.
      {"matching reply from another address", EchoReplyFor, false, kEchoTimedOut, kNoReply,
       "127.0.0.2"},
      // What another process whose pid matches ours modulo 65536 would get
      // back for its own first echo.
      {"reply with the identifier the pid gives",
       [](const std::vector<std::uint8_t>& request) {
         std::vector<std::uint8_t> reply = EchoReplyFor(request);
         const auto pid_id = static_cast<std::uint16_t>(getpid() & 0xFFFF);
         reply[4] = static_cast<std::uint8_t>(pid_id >> 8);
         reply[5] = static_cast<std::uint8_t>(pid_id & 0xFF);
         PutChecksum(reply);
         return reply;
       },
       false, kEchoTimedOut, kNoReply},
      {"reply with another sequence",
       [](const std::vector<std::uint8_t>& request) {
         std::vector<std::uint8_t> reply = EchoReplyFor(request);
         reply[7] = static_cast<std::uint8_t>(reply[7] + 1);
         PutChecksum(reply);
         return reply;
       },
       false, kEchoTimedOut, kNoReply},
      {"reply with another identifier",
       [](const std::vector<std::uint8_t>& request) {
         std::vector<std::uint8_t> reply = EchoReplyFor(request);
         reply[5] = static_cast<std::uint8_t>(reply[5] + 1);
         PutChecksum(reply);
         return reply;
       },
       false, kEchoTimedOut, kNoReply},
      {"reply with a bad checksum",
       [](const std::vector<std::uint8_t>& request) {
         std::vector<std::uint8_t> reply = EchoReplyFor(request);
         reply[2] = static_cast<std::uint8_t>(reply[2] ^ 0x5A);
         return reply;
       },
       false, kEchoTimedOut, kNoReply},
      {"host unreachable",
       [](const std::vector<std::uint8_t>& request) { return ErrorFor(request, 3, 1); }, false,
       kEchoHostUnreachable, "echo to 127.0.0.1 failed: host unreachable"},
      {"net unreachable",
       [](const std::vector<std::uint8_t>& request) { return ErrorFor(request, 3, 0); }, false,
       kEchoNetUnreachable, "echo to 127.0.0.1 failed: network unreachable"},
      {"time to live exceeded",
       [](const std::vector<std::uint8_t>& request) { return ErrorFor(request, 11, 0); }, false,
       kEchoTtlExpiredTransit, "echo to 127.0.0.1 failed: time to live exceeded in transit"},
  };
}

// The router's answer to `request` goes to 127.0.0.1 from c.from. False when it cannot.
bool SendAnswer(int router, const AnswerCase& c, const std::vector<std::uint8_t>& request) {
  const std::vector<std::uint8_t> answer = c.answer(request);
  // A raw socket bound to an address sends from it (and would receive
  // only what is sent to it, hence a second one).
  const Fd other(c.from.empty() ? -1 : RawIcmpSocket());
  int sender = router;
  if (!c.from.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, c.from.c_str(), &from.sin_addr);
    if (bind(other.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return false;
    sender = other.get();
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sendto(sender, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                sizeof to) == static_cast<ssize_t>(answer.size());
}

TEST_P(PingInNetns, CountsOnlyTheReplyToItsOwnRequest) {
  Run([](nt::CheckList& checks, int) {
    const std::string problem = nt::SetEchoIgnoreAll(true);
    if (!checks.Check(problem.empty(), problem)) return;
    for (const AnswerCase& c : AnswerCases()) {
      // Opened before the probe sends, so the request is queued for it.
      const Fd router(RawIcmpSocket());
      if (!checks.Check(router.get() >= 0, "raw router socket")) return;
      bool router_saw_request = false;
      bool router_answered = false;
      std::thread answer_thread([&] {
        const std::vector<std::uint8_t> request =
            WaitForRequest(router.get(), EchoPayload(40), milliseconds(3000));
        if (request.empty()) return;
        router_saw_request = true;
        router_answered = SendAnswer(router.get(), c, request);
      });
      PingDetail detail;
      const bool answered = PingHost("127.0.0.1", 500, 40, &detail);
      answer_thread.join();
      checks.Check(router_saw_request, c.name + ": router saw no request");
      checks.Check(router_answered, c.name + ": router could not send from " + c.from);
      checks.Check(answered == c.answered, c.name + ": answered " + std::to_string(answered));
      checks.Check(detail.last_error == c.last_error,
                   c.name + ": last_error " + std::to_string(detail.last_error) + ", wanted " +
                       std::to_string(c.last_error));
      if (!c.answered) {
        const std::string words = PingFailureText("127.0.0.1", 500, detail);
        checks.Check(words == c.words, c.name + ": '" + words + "', wanted '" + c.words + "'");
      }
    }
  });
}

// Keeps this process on the CPU it runs on. Loopback queues what is sent per
// CPU and hands it over in order, a packet at a time, so from then on what
// this process sends reaches every socket in the order it was sent.
std::string StayOnThisCpu() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return std::string("sched_getcpu: ") + std::strerror(errno);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) {
    return std::string("sched_setaffinity: ") + std::strerror(errno);
  }
  return {};
}

// A probe held up past its time-out (a loaded machine) looks only when the
// answer is already queued: it is judged as if read in time, so the reply
// counts, an error says what it says, and what is not this echo's does not.
TEST_P(PingInNetns, JudgesWhatIsQueuedWhenItLooksPastTheTimeOut) {
  Run([](nt::CheckList& checks, int sniffer) {
    std::string problem = StayOnThisCpu();
    if (!checks.Check(problem.empty(), problem)) return;
    problem = nt::SetEchoIgnoreAll(true);
    if (!checks.Check(problem.empty(), problem)) return;
    for (const AnswerCase& c : AnswerCases()) {
      int err = 0;
      std::optional<IcmpEcho> echo = IcmpEcho::Open(&err);
      if (!checks.Check(echo.has_value(), c.name + ": no ICMP socket")) return;
      const Fd router(RawIcmpSocket());
      if (!checks.Check(router.get() >= 0, "raw router socket")) return;
      PendingEcho pending;
      const EchoResult sent =
          echo->SendRequest({127, 0, 0, 1}, EchoPayload(40), kPingReplyArea, &pending);
      if (!checks.Check(sent.last_error == 0, c.name + ": request not sent")) continue;
      const std::vector<std::uint8_t> request =
          WaitForRequest(router.get(), EchoPayload(40), milliseconds(3000));
      if (!checks.Check(!request.empty(), c.name + ": router saw no request")) continue;
      if (!checks.Check(SendAnswer(router.get(), c, request), c.name + ": router did not answer")) {
        continue;
      }
      // The marker goes out after the answer: once it is in, so is the answer.
      checks.Check(CountRequestsSoFar(sniffer, EchoPayload(40)) == 1,
                   c.name + ": the sniffer did not see the request and its marker");
      const EchoResult r = echo->AwaitReply(pending, Clock::now() - milliseconds(1500));
      checks.Check(r.replies == (c.answered ? 1 : 0),
                   c.name + ": replies " + std::to_string(r.replies));
      checks.Check(r.last_error == c.last_error, c.name + ": last_error " +
                                                     std::to_string(r.last_error) + ", wanted " +
                                                     std::to_string(c.last_error));
    }
  });
}

// Late, the probe reads a bounded number of packets: a few others before the
// reply are read past, a flood of them ends the look with the time-out, so
// other ICMP arriving without pause cannot hold the run.
TEST_P(PingInNetns, LooksPastTheTimeOutAtABoundedNumberOfPackets) {
  Run([](nt::CheckList& checks, int sniffer) {
    std::string problem = StayOnThisCpu();
    if (!checks.Check(problem.empty(), problem)) return;
    problem = nt::SetEchoIgnoreAll(true);
    if (!checks.Check(problem.empty(), problem)) return;
    const std::vector<AnswerCase> cases = AnswerCases();
    const AnswerCase& reply = cases[0];
    const AnswerCase& other = cases[1];  // the same reply from another address
    for (const auto& [others, answered] : {std::pair{10, true}, {100, false}}) {
      const std::string name = std::to_string(others) + " other replies first";
      int err = 0;
      std::optional<IcmpEcho> echo = IcmpEcho::Open(&err);
      if (!checks.Check(echo.has_value(), name + ": no ICMP socket")) return;
      const Fd router(RawIcmpSocket());
      if (!checks.Check(router.get() >= 0, "raw router socket")) return;
      PendingEcho pending;
      const EchoResult sent =
          echo->SendRequest({127, 0, 0, 1}, EchoPayload(40), kPingReplyArea, &pending);
      if (!checks.Check(sent.last_error == 0, name + ": request not sent")) continue;
      const std::vector<std::uint8_t> request =
          WaitForRequest(router.get(), EchoPayload(40), milliseconds(3000));
      if (!checks.Check(!request.empty(), name + ": router saw no request")) continue;
      bool all_sent = true;
      for (int i = 0; i < others; ++i)
        all_sent = all_sent && SendAnswer(router.get(), other, request);
      all_sent = all_sent && SendAnswer(router.get(), reply, request);
      if (!checks.Check(all_sent, name + ": router did not answer")) continue;
      checks.Check(CountRequestsSoFar(sniffer, EchoPayload(40)) == 1,
                   name + ": the sniffer did not see the request and its marker");
      const EchoResult r = echo->AwaitReply(pending, Clock::now() - milliseconds(1500));
      checks.Check(r.replies == (answered ? 1 : 0),
                   name + ": replies " + std::to_string(r.replies));
      checks.Check(r.last_error == (answered ? 0 : kEchoTimedOut),
                   name + ": last_error " + std::to_string(r.last_error));
    }
  });
}

// The nft program, or "" where it is missing.
std::string FindNft() {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/nft";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// A packet filter of this host that drops echo requests on their way out
// makes the send fail with EPERM: the failure says so, not a bare code.
TEST_P(PingInNetns, RefusedByThisHostsPacketFilterSaysSo) {
  const std::string nft = FindNft();
  if (nft.empty()) GTEST_SKIP() << "nft not found: install Debian package nftables";
  Run([&](nt::CheckList& checks, int) {
    const std::string rules =
        nft +
        " 'add table ip vinv; add chain ip vinv out { type filter hook output priority 0; }; "
        "add rule ip vinv out icmp type echo-request drop'";
    if (!checks.Check(std::system(rules.c_str()) == 0, "nft rules not set: " + rules)) return;
    PingDetail detail;
    const auto start = Clock::now();
    checks.Check(!PingHost("127.0.0.1", 1000, 40, &detail), "answered through the filter");
    checks.Check(ElapsedMs(start) < 1000, "waited for the time-out");
    checks.Check(detail.last_error == kEchoGeneralFailure && detail.os_error == EPERM,
                 "last_error " + std::to_string(detail.last_error) + ", os_error " +
                     std::to_string(detail.os_error));
    const std::string words = PingFailureText("127.0.0.1", 1000, detail);
    checks.Check(words ==
                     "echo to 127.0.0.1 failed: Operation not permitted (a packet filter on this "
                     "host refused it)",
                 "words: " + words);
  });
}

}  // namespace

// So test names and messages say which socket, not a byte dump.
inline void PrintTo(IcmpEcho::Kind kind, std::ostream* os) {
  *os << (kind == IcmpEcho::Kind::kDatagram ? "datagram socket" : "raw socket");
}

namespace {

INSTANTIATE_TEST_SUITE_P(BothSocketKinds, PingInNetns,
                         ::testing::Values(IcmpEcho::Kind::kDatagram, IcmpEcho::Kind::kRaw),
                         [](const ::testing::TestParamInfo<IcmpEcho::Kind>& kind) {
                           return kind.param == IcmpEcho::Kind::kDatagram ? "Datagram" : "Raw";
                         });

}  // namespace
}  // namespace vinv

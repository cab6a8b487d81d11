// fuzz_reply: SwitchLogin, then SwitchCommand("show vlan") and ("show vlan 1"),
// with any byte stream as the switch's side of a socket pair that ends after
// it. The login result, each reply or failure, the report line and every byte
// the client sent back must equal what a slow model gives: it reads one
// character at a time and searches its whole buffer after each, where the
// library scans each received chunk once.
// Each input runs under a 64 KiB reply bound and under a 256-byte one, so that
// running into the bound is reached without 64 KiB inputs, and under each in
// two cuts: large pieces, and small ones of sizes drawn from the input, so
// that awaited texts and the bound fall across chunk boundaries everywhere.
// The pair is of packets, so each piece is one chunk to the client.
// Seeds: corpus/fuzz_reply.
//
//   build-fuzz/fuzz/fuzz_reply -max_len=102400 DIR_WITH_A_COPY_OF_THE_SEEDS
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_util.h"
#include "platform/failure.h"
#include "platform/report_output.h"
#include "platform/tcp_client.h"
#include "switch_cli/switch_cli.h"

namespace {

using vinv::fuzz::ExpectEq;
using vinv::fuzz::ExpectNumber;

constexpr std::string_view kCommands[] = {"show vlan", "show vlan 1"};
constexpr std::size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

struct Bound {
  std::size_t bytes;
  std::string_view text;  // as the failure message gives it
};
constexpr Bound kBounds[] = {{64 * 1024, "65536 bytes"}, {256, "256 bytes"}};

// How the stream is cut into the pieces the client receives one at a time.
enum class Cut { kLarge, kSmall };
constexpr Cut kCuts[] = {Cut::kLarge, Cut::kSmall};
// Below the client's 64 KiB reads, so a packet is never cut short.
constexpr std::size_t kLargePiece = 32 * 1024;
// Small pieces run from 1 byte to a little past the pager text's length.
constexpr std::size_t kSmallPieceMax = 80;

// The peer the client is told it talks to; only messages show it.
constexpr char kHost[] = "127.0.0.1";
constexpr std::uint16_t kPort = 23;

struct CommandOutcome {
  bool failed = false;
  std::string kind, message;  // of the failure
  std::string reply;          // when it did not fail
  std::string sent;           // what the client sent while it ran
};

struct Outcome {
  std::int32_t login = 0;
  std::string login_sent;
  std::string report;
  CommandOutcome commands[kCommandCount];
};

// ---- the model ----

// Its own copies of the texts the switch sends, so a slip in the library's
// constants shows as a difference.
constexpr std::string_view kBanner = "Press any key to continue";
constexpr std::string_view kUsername = "Username";
constexpr std::string_view kPager =
    "-- MORE --, next page: Space, next line: Enter, quit: Control-C";

// Where c first occurs in the whole buffer from `from` on, or npos.
VINV_FUZZ_MODEL std::size_t FindChar(const std::string& buffer, char c, std::size_t from = 0) {
  if (from >= buffer.size()) return std::string::npos;
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): memchr searches bytes, no terminator.
  const void* at = std::memchr(buffer.data() + from, c, buffer.size() - from);
  if (at == nullptr) return std::string::npos;
  return static_cast<std::size_t>(static_cast<const char*>(at) - buffer.data());
}

// Where text first occurs in the whole buffer, or npos. By hand rather than
// std::string::find: that compares candidates with libc memcmp, which
// libFuzzer hooks, and the hook alone took most of each run.
VINV_FUZZ_MODEL std::size_t Find(const std::string& buffer, std::string_view text) {
  for (std::size_t at = FindChar(buffer, text.front()); at != std::string::npos;
       at = FindChar(buffer, text.front(), at + 1)) {
    if (buffer.size() - at < text.size()) break;
    std::size_t same = 1;
    while (same < text.size() && buffer[at + same] == text[same]) ++same;
    if (same == text.size()) return at;
  }
  return std::string::npos;
}

class Model {
 public:
  Model(std::string_view stream, const Bound& bound) : stream_(stream), bound_(bound) {}

  VINV_FUZZ_MODEL Outcome Run() {
    Outcome o;
    o.login = Login(o);
    for (std::size_t i = 0; i < kCommandCount; ++i) Command(kCommands[i], o.commands[i]);
    return o;
  }

 private:
  // One character from the stream into the buffer. False, with the failure
  // noted, at the end of the stream or when the buffer already holds the
  // bound. Either closes the connection, and later commands name the cause:
  // the switch's close, or the bound that gave the switch up.
  VINV_FUZZ_MODEL bool Read(std::string& buffer) {
    if (at_ == stream_.size()) {
      open_ = false;
      kind_ = "receive failed";
      message_ = std::string(kHost) + ":" + std::to_string(kPort) +
                 ": connection closed by the switch";
      cause_ = message_;
      return false;
    }
    const char c = stream_[at_++];
    if (buffer.size() >= bound_.bytes) {
      open_ = false;
      kind_ = "reply too long";
      message_ = "reply from the switch exceeds " + std::string(bound_.text);
      cause_ = "gave up the switch: " + message_;
      return false;
    }
    buffer += c;
    return true;
  }

  VINV_FUZZ_MODEL static bool HoldsPrompt(const std::string& buffer) {
    return FindChar(buffer, '#') != std::string::npos || FindChar(buffer, '>') != std::string::npos;
  }

  // Failures of the login are swallowed: the result is then 0.
  VINV_FUZZ_MODEL std::int32_t Login(Outcome& o) {
    std::string buffer;
    do {
      if (!Read(buffer)) return 0;
    } while (Find(buffer, kBanner) == std::string::npos);
    o.report += std::string(65, '=') + "\r\n";
    o.login_sent += "\r\n";
    buffer.clear();
    do {
      if (!Read(buffer)) return 0;
    } while (!HoldsPrompt(buffer) && Find(buffer, kUsername) == std::string::npos);
    return 4;
  }

  VINV_FUZZ_MODEL void Command(std::string_view command, CommandOutcome& c) {
    if (!open_) {
      c.failed = true;
      c.kind = "send failed";
      c.message = "Not Connected (" + cause_ + ")";
      return;
    }
    c.sent += std::string(command) + "\r\n";
    std::string buffer;
    for (;;) {
      if (!Read(buffer)) {
        c.failed = true;
        c.kind = kind_;
        c.message = message_;
        return;
      }
      const std::size_t pager = Find(buffer, kPager);
      if (pager != std::string::npos) {
        buffer.resize(pager + 1);  // the first p characters, p the 1-based position
        c.sent += " ";
      }
      if (HoldsPrompt(buffer)) {
        c.reply = buffer;
        return;
      }
    }
  }

  std::string_view stream_;
  const Bound& bound_;
  std::size_t at_ = 0;
  bool open_ = true;
  std::string kind_, message_, cause_;
};

// ---- the library over a socket pair ----

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::abort();
}

// The stream cut into pieces: large ones, or small ones whose sizes follow
// from the stream's own bytes, so the same input is always cut the same way.
std::vector<std::string_view> Pieces(std::string_view stream, Cut cut) {
  std::vector<std::string_view> pieces;
  std::uint32_t state = 2166136261u;  // FNV-1a over the stream seeds the sizes
  for (unsigned char c : stream) state = (state ^ c) * 16777619u;
  while (!stream.empty()) {
    std::size_t size = kLargePiece;
    if (cut == Cut::kSmall) {
      state = state * 1103515245u + 12345u;
      size = 1 + (state >> 16) % kSmallPieceMax;
    }
    size = std::min(size, stream.size());
    pieces.push_back(stream.substr(0, size));
    stream.remove_prefix(size);
  }
  return pieces;
}

// Puts the pieces into the switch's end, one packet each, and half-closes it.
// The send buffer is raised so non-blocking sends take most of them; a thread
// sends what the kernel still refuses while the client reads.
class StreamWriter {
 public:
  StreamWriter(int fd, std::vector<std::string_view> pieces) : fd_(fd), pieces_(std::move(pieces)) {
    const int size = 4 * 1024 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    std::size_t done = 0;
    while (done < pieces_.size()) {
      const std::string_view piece = pieces_[done];
      const ssize_t n = ::send(fd_, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) {
        if (static_cast<std::size_t>(n) != piece.size()) Die("packet cut short");
        ++done;
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else {
        Die("send to the client");
      }
    }
    if (done == pieces_.size()) {
      ::shutdown(fd_, SHUT_WR);
      return;
    }
    thread_ = std::thread([this, done] { SendBlocking(done); });
  }
  ~StreamWriter() {
    if (thread_.joinable()) thread_.join();
  }
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

 private:
  void SendBlocking(std::size_t done) {
    while (done < pieces_.size()) {
      const std::string_view piece = pieces_[done];
      const ssize_t n = ::send(fd_, piece.data(), piece.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        ++done;
      } else if (errno == EINTR) {
        continue;
      } else {
        break;  // the client finished early and closed its end
      }
    }
    ::shutdown(fd_, SHUT_WR);
  }

  int fd_;
  std::vector<std::string_view> pieces_;
  std::thread thread_;
};

// What the client has sent so far; its sends have all returned, so the bytes
// are queued already. A client that closed with part of the stream unread (it
// gave the switch up) leaves a reset behind, which a packet socket reports
// once, before the bytes still queued: read on past it.
std::string Sent(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      return text;
    } else if (errno != EINTR && errno != ECONNRESET) {
      Die("recv from the client");
    }
  }
}

Outcome RunLibrary(std::string_view stream, const Bound& bound, Cut cut,
                   vinv::fuzz::MemoryFile& report) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) Die("socketpair");
  const int peer = fds[1];
  Outcome o;
  {
    StreamWriter writer(peer, Pieces(stream, cut));
    vinv::TcpClient conn;
    conn.Host = kHost;
    conn.Port = kPort;
    // Never reached: the end of the stream always comes first.
    conn.IdleLimitMs = 1000;
    conn.Attach(fds[0]);
    vinv::ReportOutput out(report.fd());
    report.Clear();

    o.login = vinv::SwitchLogin(conn, out, bound.bytes);
    o.login_sent = Sent(peer);
    for (std::size_t i = 0; i < kCommandCount; ++i) {
      CommandOutcome& c = o.commands[i];
      try {
        c.reply = vinv::SwitchCommand(conn, kCommands[i], bound.bytes);
      } catch (const vinv::Failure& f) {
        c.failed = true;
        c.kind = f.kind();
        c.message = f.message();
      }
      c.sent = Sent(peer);
    }
    o.report = report.Text();
    conn.Disconnect();  // lets a writer still sending see the end
  }
  ExpectEq("bytes sent after the last command", Sent(peer), "");
  ::close(peer);
  return o;
}

void Compare(const Outcome& got, const Outcome& want, const Bound& bound, Cut cut) {
  const std::string under = " (bound " + std::string(bound.text) +
                            (cut == Cut::kSmall ? ", small pieces)" : ", large pieces)");
  ExpectNumber("login result" + under, got.login, want.login);
  ExpectEq("bytes sent in the login" + under, got.login_sent, want.login_sent);
  ExpectEq("report" + under, got.report, want.report);
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const std::string what = "\"" + std::string(kCommands[i]) + "\": ";
    const CommandOutcome& g = got.commands[i];
    const CommandOutcome& w = want.commands[i];
    // One text a check, built in place: this runs for every input.
    const auto label = [&](const char* part) {
      std::string text = what;
      text += part;
      text += under;
      return text;
    };
    ExpectNumber(label("failed"), g.failed, w.failed);
    ExpectEq(label("failure kind"), g.kind, w.kind);
    ExpectEq(label("failure message"), g.message, w.message);
    ExpectEq(label("reply"), g.reply, w.reply);
    ExpectEq(label("bytes sent"), g.sent, w.sent);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vinv::fuzz::MemoryFile report;
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  for (const Bound& bound : kBounds) {
    const Outcome want = Model(stream, bound).Run();
    for (Cut cut : kCuts) Compare(RunLibrary(stream, bound, cut, report), want, bound, cut);
  }
  return 0;
}

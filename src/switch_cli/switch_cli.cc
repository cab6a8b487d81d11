#include "switch_cli/switch_cli.h"

#include "platform/failure.h"

namespace vinv {
namespace {

// A text can first appear only ending at the byte just appended, so each
// check compares the buffer's tail: one pass over the reply, the same result
// as searching the whole buffer after every byte.
bool EndsWith(const std::string& buffer, std::string_view text) {
  return buffer.size() >= text.size() && buffer.back() == text.back() &&
         buffer.compare(buffer.size() - text.size(), text.size(), text) == 0;
}

bool IsPrompt(char c) { return c == '#' || c == '>'; }

void Append(std::string& buffer, char c, std::size_t max_reply) {
  if (buffer.size() >= max_reply) {
    constexpr std::size_t kMiB = 1024 * 1024;
    const std::string limit = max_reply % kMiB == 0 ? std::to_string(max_reply / kMiB) + " MiB"
                                                    : std::to_string(max_reply) + " bytes";
    throw Failure("reply too long", "reply from the switch exceeds " + limit);
  }
  buffer.push_back(c);
}

}  // namespace

bool SwitchConnect(TcpClient& conn, PingDetail* ping) {
  if (!PingHost(conn.Host, kEchoTimeoutMs, kEchoSize, ping)) return false;
  conn.Connect(kConnectLimitMs);
  return conn.Connected();
}

std::int32_t SwitchLogin(TcpClient& conn, ReportOutput& out, std::size_t max_reply) {
  std::int32_t iRC = 0;
  try {
    if (!conn.Connected()) return 0;
    std::string buffer;
    do {
      Append(buffer, conn.ReadChar(), max_reply);
    } while (!EndsWith(buffer, kBannerText));
    buffer.clear();
    out.Line(std::string(65, '='));
    conn.WriteLn("");
    for (;;) {
      const char c = conn.ReadChar();
      Append(buffer, c, max_reply);
      if (IsPrompt(c) || EndsWith(buffer, kUsernameText)) break;
    }
    iRC = 4;
  } catch (...) {
    // A banner exchange that fails only means no prompt was reached; the
    // next command decides whether the run can go on.
    return 0;
  }
  return iRC;
}

std::string SwitchCommand(TcpClient& conn, std::string_view command, std::size_t max_reply) {
  conn.WriteLn(command);
  std::string buffer;
  for (;;) {
    const char c = conn.ReadChar();
    Append(buffer, c, max_reply);
    if (EndsWith(buffer, kPagerText)) {
      // Keep the prompt's leading "-", as the report has always shown it.
      buffer.resize(buffer.size() - kPagerText.size() + 1);
      conn.Write(" ");
      continue;
    }
    if (IsPrompt(c)) return buffer;
  }
}

void SwitchDisconnect(TcpClient& conn) {
  try {
    conn.WriteLn("exit");
  } catch (...) {
    // Leaving a switch that is already gone is not a failure of the run.
  }
  conn.Disconnect();
}

}  // namespace vinv

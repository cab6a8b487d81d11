#include "switch_cli/switch_cli.h"

#include <algorithm>
#include <cstring>

#include "platform/failure.h"

namespace vinv {
namespace {

// Past the bound the switch is given up like a silent one: the connection
// closes, so a failed banner exchange cannot leave it open for the next command.
[[noreturn]] void ReplyTooLong(TcpClient& conn, std::size_t max_reply) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string limit = max_reply % kMiB == 0 ? std::to_string(max_reply / kMiB) + " MiB"
                                                  : std::to_string(max_reply) + " bytes";
  conn.GiveUp("reply too long", "reply from the switch exceeds " + limit);
}

// Where c first occurs in in[from, to), or `to`.
std::size_t Find(std::string_view in, char c, std::size_t from, std::size_t to) {
  const void* at = std::memchr(in.data() + from, c, to - from);
  return at == nullptr ? to : static_cast<std::size_t>(static_cast<const char*>(at) - in.data());
}

enum class Ended { kPrompt, kText };

// Moves received bytes into buffer up to and including the first one that
// ends the wait: a prompt character (when `prompts`), or the byte that
// completes `text` at the buffer's end. A text can first appear only ending
// at its last character, so each chunk is scanned once for the prompt
// characters and that one character, and compared in full only there: the
// same result as reading byte by byte and searching the whole buffer after
// each. The bound is checked as then: the byte that finds the buffer full is
// read, and fails.
Ended Collect(TcpClient& conn, std::string& buffer, bool prompts, std::string_view text,
              std::size_t max_reply) {
  for (;;) {
    const std::string_view in = conn.Available();
    std::size_t from = 0;
    while (from < in.size()) {
      // The next candidate for the text's end, then a prompt before it.
      const std::size_t last = Find(in, text.back(), from, in.size());
      std::size_t stop = last;
      if (prompts) stop = Find(in, '>', from, Find(in, '#', from, stop));
      // Bytes from..stop, the stop byte included when there is one.
      const std::size_t take = std::min(stop + 1, in.size()) - from;
      const std::size_t room = max_reply - std::min(max_reply, buffer.size());
      if (take > room) {
        buffer.append(in.data() + from, room);
        conn.Consume(from + room + 1);
        ReplyTooLong(conn, max_reply);
      }
      buffer.append(in.data() + from, take);
      from += take;
      if (stop == in.size()) break;
      if (stop != last) {
        conn.Consume(from);
        return Ended::kPrompt;
      }
      if (buffer.ends_with(text)) {
        conn.Consume(from);
        return Ended::kText;
      }
    }
    conn.Consume(in.size());
  }
}

}  // namespace

bool SwitchConnect(TcpClient& conn, PingDetail* ping, const std::function<void()>& probe_opened) {
  // The echo probe waits on the switch too.
  conn.WillWait();
  PingDetail local;
  PingDetail& found = ping != nullptr ? *ping : local;
  if (!PingHost(conn.Host, kEchoTimeoutMs, kEchoSize, &found, probe_opened)) {
    conn.KeepClosed(PingFailureText(conn.Host, kEchoTimeoutMs, found));
    return false;
  }
  conn.Connect(kConnectLimitMs);
  return conn.Connected();
}

std::int32_t SwitchLogin(TcpClient& conn, ReportOutput& out, std::size_t max_reply,
                         bool* username_met) {
  std::int32_t iRC = 0;
  try {
    if (!conn.Connected()) return 0;
    std::string buffer;
    Collect(conn, buffer, false, kBannerText, max_reply);
    buffer.clear();
    out.Line(std::string(65, '='));
    out.Flush();
    conn.WriteLn("");
    const Ended ended = Collect(conn, buffer, true, kUsernameText, max_reply);
    if (username_met != nullptr) *username_met = ended == Ended::kText;
    iRC = 4;
  } catch (const ReportWriteFailure&) {
    // The report, written here and before every wait, is not the dialog's:
    // a failed write of it ends the run.
    throw;
  } catch (...) {
    // What is left is the dialog's own: the switch closed, reset or went
    // silent, or sent more than a reply may hold. That only means no prompt
    // was reached; the next command decides whether the run can go on. A
    // failed wait has closed the connection, so that command fails and
    // names the cause.
    return 0;
  }
  return iRC;
}

std::string SwitchCommand(TcpClient& conn, std::string_view command, std::size_t max_reply) {
  conn.WriteLn(command);
  std::string buffer;
  while (Collect(conn, buffer, true, kPagerText, max_reply) == Ended::kText) {
    // Keep the prompt's leading "-", as the report has always shown it.
    buffer.resize(buffer.size() - kPagerText.size() + 1);
    conn.Write(" ");
  }
  return buffer;
}

void SwitchDisconnect(TcpClient& conn) {
  try {
    conn.WriteLn("exit");
  } catch (const ReportWriteFailure&) {
    // The send flushes the report first; a failed report ends the run.
    conn.Disconnect();
    throw;
  } catch (...) {
    // Leaving a switch that is already gone is not a failure of the run.
  }
  conn.Disconnect();
}

}  // namespace vinv

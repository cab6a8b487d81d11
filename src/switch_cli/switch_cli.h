// The dialog with the switch's command line: the echo-gated connect, the
// banner exchange, one command with its paged reply, and the closing "exit".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/report_output.h"
#include "platform/tcp_client.h"
#include "reach/reach.h"
#include "switch_cli/run_limits.h"

namespace vinv {

inline constexpr std::string_view kBannerText = "Press any key to continue";
inline constexpr std::string_view kUsernameText = "Username";
inline constexpr std::string_view kPagerText =
    "-- MORE --, next page: Space, next line: Enter, quit: Control-C";

// True when a TCP connection is open afterwards. Nothing is attempted unless
// the switch answers the echo; what the probe found goes to *ping, and the
// connection keeps why it stays closed for the failures that follow.
// `probe_opened` runs once the probe's socket is open (see PingHost).
bool SwitchConnect(TcpClient& conn, PingDetail* ping = nullptr,
                   const std::function<void()>& probe_opened = {});

// Gets past the banner: 4 when a prompt was reached, 0 on any failure of the
// dialog. A failed write of the report (ReportWriteFailure) is not absorbed.
// *username_met tells whether the wait ended at the "Username" prompt.
std::int32_t SwitchLogin(TcpClient& conn, ReportOutput& out, std::size_t max_reply = kMaxReplyBytes,
                         bool* username_met = nullptr);

// Sends the command and returns the reply up to and including the prompt
// character that ended it, answering the pager on the way.
std::string SwitchCommand(TcpClient& conn, std::string_view command,
                          std::size_t max_reply = kMaxReplyBytes);

// Leaves the command line; fails only when the report cannot be written.
void SwitchDisconnect(TcpClient& conn);

}  // namespace vinv

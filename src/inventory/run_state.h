// Everything one run holds, in one place, handed to the routines that use it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/deadline.h"
#include "platform/report_output.h"
#include "platform/tcp_client.h"
#include "reach/reach.h"

namespace vinv {

struct tVlanSlot {
  std::int32_t ID = 0;  // 0: empty
  std::string Name;
};

inline constexpr std::size_t kVlanSlotCount = 11;

struct RunState {
  explicit RunState(int out_fd, const Deadline& run_end = Deadline()) : out(out_fd) {
    out.RunEnd = conn.RunEnd = run_end;
    // Every reported line is out before the run waits on or writes to the
    // switch, so a run that stalls or fails there shows how far it got.
    conn.BeforeWait = [this] { out.Flush(); };
  }
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  TcpClient conn;
  ReportOutput out;
  std::string sData, sLine, sVLAN, sName;
  std::int32_t iRC = 0;
  bool username_met = false;  // the login's wait ended at "Username"
  std::array<tVlanSlot, kVlanSlotCount> VlanSlots{};
  PingDetail ping;  // what the echo gate found, for the failure report's hint
  // Runs once the echo probe's socket is open, before any byte of the switch
  // is read (RunInventoryMain gives up the capabilities there). May be empty.
  std::function<void()> ProbeOpened;
};

}  // namespace vinv

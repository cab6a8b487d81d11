// The fleet on one web page: a self-contained HTML5 document (its style and
// its one small script inline, nothing fetched), for any web server to
// serve as a file. It reads well without the script and under a strict
// Content-Security-Policy, which the page itself declares.
#pragma once

#include <string>
#include <string_view>

#include "status/change_chart.h"
#include "status/fleet_history.h"
#include "status/fleet_status.h"
#include "status/vlan_names.h"

namespace vinv::status {

// Bytes from a switch or a record as HTML text: the five characters HTML
// gives a meaning to as references, and every byte that would not show (a
// control byte, DEL, a C1 control) or is not UTF-8 as a visible, marked
// \xNN, as the table shows them, and a bidirectional override or mark as
// \uNNNN, so nothing a switch sends makes an element or hides in the page.
std::string HtmlText(std::string_view bytes);

// A duration as a person reads it: "2 days", "1 day and 12 hours", "5 hours
// and 7 minutes", "45 minutes", "30 seconds" (a negative one with "-").
std::string DurationWords(std::int64_t seconds);

// A fleet wider than this many switches gets the matrix as one row per VLAN
// number with counts, not a column per switch: a page cannot hold more.
inline constexpr std::size_t kMatrixColumnsMax = 100;
// The changes the page shows: those of the last week, the newest this many.
inline constexpr std::int64_t kPageChangesS = 7 * 86400;
inline constexpr std::size_t kPageChangesMax = 1000;

// What the page shows: the fleet's rows; the journals' changes since
// fleet.now_s - kPageChangesS (History's lines, oldest first, and what could
// not be read of the journals); and the switches' last good VLANs (the
// fleet's order) with their names per number, as the conflicts read them;
// the chart's days; and whether each switch's name links to its own page
// (ADDRESS.html beside it).
struct PageInput {
  const FleetStatus& fleet;
  const std::vector<HistoryLine>& changes;
  const FleetJournals& journals;
  const std::vector<SwitchVlans>& vlans;
  const std::vector<VlanNames>& names;
  std::string_view dir;
  const std::vector<ChartDay>& chart;
  bool link_switches;
};

std::string FleetPage(const PageInput& input);

// What every page of the status shares: its head (the policy, the style and
// `title`, already HTML) up to the body's start, and its end with the one
// script the policy lets run.
std::string PageStart(std::string_view title_html);
std::string PageEnd();

}  // namespace vinv::status

// The changes drawn over time: per UTC day of the last kChartDays, the
// VLANs added, removed and renamed and the switches whose run failed, as an
// inline SVG (no script, nothing fetched) with its axes and legend, and the
// same numbers as a table for a screen reader and a page read without its
// style.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record/journal.h"
#include "status/fleet_status.h"

namespace vinv::status {

inline constexpr int kChartDays = 30;

struct ChartDay {
  std::int64_t day_s = 0;  // the day's first second, UTC
  std::size_t added = 0, removed = 0, renamed = 0, failed = 0;
};

// The last kChartDays days up to now_s's own, oldest first, all at zero.
std::vector<ChartDay> ChartDays(std::int64_t now_s);

// Counts one journal line on its day, when that is one of the chart's. A
// first record is no change: its VLANs were there before it.
void CountEntry(const JournalEntry& entry, std::vector<ChartDay>* days);
// Counts the switch on the day of its last run when that run failed: the
// records keep each switch's last run only, so an earlier failure that a
// good run followed is not drawn.
void CountFailure(const SwitchStatus& sw, std::vector<ChartDay>* days);

// The chart and its table; `id` names them (ID-table) and `what` says whose
// changes they are ("the fleet's", "10.0.0.5's").
std::string ChartHtml(const std::vector<ChartDay>& days, std::string_view id,
                      std::string_view what);

}  // namespace vinv::status

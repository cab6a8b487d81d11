#include "status/change_chart.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "record/record_format.h"
#include "status/fleet_page.h"

namespace vinv::status {

namespace {

constexpr std::int64_t kDayS = 86400;

// The drawing's frame, in its own units: the legend above, the day labels
// below, the counts' scale to the left.
constexpr double kWidth = 760, kHeight = 280;
constexpr double kLeft = 44, kRight = 12, kTop = 36, kBottom = 44;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kPlotHeight = kHeight - kTop - kBottom;

struct Series {
  decltype(&ChartDay::added) count;  // which of the day's counts
  const char* colour;
  const char* words;  // "3 VLANs added", the legend's
  const char* one;    // "1 VLAN added"
  const char* head;   // the table's column
};
constexpr std::array<Series, 4> kSeries = {{
    {&ChartDay::added, "#2a9d3f", "VLANs added", "VLAN added", "ADDED"},
    {&ChartDay::removed, "#c00000", "VLANs removed", "VLAN removed", "REMOVED"},
    {&ChartDay::renamed, "#1f5fbf", "VLANs renamed", "VLAN renamed", "RENAMED"},
    {&ChartDay::failed, "#d49a00", "switches failed", "switch failed", "FAILED"},
}};

std::int64_t DayOf(std::int64_t seconds) {
  return (seconds >= 0 ? seconds : seconds - (kDayS - 1)) / kDayS * kDayS;
}

std::string Number(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

std::string DayText(std::int64_t day_s) { return TimestampText(day_s).substr(0, 10); }

// The scale's step: 1, 2 or 5 times a power of ten, so that four steps
// reach the largest count.
std::size_t Step(std::size_t largest) {
  for (std::size_t power = 1;; power *= 10) {
    for (const std::size_t step : {power, 2 * power, 5 * power}) {
      if (step * 4 >= largest) return step;
    }
  }
}

ChartDay* DayAt(std::int64_t seconds, std::vector<ChartDay>* days) {
  if (days->empty()) return nullptr;
  const std::int64_t day = DayOf(seconds);
  const std::int64_t index = (day - days->front().day_s) / kDayS;
  if (day < days->front().day_s || index >= static_cast<std::int64_t>(days->size())) return nullptr;
  return &(*days)[static_cast<std::size_t>(index)];
}

}  // namespace

std::vector<ChartDay> ChartDays(std::int64_t now_s) {
  std::vector<ChartDay> days(kChartDays);
  const std::int64_t last = DayOf(now_s);
  for (int i = 0; i < kChartDays; ++i) days[i].day_s = last - (kChartDays - 1 - i) * kDayS;
  return days;
}

void CountEntry(const JournalEntry& entry, std::vector<ChartDay>* days) {
  if (!entry.since) return;
  if (ChartDay* day = DayAt(entry.started, days)) {
    day->added += entry.added.size();
    day->removed += entry.removed.size();
    day->renamed += entry.renamed.size();
  }
}

void CountFailure(const SwitchStatus& sw, std::vector<ChartDay>* days) {
  if (!sw.last_run || sw.last_run->ok) return;
  if (ChartDay* day = DayAt(sw.last_run->started_s, days)) ++day->failed;
}

std::string ChartHtml(const std::vector<ChartDay>& days, std::string_view id,
                      std::string_view what) {
  std::string out;
  if (days.empty()) return out;
  std::size_t largest = 0;
  for (const auto& day : days) {
    for (const auto& series : kSeries) largest = std::max(largest, day.*series.count);
  }
  const std::size_t step = Step(std::max<std::size_t>(largest, 1));
  const std::size_t top = (std::max<std::size_t>(largest, 1) + step - 1) / step * step;
  const std::string span = DayText(days.front().day_s) + " to " + DayText(days.back().day_s);
  const std::string id_text(id);
  const std::string what_text = HtmlText(what);

  out += "<figure class=\"chart\"><svg id=\"" + id_text + "\" viewBox=\"0 0 " + Number(kWidth) +
         " " + Number(kHeight) + "\" width=\"" + Number(kWidth) + "\" height=\"" + Number(kHeight) +
         "\" role=\"img\" aria-labelledby=\"" + id_text + "-title\">";
  out += "<title id=\"" + id_text + "-title\">" + what_text + " changes per UTC day, " + span +
         "; the table below holds the same numbers</title>";
  // The scale: a line and a number at each step.
  for (std::size_t value = 0; value <= top; value += step) {
    const double y = kTop + kPlotHeight -
                     kPlotHeight * static_cast<double>(value) / static_cast<double>(top);
    out += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(y) + "\" x2=\"" +
           Number(kLeft + kPlotWidth) + "\" y2=\"" + Number(y) + "\" stroke=\"" +
           (value == 0 ? "#333" : "#ddd") + "\"/>";
    out += "<text x=\"" + Number(kLeft - 6) + "\" y=\"" + Number(y + 4) +
           "\" text-anchor=\"end\" font-size=\"11\" fill=\"#333\">" + std::to_string(value) +
           "</text>";
  }
  out += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(kTop) + "\" x2=\"" + Number(kLeft) +
         "\" y2=\"" + Number(kTop + kPlotHeight) + "\" stroke=\"#333\"/>";
  // The bars: a group per day, a bar per series.
  const double group = kPlotWidth / static_cast<double>(days.size());
  const double bar = group * 0.8 / static_cast<double>(kSeries.size());
  for (std::size_t d = 0; d < days.size(); ++d) {
    const double x0 = kLeft + group * static_cast<double>(d) + group * 0.1;
    for (std::size_t s = 0; s < kSeries.size(); ++s) {
      const std::size_t value = days[d].*kSeries[s].count;
      if (value == 0) continue;
      const double height =
          std::max(1.0, kPlotHeight * static_cast<double>(value) / static_cast<double>(top));
      out += "<rect x=\"" + Number(x0 + bar * static_cast<double>(s)) + "\" y=\"" +
             Number(kTop + kPlotHeight - height) + "\" width=\"" + Number(bar) + "\" height=\"" +
             Number(height) + "\" fill=\"" + kSeries[s].colour + "\"><title>" +
             DayText(days[d].day_s) + ": " + std::to_string(value) + " " +
             (value == 1 ? kSeries[s].one : kSeries[s].words) + "</title></rect>";
    }
    // A day's label every five days, the newest day's always.
    if ((days.size() - 1 - d) % 5 == 0) {
      const double x = kLeft + group * (static_cast<double>(d) + 0.5);
      out += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(kTop + kPlotHeight) + "\" x2=\"" +
             Number(x) + "\" y2=\"" + Number(kTop + kPlotHeight + 4) + "\" stroke=\"#333\"/>";
      out += "<text x=\"" + Number(x) + "\" y=\"" + Number(kTop + kPlotHeight + 17) +
             "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#333\">" +
             DayText(days[d].day_s).substr(5) + "</text>";
    }
  }
  out += "<text x=\"" + Number(kLeft + kPlotWidth / 2) + "\" y=\"" + Number(kHeight - 6) +
         "\" text-anchor=\"middle\" font-size=\"12\" fill=\"#333\">UTC day (month-day), " + span +
         "</text>";
  // The legend, above the bars.
  double x = kLeft;
  for (const auto& series : kSeries) {
    out += "<rect x=\"" + Number(x) + "\" y=\"10\" width=\"12\" height=\"12\" fill=\"" +
           series.colour + "\"/>";
    out += "<text x=\"" + Number(x + 17) + "\" y=\"20\" font-size=\"12\" fill=\"#111\">" +
           series.words + "</text>";
    x += 150;
  }
  out += "</svg>\n<figcaption>" + what_text +
         " changes per UTC day: the VLANs added, removed and renamed (first records not "
         "counted), and the switches whose last run failed, on its day.</figcaption></figure>\n";
  // The same numbers as text.
  out += "<table class=\"chart-numbers\" id=\"" + id_text +
         "-table\"><thead><tr><th scope=\"col\">DAY</th>";
  for (const auto& series : kSeries)
    out += std::string("<th scope=\"col\">") + series.head + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  for (const auto& day : days) {
    out += "<tr><th scope=\"row\">" + DayText(day.day_s) + "</th>";
    for (const auto& series : kSeries) {
      out += "<td class=\"num\">" + std::to_string(day.*series.count) + "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
  return out;
}

}  // namespace vinv::status

/*
 * Builds the HTML page of one switch as a single string. SwitchPage writes the head, then has one
 * helper after another append its section to that string, so the order of the calls is the order
 * on the page. The helpers read the same input and share nothing else, and those that need the
 * VLAN listing or the journal, either of which may be absent, print a sentence when they have
 * nothing to show. Row helpers append their text as it stands, so text from records has to pass
 * through HtmlText before it reaches them.
 */
#include "status/switch_page.h"

#include <algorithm>
#include <map>
#include <optional>

#include "record/record_format.h"
#include "record/whole_listing.h"
#include "status/change_chart.h"
#include "status/fleet_page.h"

namespace vinv::status {

namespace {

// Both texts go in unescaped: head is a literal at each call, and html may carry markup, so
// callers escape what came from a record first.
void Row(std::string* out, std::string_view head, const std::string& html) {
  *out += "<tr><th scope=\"row\">";
  *out += head;
  *out += "</th><td>" + html + "</td></tr>\n";
}

// The state in sentences: the last run, the last failure, the last good
// record and its age, in words.
void AppendState(std::string* out, const SwitchPageInput& input) {
  const SwitchStatus& sw = input.sw;
  // Cells are picked by position, 8 for the summary sentence and 7 for the changes. Moving a
  // column in StatusRowOf changes what this page says without a compile error.
  const StatusRow row = StatusRowOf(sw);
  *out += "<section id=\"state\"><h2>State</h2>\n<p class=\"summary\">" + HtmlText(row[8]) +
          "</p>\n<table id=\"state-table\"><tbody>\n";
  if (sw.last_run) {
    const LastRunRecord& run = *sw.last_run;
    // Milliseconds are cut to whole seconds: 999 reads as less than a second, 2999 as 2 seconds.
    // The test for under 1000 keeps DurationWords from being given 0 here.
    Row(out, "Last run",
        HtmlText(run.started) + (run.ok ? ": whole" : ": failed") + ", in " +
            (run.duration_ms < 1000 ? std::string("less than a second")
                                    : DurationWords(run.duration_ms / 1000)));
    if (!run.ok) {
      std::string failure = HtmlText(run.kind) + ": " + HtmlText(run.message);
      // The count is optional and is left out at 1, where it would add nothing to the failure just
      // named.
      if (run.consecutive_failures && *run.consecutive_failures > 1) {
        failure += " (" + std::to_string(*run.consecutive_failures) + " runs in a row have failed)";
      }
      Row(out, "Last failure", failure);
    }
  } else {
    Row(out, "Last run", "none recorded");
  }
  // Looked at apart from last_run, because a switch whose last run failed can still have an older
  // good record to describe.
  if (sw.last_good) {
    // age_s goes below zero when the record is later than the present; it is negated first, so -60
    // is worded as 60 seconds in the future.
    const InventoryRecord& good = *sw.last_good;
    // A record from the future comes from a clock set wrong.
    const std::string age = sw.age_s < 0
                                ? DurationWords(-sw.age_s) + " in the future (a clock set wrong)"
                                : DurationWords(sw.age_s) + " ago";
    Row(out, "Last good record",
        HtmlText(good.started) + ", " + HtmlText(age) +
            (sw.stale ? ", older than " + HtmlText(DurationWords(input.fleet.max_age_s)) + ": stale"
                      : ""));
    // A listing cut short says where, and what it carries unseen, as the
    // table's row does.
    std::string listing = std::to_string(good.vlan_count) +
                          (good.vlan_count == 1 ? " VLAN, " : " VLANs, ") +
                          (good.complete ? "complete" : "cut short");
    // complete chooses the words and cut only adds the place, so a record without a cut still says
    // whether its listing was whole.
    if (good.cut) listing += ": " + HtmlText(CutWords(good));
    Row(out, "Its listing", listing);
    Row(out, "Its changes", HtmlText(row[7]));
  } else {
    Row(out, "Last good record", "none yet");
  }
  // Outside both branches above, so problems are listed even when there is neither a run nor a
  // good record.
  for (const auto& problem : sw.problems) Row(out, "Not read", HtmlText(problem));
  *out += "</tbody></table></section>\n";
}

// Each VLAN's first time in the journal and its last change there. A
// folded line is where the kept journal starts: its VLANs were there before.
struct Seen {
  // Stays empty when the VLAN's earliest mention in the journal is its removal; the listing then
  // prints dashes for it.
  std::optional<std::int64_t> first;
  bool before = false;
  std::int64_t last = 0;
  std::string change;  // HTML
};

// Relies on the entries running from oldest to newest. The first mention fixes first, and each
// later one overwrites last and change: added at T1, removed at T2 and added again at T3 gives
// first T1, last T3 and the change "added".
std::map<int, Seen> SeenInJournal(const SwitchJournal& journal) {
  std::map<int, Seen> seen;
  const auto mark = [&](int id, std::int64_t at, std::string change, bool appears,
                        bool before = false) {
    // try_emplace leaves an existing entry alone, and fresh is true only for the mention that
    // creates it, which is what keeps first from moving later on.
    auto [it, fresh] = seen.try_emplace(id);
    if (fresh && appears) {
      it->second.first = at;
      it->second.before = before;
    }
    it->second.last = at;
    it->second.change = std::move(change);
  };
  for (const auto& entry : journal.entries) {
    // An entry without since has no earlier record to differ from, so its VLANs are not called
    // added. They are named as the start of the kept journal if it is folded, else as part of the
    // first record.
    for (const auto& vlan : entry.added) {
      mark(vlan.id, entry.started,
           entry.since    ? "added"
           : entry.folded ? "kept since"
                          : "in the first record",
           true, entry.folded);
    }
    for (const auto& vlan : entry.removed) mark(vlan.id, entry.started, "removed", false);
    // The old name is escaped here because change is kept as HTML and AppendListing joins it in
    // without escaping it again.
    for (const auto& rename : entry.renamed) {
      mark(rename.id, entry.started, "renamed from " + HtmlText(rename.from), true);
    }
  }
  return seen;
}

// Prints a row for each VLAN of the last good record, in the record's order, and looks its history
// up by number. VLANs that are only in the journal do not appear.
void AppendListing(std::string* out, const SwitchPageInput& input) {
  *out += "<section id=\"listing\"><h2>Its VLANs</h2>\n";
  if (!input.vlans) {
    *out += "<p>No good record to list.</p></section>\n";
    return;
  }
  // Without a journal the map is empty, so the listing is still printed, with dashes in its two
  // history columns.
  const std::map<int, Seen> seen = input.journal ? SeenInJournal(*input.journal)
                                                 : std::map<int, Seen>();
  *out +=
      "<p>As its last good record lists them; first seen and last change as its journal "
      "has them.</p>\n<table class=\"filter\" id=\"listing-table\"><thead><tr>"
      "<th scope=\"col\">VLAN</th><th scope=\"col\">NAME</th>"
      "<th scope=\"col\">FIRST SEEN</th><th scope=\"col\">LAST CHANGE</th></tr></thead>\n"
      "<tbody>\n";
  for (const auto& vlan : input.vlans->vlans) {
    // A VLAN the last run did not see (its listing cut short) is carried as
    // last seen, and says so, as --vlan says it.
    const std::string not_seen =
        vlan.last_seen == 0 ? std::string()
                            : "; not seen by the last run (its listing was cut short), last seen " +
                                  TimestampText(vlan.last_seen);
    *out += "<tr><td class=\"num\">" + std::to_string(vlan.id) + "</td><td" +
            (vlan.last_seen == 0 ? "" : " class=\"not-seen\"") + ">" + HtmlText(vlan.bytes) +
            "</td>";
    const auto at = seen.find(vlan.id);
    const std::optional<std::int64_t> first = at == seen.end() ? std::nullopt : at->second.first;
    // The note about a VLAN not seen by the last run goes into the last cell here too, so it is
    // not lost when there is no history.
    if (!first) {
      *out += "<td>-</td><td>-" + not_seen + "</td></tr>\n";
      continue;
    }
    *out += "<td>" + std::string(at->second.before ? "before " : "") + TimestampText(*first) +
            "</td><td>" + at->second.change + " " + TimestampText(at->second.last) + not_seen +
            "</td></tr>\n";
  }
  *out += "</tbody></table></section>\n";
}

// ", cut at listing line ..." of a first record cut short; nothing else.
std::string CutSaid(const std::optional<ListingCut>& cut) {
  return cut ? ", " + HtmlText(CutText(*cut)) : std::string();
}

// Writes at most kPageChangesMax rows, newest entry first, and counts the rest.
void AppendChanges(std::string* out, const SwitchPageInput& input) {
  *out += "<section id=\"changes\"><h2>Its changes, newest first</h2>\n";
  // Does not return: a journal can be reported as not read and still have lines to show below.
  if (!input.journal_problem.empty()) {
    *out += "<p class=\"problem\">Not read: " + HtmlText(input.journal_problem) + "</p>\n";
  }
  if (!input.journal || input.journal->entries.empty()) {
    *out += "<p>No journal lines kept.</p></section>\n";
    return;
  }
  *out +=
      "<table class=\"filter\" id=\"changes-table\"><thead><tr><th scope=\"col\">TIME</th>"
      "<th scope=\"col\">CHANGE</th></tr></thead>\n<tbody>\n";
  std::size_t rows = 0;
  std::size_t left_out = 0;
  // The limit counts rows, not journal entries, so an entry that added five VLANs uses up five and
  // can be split by the limit. Rows past it are only counted, which is why the loop below runs to
  // the end.
  const auto row = [&](std::int64_t at, const std::string& change) {
    if (rows == kPageChangesMax) {
      ++left_out;
      return;
    }
    ++rows;
    *out += "<tr><td>" + TimestampText(at) + "</td><td>" + change + "</td></tr>\n";
  };
  // Takes the list by value, because the journal is const and its own order has to stay as it is.
  const auto by_id = [](auto list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return list;
  };
  const auto& entries = input.journal->entries;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    // Such an entry gets one row with a count instead of one row for each VLAN, so a first record
    // of 40 VLANs uses one row of the limit, not 40.
    if (!entry->since) {
      // A folded line is where the kept history starts; a first record cut
      // short holds only what it saw.
      row(entry->started, (entry->folded ? "* kept since " + TimestampText(entry->started) + ": "
                                         : std::string("* first record: ")) +
                              std::to_string(entry->added.size()) +
                              (entry->added.size() == 1 ? " VLAN" : " VLANs") +
                              (!entry->folded ? CutSaid(entry->cut) : ""));
      continue;
    }
    for (const auto& vlan : by_id(entry->added)) {
      row(entry->started, "+ " + std::to_string(vlan.id) + " " + HtmlText(vlan.name));
    }
    for (const auto& vlan : by_id(entry->removed)) {
      row(entry->started, "- " + std::to_string(vlan.id) + " " + HtmlText(vlan.name));
    }
    // The arrow is written as an entity because row does not escape what it is given.
    for (const auto& rename : by_id(entry->renamed)) {
      row(entry->started, "~ " + std::to_string(rename.id) + " " + HtmlText(rename.from) +
                              " -&gt; " + HtmlText(rename.to));
    }
  }
  *out += "</tbody></table>\n";
  if (left_out > 0) {
    *out += "<p>And " + std::to_string(left_out) +
            " older changes, which --history --switch lists.</p>\n";
  }
  *out += "</section>\n";
}

// Its VLANs whose number carries another name elsewhere in the fleet.
void AppendOtherNames(std::string* out, const SwitchPageInput& input) {
  *out += "<section id=\"differs\"><h2>Its VLANs the fleet names otherwise</h2>\n";
  // Collected before any table markup is written, so that the sentence for no differences can take
  // the table's place.
  std::string rows;
  if (input.vlans) {
    for (const auto& vlan : input.vlans->vlans) {
      // The binary search needs input.names in ascending order of id; in another order it would
      // miss numbers without a sign of it.
      const auto entry =
          std::lower_bound(input.names.begin(), input.names.end(), vlan.id,
                           [](const VlanNames& names, int id) { return names.id < id; });
      // lower_bound stops at the first number not below the one sought: with 10, 20 and 30 in
      // names, 25 lands on 30, so the id must be compared. A number with a single name has nothing
      // to differ from.
      if (entry == input.names.end() || entry->id != vlan.id || entry->names.size() < 2) continue;
      std::string others;
      for (const auto& use : entry->names) {
        // Names are compared as raw bytes, so two that differ only in case count as different.
        if (use.bytes == vlan.bytes) continue;
        others += "<li>" + HtmlText(use.bytes) + " (" + std::to_string(use.switches.size()) +
                  (use.switches.size() == 1 ? " switch" : " switches") + ")</li>";
      }
      if (others.empty()) continue;
      rows += "<tr><td class=\"num\">" + std::to_string(vlan.id) + "</td><td>" +
              HtmlText(vlan.bytes) + "</td><td><ul class=\"names\">" + others + "</ul></td></tr>\n";
    }
  }
  if (rows.empty()) {
    *out +=
        "<p>None: each of its VLAN numbers carries its name across the fleet.</p>"
        "</section>\n";
    return;
  }
  *out +=
      "<table class=\"filter\" id=\"differs-table\"><thead><tr><th scope=\"col\">VLAN</th>"
      "<th scope=\"col\">ITS NAME</th><th scope=\"col\">OTHER NAMES (SWITCHES)</th></tr>"
      "</thead>\n<tbody>\n" +
      rows + "</tbody></table></section>\n";
}

}  // namespace

// Expects input to be filled in beforehand and reads no files itself. The time printed and the
// days charted both come from fleet.now_s, so they agree.
std::string SwitchPage(const SwitchPageInput& input) {
  const std::string name = HtmlText(input.sw.name);
  std::string out = PageStart("VLAN inventory: " + name);
  out += "<nav><a href=\"index.html\">All switches</a></nav>\n<h1>Switch " + name +
         "</h1>\n<p class=\"made\">Made at " + TimestampText(input.fleet.now_s) +
         "; a switch is stale when its last good record is older than " +
         HtmlText(DurationWords(input.fleet.max_age_s)) + ".</p>\n";
  AppendState(&out, input);
  // All counting into days has to be done before ChartHtml draws them. Without a journal the chart
  // is still drawn, from the failure count alone.
  std::vector<ChartDay> days = ChartDays(input.fleet.now_s);
  if (input.journal) {
    for (const auto& entry : input.journal->entries) CountEntry(entry, &days);
  }
  // Failures are taken from the switch's status and not from the journal entries, so this runs
  // whether or not there is a journal.
  CountFailure(input.sw, &days);
  out += "<section id=\"chart\"><h2>Its changes of the last 30 days</h2>\n";
  out += ChartHtml(days, "switch-chart", input.sw.name + "'s");
  out += "</section>\n";
  AppendListing(&out, input);
  AppendChanges(&out, input);
  AppendOtherNames(&out, input);
  out += PageEnd();
  return out;
}

}  // namespace vinv::status

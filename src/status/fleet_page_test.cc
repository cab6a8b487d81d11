/*
 * Checks the status pages against exact pieces of the HTML they should hold. The tests that need
 * switches fill a RecordsDir with the JSON records a run leaves, then take one of two ways to a
 * page: PageOf calls the readers and FleetPage directly, while RunStatus runs the command with its
 * arguments and gives back its exit status, output and errors. Section then cuts a page down to
 * one section, so that the same text elsewhere on it does not count as a match. HtmlText,
 * DurationWords and the chart's functions are also called on their own. Expected ages, windows and
 * days are worked out by hand from kNow, 16:00 UTC on the fleet's last day, so moving it or a
 * record's start means working them out again.
 */
#include "status/fleet_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "status/change_chart.h"
#include "status/page_folder.h"
#include "status/test_records.h"
#include "status/vlan_names.h"

namespace vinv::status {
namespace {

using testing::InventoryJson;
using testing::kNow;
using testing::LastRunJson;
using testing::RecordsDir;
using testing::RunStatus;
using testing::TypicalVlans;

// What a name becomes: markup characters as references, what would not
// show as a marked escape, every other UTF-8 character as it is.
TEST(FleetPageTest, HtmlText) {
  // Each escaped byte gets a span of its own, closed before the next one opens, so two bad bytes
  // in a row give two spans and not one around both.
  const std::string esc = "<span class=\"esc\">";
  // A sequence that is not valid UTF-8 is marked byte by byte: the three bytes of an encoded
  // surrogate give three escapes. A C1 control is valid UTF-8 but shows nothing, so both its bytes
  // are marked, while the override is named by its code point, once. Two literals need their odd
  // form: the string with a NUL is built with its length, as a plain literal would end at the NUL,
  // and the override's is split in two, as the letters after \xae are hex digits and would join
  // the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"SERVERS", "SERVERS"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"R&D \"lab\" 'x'", "R&amp;D &quot;lab&quot; &#39;x&#39;"},
      {"&lt;", "&amp;lt;"},
      {"a\nb", "a" + esc + "\\x0a</span>b"},
      {"\x1b]0;pwned\x07", esc + "\\x1b</span>]0;pwned" + esc + "\\x07</span>"},
      {std::string("n\0x", 3), "n" + esc + "\\x00</span>x"},
      {"del\x7f", "del" + esc + "\\x7f</span>"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x9f", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x9f"},
      {"bad\xe9", "bad" + esc + "\\xe9</span>"},
      {"\xc0\xaf", esc + "\\xc0</span>" + esc + "\\xaf</span>"},  // overlong '/'
      {"\xed\xa0\x80", esc + "\\xed</span>" + esc + "\\xa0</span>" + esc + "\\x80</span>"},
      {"\xe2\x82", esc + "\\xe2</span>" + esc + "\\x82</span>"},  // cut off
      {"\xc2\x85", esc + "\\xc2</span>" + esc + "\\x85</span>"},  // C1 next line
      {"abc\xe2\x80\xae"
       "cba",
       "abc" + esc + "\\u202e</span>cba"},  // right-to-left override
      {"", ""}};
  for (const auto& [bytes, html] : cases) EXPECT_EQ(HtmlText(bytes), html) << bytes;
}

// A switch whose last run was whole, as a saving run leaves it.
void WriteWhole(const RecordsDir& dir, const std::string& address,
                const std::vector<testing::Vlan>& vlans,
                const std::string& started = "2026-12-20T15:00:00Z") {
  // The last run and the inventory carry the same start time, which makes the inventory the record
  // of that very run. No history.jsonl is written, so a test about changes has to add the journal
  // itself.
  dir.Write(address + "/last-run.json", LastRunJson(address, started));
  dir.Write(address + "/inventory.json", InventoryJson(address, started, vlans));
}

// Reads in binary so that the comparison with the command's output is byte for byte. A file that
// cannot be opened reads as an empty string, which then fails the comparison with a real page.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Goes from the records to the page as a whole run would, but in the test's own process. The
// journal reader and History get the same lower bound, now less seven days, so that both cut the
// week at the same second. The chart's days are made with nothing counted into them, so the chart
// on this page is all zeros.
std::string PageOf(const FleetStatus& fleet, const std::string& dir) {
  std::vector<std::string> problems;
  const auto vlans = ReadLastGoodVlans(dir, &problems);
  const auto names = FleetVlanNames(vlans);
  JournalFilter since;
  since.from = fleet.now_s - kPageChangesS;
  const FleetJournals journals = ReadFleetJournals(dir, "", since);
  const std::vector<ChartDay> chart = ChartDays(fleet.now_s);
  // PageInput holds mostly references, so what it points at has to outlive the call; the named
  // locals do, and the list from History lives until the full expression ends. The last value,
  // false, leaves the switches' names as plain text, which the row checks below rely on.
  return FleetPage(
      {fleet, History(journals, since.from), journals, vlans, names, dir, chart, false});
}

// The part of page between its element with id and the section's end.
std::string Section(const std::string& page, const std::string& id) {
  // The search is for the whole opening tag, so a link to the section or an id on another element
  // does not match. An id that is not there gives an empty string: a check that a text is present
  // then fails, but a check that a text is absent passes, so an absence check needs a presence
  // check on the same section beside it.
  const std::size_t from = page.find("<section id=\"" + id + "\">");
  if (from == std::string::npos) return {};
  // The closing tag itself is left out. Without one, the length becomes a huge number, which
  // substr cuts to what remains, so the rest of the page comes back.
  return page.substr(from, page.find("</section>", from) - from);
}

// Three switches as the table has them: each row's state as a word and a
// class, in the table's order, the summary as the table's last line.
TEST(FleetPageTest, RowsAndSummaryAsTheTable) {
  // The limit is two days. The first switch's record is one hour old and so ok; the third's is ten
  // days old and so stale, though its last run was whole.
  RecordsDir dir;
  WriteWhole(dir, "10.0.0.5", TypicalVlans());
  // This switch gets a last run but no inventory. Having no good record at all counts as stale
  // too, hence the state "failed, stale", while the row's class carries the graver word alone.
  dir.Write("10.0.0.6/last-run.json",
            LastRunJson("10.0.0.6", "2026-12-20T15:01:00Z", "connect failed",
                        "10.0.0.6:23: <Connection> refused & gone"));
  WriteWhole(dir, "10.0.0.7", TypicalVlans(), "2026-12-10T15:00:00Z");
  const FleetStatus fleet = ReadFleet(dir.path(), kNow, 2 * 86400);
  const std::string page = PageOf(fleet, dir.path());
  // With a start position of 0, rfind can match at the very beginning or not at all, so this asks
  // whether the page starts with the doctype.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0U);
  std::string summary = FleetText(fleet);
  // The text ends in a newline. It has to go first, or the search for the last newline would find
  // that one and leave an empty summary, which would match an empty paragraph.
  summary.pop_back();
  summary = summary.substr(summary.rfind('\n') + 1);
  EXPECT_NE(page.find("<p class=\"summary\">" + summary + "</p>"), std::string::npos) << page;
  // The ids count the rows from 0 in the table's order, and the list of switches that need a look
  // links to them. A change of the order therefore changes the ids as well as the positions
  // compared below.
  const std::size_t five = page.find("<tr class=\"ok\" id=\"s0\"><td>10.0.0.5</td>");
  const std::size_t six = page.find("<tr class=\"failed\" id=\"s1\"><td>10.0.0.6</td>");
  const std::size_t seven = page.find("<tr class=\"stale\" id=\"s2\"><td>10.0.0.7</td>");
  ASSERT_NE(five, std::string::npos) << page;
  ASSERT_NE(six, std::string::npos) << page;
  ASSERT_NE(seven, std::string::npos) << page;
  EXPECT_LT(five, six);
  EXPECT_LT(six, seven);
  EXPECT_NE(page.find("<td class=\"state\">failed, stale</td>"
                      "<td>10.0.0.6:23: &lt;Connection&gt; refused &amp; gone</td>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<td class=\"state\">stale</td>"), std::string::npos);
  // The ok switch, row s0, is left out of this list; the failed and the stale one are in it, in
  // the table's order.
  EXPECT_NE(page.find("Needs a look: <a href=\"#s1\">10.0.0.6</a> <a href=\"#s2\">10.0.0.7</a>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("Made at 2026-12-20T16:00:00Z"), std::string::npos);
  // Nothing the page fetches: no source, link or import of any address.
  for (const char* fetch : {"src=", "href=\"http", "url(", "@import", "<link"}) {
    // The whole page is searched, style and script included, since a style sheet could fetch
    // through url( or @import just as an element could through src=.
    EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
  }
}

// The conflicts and the matrix: a column per switch, the name each has, the
// cells of a name other than the most-used one marked, an empty cell where
// the switch lacks the number; names escaped there too.
TEST(FleetPageTest, ConflictsAndMatrix) {
  RecordsDir dir;
  // VLAN 10 is the one conflict: SERVERS on two switches, SERVER_ROOM on the third. VLAN 1 has the
  // same name everywhere, and 20 and 30 are each on a single switch, so none of those can
  // disagree. The names of 20 and 30 hold markup characters to test the matrix's escaping.
  const std::pair<std::string, std::vector<testing::Vlan>> fleet_vlans[] = {
      {"10.0.0.5", {{1, "HEARTH_GROVE", ""}, {10, "SERVERS", ""}, {20, "<b>x</b>", ""}}},
      {"10.0.0.6", {{1, "HEARTH_GROVE", ""}, {10, "SERVERS", ""}}},
      {"10.0.0.7", {{1, "HEARTH_GROVE", ""}, {10, "SERVER_ROOM", ""}, {30, "A&B", ""}}}};
  for (const auto& [address, vlans] : fleet_vlans) {
    WriteWhole(dir, address, vlans);
  }
  const std::string page = PageOf(ReadFleet(dir.path(), kNow, 2 * 86400), dir.path());
  const std::string conflicts = Section(page, "conflicts");
  // The name with more switches comes first, each with its count and then the switches that use
  // it.
  EXPECT_NE(conflicts.find("<tr><th scope=\"row\" class=\"num\">10</th><td><ul class=\"names\">"
                           "<li>SERVERS (2: 10.0.0.5 10.0.0.6)</li>"
                           "<li>SERVER_ROOM (1: 10.0.0.7)</li></ul></td></tr>"),
            std::string::npos)
      << conflicts;
  // The closing tag right after the digit keeps this from matching the row of VLAN 10, whose cell
  // ends in 10.
  EXPECT_EQ(conflicts.find(">1</th>"), std::string::npos) << conflicts;
  const std::string matrix = Section(page, "matrix");
  EXPECT_NE(matrix.find("<th scope=\"col\">10.0.0.5</th><th scope=\"col\">10.0.0.6</th>"
                        "<th scope=\"col\">10.0.0.7</th>"),
            std::string::npos)
      << matrix;
  // The mark goes to the name in the minority: for VLAN 10 two of three switches say SERVERS, so
  // the third cell differs. A cell left empty because the switch lacks the number is not marked.
  // The empty cells also keep the names under their own switch, as in the row of VLAN 30, whose
  // name belongs in the third column.
  const char* rows[] = {
      "<th scope=\"row\" class=\"num\">1</th><td>HEARTH_GROVE</td><td>HEARTH_GROVE</td>"
      "<td>HEARTH_GROVE</td></tr>",
      "<th scope=\"row\" class=\"num\">10</th><td>SERVERS</td><td>SERVERS</td>"
      "<td class=\"differs\">SERVER_ROOM</td></tr>",
      "<th scope=\"row\" class=\"num\">20</th><td>&lt;b&gt;x&lt;/b&gt;</td><td></td><td></td></tr>",
      "<th scope=\"row\" class=\"num\">30</th><td></td><td></td><td>A&amp;B</td></tr>"};
  for (const char* row : rows) EXPECT_NE(matrix.find(row), std::string::npos) << row << matrix;
}

// The journal's lines of the last 7 days, newest first, one change a row;
// older lines and the lines of a record that never took its place left out.
TEST(FleetPageTest, ChangesOfTheLastWeek) {
  RecordsDir dir;
  WriteWhole(dir, "10.0.0.5", TypicalVlans());
  // Four lines, two of which must not show. The first is nineteen days old, outside the week. The
  // last starts at 15:30, after the 15:00 of the inventory in place, so its record never became
  // the switch's record. The second line gives VLAN 200 before VLAN 20, so the order of the rows
  // cannot come from the journal's own order.
  dir.Write("10.0.0.5/history.jsonl",
            "{\"started\":\"2026-12-01T10:00:00Z\",\"since\":null,\"added\":[{\"id\":1,"
            "\"name\":\"HEARTH_GROVE\"},{\"id\":10,\"name\":\"Servers\"},{\"id\":90,"
            "\"name\":\"DMZ\"}],\"removed\":[],\"renamed\":[]}\n"
            "{\"started\":\"2026-12-19T10:00:00Z\",\"since\":\"2026-12-01T10:00:00Z\","
            "\"added\":[{\"id\":200,\"name\":\"LAB_TEST\"},{\"id\":20,\"name\":\"DESKS\"}],"
            "\"removed\":[{\"id\":90,\"name\":\"DMZ\"}],\"renamed\":[]}\n"
            "{\"started\":\"2026-12-20T15:00:00Z\",\"since\":\"2026-12-19T10:00:00Z\","
            "\"added\":[],\"removed\":[],\"renamed\":[{\"id\":10,\"from\":\"Servers\","
            "\"to\":\"<SERVERS>\"}]}\n"
            "{\"started\":\"2026-12-20T15:30:00Z\",\"since\":\"2026-12-20T15:00:00Z\","
            "\"added\":[{\"id\":300,\"name\":\"NEVER_PLACED\"}],\"removed\":[],\"renamed\":[]}\n");
  const std::string changes =
      Section(PageOf(ReadFleet(dir.path(), kNow, 2 * 86400), dir.path()), "changes");
  // Running from the opening to the closing tbody tag, this text fixes the complete set of rows,
  // so one row too many fails as well. Newest first holds between journal lines; within one line
  // the additions come first, by number, and then the removals, so 20 stands before 200 and 90
  // comes last.
  const std::string rows =
      "<tbody>\n"
      "<tr><td>2026-12-20T15:00:00Z</td><td>10.0.0.5</td><td>~ 10 Servers -&gt; &lt;SERVERS&gt;"
      "</td></tr>\n"
      "<tr><td>2026-12-19T10:00:00Z</td><td>10.0.0.5</td><td>+ 20 DESKS</td></tr>\n"
      "<tr><td>2026-12-19T10:00:00Z</td><td>10.0.0.5</td><td>+ 200 LAB_TEST</td></tr>\n"
      "<tr><td>2026-12-19T10:00:00Z</td><td>10.0.0.5</td><td>- 90 DMZ</td></tr>\n"
      "</tbody>";
  EXPECT_NE(changes.find(rows), std::string::npos) << changes;
  EXPECT_EQ(changes.find("NEVER_PLACED"), std::string::npos) << changes;
  // The line with no "since" is the first record, and it falls before the week, so its summary
  // must not appear either.
  EXPECT_EQ(changes.find("first record"), std::string::npos) << changes;
}

// Past kMatrixColumnsMax switches, one row per number with its counts.
TEST(FleetPageTest, WideFleetGetsCountsPerNumber) {
  RecordsDir dir;
  // One switch more than the limit is the smallest fleet that gets the narrow form, as exactly 100
  // would still have a column each. Of the numbers 1 to 101, ten are multiples of 10, so ten
  // switches say Servers and 91 say SERVERS. The two differ in case alone and still count as two
  // names.
  for (std::size_t i = 1; i <= kMatrixColumnsMax + 1; ++i) {
    const std::string address = "10.0.1." + std::to_string(i);
    const std::string name = i % 10 == 0 ? "Servers" : "SERVERS";
    WriteWhole(dir, address, {{1, "HEARTH_GROVE", ""}, {10, name, ""}});
  }
  const std::string matrix =
      Section(PageOf(ReadFleet(dir.path(), kNow, 2 * 86400), dir.path()), "matrix");
  EXPECT_NE(matrix.find("<tr><th scope=\"row\" class=\"num\">1</th><td class=\"num\">101</td>"
                        "<td>HEARTH_GROVE (101)</td></tr>"),
            std::string::npos)
      << matrix;
  EXPECT_NE(matrix.find("<tr><th scope=\"row\" class=\"num\">10</th><td class=\"num\">101</td>"
                        "<td>SERVERS (91), Servers (10)</td></tr>"),
            std::string::npos)
      << matrix;
  // The switches' addresses share this beginning, so a single column heading left in the matrix
  // would be found.
  EXPECT_EQ(matrix.find("10.0.1."), std::string::npos) << "no column per switch";
}

// --html to standard output and --output in place of a file: the same page,
// the file 0644 whatever the umask, nothing else left in its folder.
TEST(FleetPageTest, OutputReplacesTheFileAlone) {
  RecordsDir dir;
  RecordsDir out;
  WriteWhole(dir, "10.0.0.5", TypicalVlans());
  const auto shown = RunStatus({"--html", dir.path()});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  const std::string file = out.path() + "/index.html";
  // A file already stands at the target, so the run has to replace it and not just create it.
  out.Write("index.html", "the old page");
  // Under this mask a file created with mode 0644 would come out as 0600, so the 0644 checked
  // below has to be set regardless of the mask. The mask belongs to the whole process, so it is
  // put back straight after the run, before a check can leave the test.
  const mode_t umask_was = ::umask(077);
  const auto written = RunStatus({"--html", "--output", file, dir.path()});
  ::umask(umask_was);
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err, "");
  EXPECT_EQ(ReadFile(file), shown.out);
  struct stat st = {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644U);
  std::vector<std::string> names;
  // A temporary file left behind by the writing would show up here as a second name.
  for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"index.html"});

  // A failed switch leaves the page's exit status alone; a page that cannot
  // be written does not.
  dir.Write("10.0.0.6/last-run.json",
            LastRunJson("10.0.0.6", "2026-12-20T15:01:00Z", "connect failed", "refused"));
  // The exit status here tells whether the page was written, and says nothing of the switches
  // shown on it: one of them has just failed, and the status is still 0.
  EXPECT_EQ(RunStatus({"--html", "--output", file, dir.path()}).status, 0);
  // The first path lies in a folder that does not exist, and the message names the folder and not
  // the file. The second ends in a slash, so it has no file name to write to.
  const std::pair<std::string, std::string> unwritable[] = {
      {out.path() + "/none/index.html", "vlan-inventory-status: cannot write the page: " +
                                            out.path() + "/none: No such file or directory\n"},
      {out.path() + "/",
       "vlan-inventory-status: cannot write the page: " + out.path() + "/: not a file name\n"}};
  for (const auto& [path, why] : unwritable) {
    const auto failed = RunStatus({"--html", "--output", path, dir.path()});
    EXPECT_EQ(failed.status, 1) << path;
    EXPECT_EQ(failed.err, why);
  }
}

// Durations as a person reads them, on every page: two units at most, the
// larger first, singular and plural.
TEST(FleetPageTest, DurationsInWords) {
  // The second unit is the one just below the first, and it is dropped when it is zero: 2 days and
  // 59 minutes have no full hour, so they read "2 days" and the minutes are not brought up in its
  // place. Below an hour there is one unit, so 45 minutes and 30 seconds read "45 minutes".
  // Nothing is rounded up, and zero still gets a unit.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0 seconds"},
      {1, "1 second"},
      {59, "59 seconds"},
      {60, "1 minute"},
      {45 * 60 + 30, "45 minutes"},
      {3600, "1 hour"},
      {5 * 3600 + 7 * 60, "5 hours and 7 minutes"},
      {2 * 86400, "2 days"},
      {2 * 86400 + 59 * 60, "2 days"},
      {86400 + 12 * 3600, "1 day and 12 hours"},
      {86400 + 3600, "1 day and 1 hour"},
      {-300, "-5 minutes"}};
  for (const auto& [seconds, words] : cases) EXPECT_EQ(DurationWords(seconds), words) << seconds;
  // The page's own sentence and the table's age, in those words.
  RecordsDir dir;
  // The record is 29 hours old at kNow, which reads "1 day and 5 hours". The limit of 36 hours
  // reads "1 day and 12 hours", so the two sentences cannot be mistaken for each other.
  WriteWhole(dir, "10.0.0.5", TypicalVlans(), "2026-12-19T11:00:00Z");
  const auto page = RunStatus({"--html", "--max-age", "36h", dir.path()});
  EXPECT_NE(page.out.find("a switch is stale when its last good record is older than 1 day and "
                          "12 hours."),
            std::string::npos)
      << page.out;
  EXPECT_NE(page.out.find("<td class=\"num\">1 day and 5 hours</td>"), std::string::npos)
      << page.out;
  EXPECT_EQ(page.out.find("1d5h"), std::string::npos);
  // A switch's own page says its record's age as a sentence: "ago", and a
  // record from the future (a clock set wrong) as such, never "-5 minutes
  // ago".
  WriteWhole(dir, "10.0.0.6", TypicalVlans(), "2026-12-20T16:05:00Z");
  RecordsDir out;
  // The second switch's record starts five minutes after kNow, so its age is -300 seconds. The
  // page has to handle the sign itself here, since DurationWords would put a minus before the
  // words.
  const auto pages = RunStatus({"--html", "--output-dir", out.path(), dir.path()});
  ASSERT_EQ(pages.status, 0) << pages.err;
  const std::pair<std::string, std::string> ages[] = {
      {"10.0.0.5.html", "2026-12-19T11:00:00Z, 1 day and 5 hours ago"},
      {"10.0.0.6.html", "2026-12-20T16:05:00Z, 5 minutes in the future (a clock set wrong)"}};
  for (const auto& [name, words] : ages) {
    const std::string state = Section(out.Read(name), "state");
    EXPECT_NE(state.find("<th scope=\"row\">Last good record</th><td>" + words + "</td>"),
              std::string::npos)
        << name << "\n"
        << state;
  }
}

// Makes a journal line with the given numbers of changes. The names are fillers and the ids just
// count from 1, because the chart goes by how many changes there are and not by which. The time
// must be a valid timestamp, as the parsed value is used without a check.
JournalEntry Line(const std::string& started, bool first, std::size_t added, std::size_t removed,
                  std::size_t renamed) {
  JournalEntry entry;
  entry.started = *ParseTimestamp(started);
  // A line without "since" is what marks a first record. The hour itself does not matter; having a
  // value does.
  if (!first) entry.since = entry.started - 3600;
  for (std::size_t i = 0; i < added; ++i) entry.added.push_back({static_cast<int>(i) + 1, "A"});
  for (std::size_t i = 0; i < removed; ++i) entry.removed.push_back({static_cast<int>(i) + 1, "R"});
  for (std::size_t i = 0; i < renamed; ++i) {
    entry.renamed.push_back({static_cast<int>(i) + 1, "F", "T"});
  }
  return entry;
}

// Each journal line on its UTC day of the last 30 (now's the last), a first
// record and a line outside them not at all; a failed last run on its day.
TEST(FleetPageTest, ChartCountsEachDay) {
  struct Case {
    JournalEntry line;
    std::string day;  // empty: on no day
  };
  // Thirty days ending on 20 December start on 21 November, ten days of one month and twenty of
  // the other. The cases stand on both edges: midnight of the first day counts and the second
  // before it does not, and midnight after the last day is out. The two lines on the last day must
  // add up: 2 and 1 added make 3, 1 and 0 removed make 1, 0 and 3 renamed make 3.
  const Case cases[] = {
      {Line("2026-12-20T15:00:00Z", false, 2, 1, 0), "2026-12-20"},
      {Line("2026-12-20T00:00:00Z", false, 1, 0, 3), "2026-12-20"},
      {Line("2026-12-20T09:00:00Z", true, 50, 0, 0), ""},  // a first record
      {Line("2026-12-19T23:59:59Z", false, 0, 4, 0), "2026-12-19"},
      {Line("2026-11-21T00:00:00Z", false, 1, 0, 0), "2026-11-21"},
      {Line("2026-11-20T23:59:59Z", false, 7, 0, 0), ""},
      {Line("2026-12-21T00:00:00Z", false, 9, 0, 0), ""},  // a clock ahead
  };
  std::vector<ChartDay> days = ChartDays(kNow);
  ASSERT_EQ(days.size(), 30U);
  EXPECT_EQ(TimestampText(days.front().day_s), "2026-11-21T00:00:00Z");
  EXPECT_EQ(TimestampText(days.back().day_s), "2026-12-20T00:00:00Z");
  std::map<std::string, std::array<std::size_t, 3>> want;
  for (const auto& c : cases) {
    // This comes before the skip on purpose of the check: a line expected on no day is still
    // offered to the chart, and if it were counted, that day's numbers would no longer match.
    CountEntry(c.line, &days);
    if (c.day.empty()) continue;
    auto& counts = want[c.day];
    counts[0] += c.line.added.size();
    counts[1] += c.line.removed.size();
    counts[2] += c.line.renamed.size();
  }
  // One failed run is copied into two others that must not count: one moved back 40 days, past the
  // chart's first day, and one marked ok that still has its failure's kind and message, which
  // shows that the ok flag decides.
  SwitchStatus failed_today;
  failed_today.last_run = LastRunRecord{};
  failed_today.last_run->started_s = *ParseTimestamp("2026-12-20T15:01:00Z");
  failed_today.last_run->kind = "connect failed";
  failed_today.last_run->message = "refused";
  SwitchStatus failed_long_ago = failed_today;
  failed_long_ago.last_run->started_s -= 40 * 86400;
  SwitchStatus whole = failed_today;
  whole.last_run->ok = true;
  for (const auto* sw : {&failed_today, &failed_long_ago, &whole}) CountFailure(*sw, &days);
  // All 30 days are compared, those with no changes against zeros, so a count put on a wrong day
  // fails twice: where it is missing and where it landed.
  for (const auto& day : days) {
    const std::string text = TimestampText(day.day_s).substr(0, 10);
    const auto counts = want.count(text) ? want[text] : std::array<std::size_t, 3>{};
    EXPECT_EQ(day.added, counts[0]) << text;
    EXPECT_EQ(day.removed, counts[1]) << text;
    EXPECT_EQ(day.renamed, counts[2]) << text;
    EXPECT_EQ(day.failed, text == "2026-12-20" ? 1U : 0U) << text;
  }
  // The drawing holds the same numbers as its table, a bar's title each;
  // its scale reaches the largest count in steps of 1, 2 or 5 times ten's
  // powers.
  const std::string html = ChartHtml(days, "c", "The <fleet>'s");
  EXPECT_NE(html.find("<tr><th scope=\"row\">2026-12-20</th><td class=\"num\">3</td>"
                      "<td class=\"num\">1</td><td class=\"num\">3</td><td class=\"num\">1</td>"
                      "</tr>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<title>2026-12-20: 3 VLANs added</title>"), std::string::npos);
  EXPECT_NE(html.find("<title>2026-12-19: 4 VLANs removed</title>"), std::string::npos);
  EXPECT_NE(html.find("<title>2026-12-20: 1 switch failed</title>"), std::string::npos);
  EXPECT_NE(html.find("The &lt;fleet&gt;&#39;s changes"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // Each case gives the largest count and the labels of its axis: zero, the step and the top. 7
  // takes steps of 2 and so ends at 8, and 230 takes steps of 100 and ends at 300, the first
  // multiple that covers it. A chart with no changes still gets an axis from 0 to 1.
  const std::pair<std::size_t, std::vector<std::string>> scales[] = {
      {0, {">0<", ">1<"}},
      {4, {">0<", ">1<", ">4<"}},
      {7, {">0<", ">2<", ">8<"}},
      {230, {">0<", ">100<", ">300<"}}};
  for (const auto& [largest, labels] : scales) {
    std::vector<ChartDay> one = ChartDays(kNow);
    one.back().added = largest;
    const std::string drawn = ChartHtml(one, "c", "x");
    for (const auto& label : labels) {
      // The fill attribute before the number and the closing text tag after it tie the match to a
      // label in the drawing; the table beside it holds numbers too, but in cells.
      EXPECT_NE(drawn.find("fill=\"#333\"" + label + "/text>"), std::string::npos)
          << largest << " " << label;
    }
  }
}

// --output-dir: index.html with each switch name a link, a page per
// switch, 0644; a page of a switch gone removed when it is a file of ours,
// everything else in the folder left as it was.
TEST(FleetPageTest, PageFolder) {
  RecordsDir dir;
  RecordsDir out;
  // VLAN 20's name is an element with a source, so a page that forgot to escape it in one place
  // would hold an img tag.
  WriteWhole(dir, "10.0.0.5",
             {{1, "HEARTH_GROVE", ""}, {10, "SERVERS", ""}, {20, "<img src=x>", ""}});
  // The journal leads to the listing above: four VLANs in the first record, then 90 removed and 20
  // renamed leaves 1, 10 and 20. This switch's listing, its changes and the 19th on its chart are
  // all checked against these two lines.
  dir.Write("10.0.0.5/history.jsonl",
            "{\"started\":\"2026-12-01T10:00:00Z\",\"since\":null,\"added\":[{\"id\":1,"
            "\"name\":\"HEARTH_GROVE\"},{\"id\":10,\"name\":\"SERVERS\"},{\"id\":20,"
            "\"name\":\"DESKS\"},{\"id\":90,\"name\":\"DMZ\"}],\"removed\":[],\"renamed\":[]}\n"
            "{\"started\":\"2026-12-19T10:00:00Z\",\"since\":\"2026-12-01T10:00:00Z\","
            "\"added\":[],\"removed\":[{\"id\":90,\"name\":\"DMZ\"}],\"renamed\":[{\"id\":20,"
            "\"from\":\"DESKS\",\"to\":\"<img src=x>\"}]}\n");
  // A second name for VLAN 10, which gives the first switch's page something to show under its
  // differences.
  WriteWhole(dir, "10.0.0.7", {{1, "HEARTH_GROVE", ""}, {10, "SERVER_ROOM", ""}});
  // A journal folded at its 16 MiB bound, and a last listing cut short
  // that carries two VLANs it did not see.
  dir.Write("10.0.0.3/inventory.json",
            "{\"schema\":1,\"switch\":\"10.0.0.3\",\"program\":\"vlan-inventory 1.0.0\","
            "\"started\":\"2026-12-20T10:00:00Z\",\"duration_ms\":412,\"complete\":false,"
            "\"cut\":{\"line\":11,\"vlan\":40,\"by\":\"#\"},\"vlans\":[{\"id\":1,\"name\":"
            "\"HEARTH_GROVE\"},{\"id\":40,\"name\":\"PRINTERS\",\"last_seen\":"
            "\"2026-12-19T10:00:00Z\"},{\"id\":50,\"name\":\"VOICE\",\"last_seen\":"
            "\"2026-12-19T10:00:00Z\"}],\"changes\":{\"since\":\"2026-12-19T10:00:00Z\","
            "\"added\":[],\"removed\":[],\"renamed\":[]}}\n");
  dir.Write("10.0.0.3/last-run.json", LastRunJson("10.0.0.3", "2026-12-20T10:00:00Z"));
  // The folded line has no "since", like a first record, but must not be taken for one: VLANs 1
  // and 40 were there before it, so their first sighting is "before" its time. VLAN 50 was added
  // later and has an exact time. The last line is the run cut short; it lists 40 and 50 as not
  // seen and not as removed, so they stay in the listing.
  dir.Write("10.0.0.3/history.jsonl",
            "{\"started\":\"2026-12-10T10:00:00Z\",\"since\":null,\"folded\":true,\"added\":"
            "[{\"id\":1,\"name\":\"HEARTH_GROVE\"},{\"id\":40,\"name\":\"PRINTERS\"}],"
            "\"removed\":[],\"renamed\":[]}\n"
            "{\"started\":\"2026-12-19T10:00:00Z\",\"since\":\"2026-12-10T10:00:00Z\","
            "\"added\":[{\"id\":50,\"name\":\"VOICE\"}],\"removed\":[],\"renamed\":[]}\n"
            "{\"started\":\"2026-12-20T10:00:00Z\",\"since\":\"2026-12-19T10:00:00Z\","
            "\"added\":[],\"removed\":[],\"renamed\":[],\"cut\":{\"line\":11,\"vlan\":40,"
            "\"by\":\"#\"},\"not_seen\":[{\"id\":40,\"last_seen\":\"2026-12-19T10:00:00Z\"},"
            "{\"id\":50,\"last_seen\":\"2026-12-19T10:00:00Z\"}]}\n");
  // A first record cut short at VLAN 10, which holds what it saw.
  const auto write_cut = [&](const std::string& address, const std::vector<testing::Vlan>& vlans,
                             const std::string& journal) {
    // The ordered form of the JSON type keeps the keys as they were written, where the default one
    // would sort them, so the record keeps its layout when the cut is added. The cut in the record
    // and the one in the journal line are written apart and have to agree.
    auto record =
        nlohmann::ordered_json::parse(InventoryJson(address, "2026-12-20T15:00:00Z", vlans, false));
    record["cut"] = {{"line", 11}, {"vlan", 10}, {"by", "#"}};
    for (auto& vlan : record["vlans"]) {
      if (vlan["id"] == 10) vlan["last_seen"] = "2026-12-01T10:00:00Z";
    }
    dir.Write(address + "/last-run.json", LastRunJson(address, "2026-12-20T15:00:00Z"));
    dir.Write(address + "/inventory.json", record.dump() + "\n");
    dir.Write(address + "/history.jsonl", journal);
  };
  write_cut("10.0.0.2", {{1, "HEARTH_GROVE", ""}},
            "{\"started\":\"2026-12-20T15:00:00Z\",\"since\":null,\"added\":[{\"id\":1,"
            "\"name\":\"HEARTH_GROVE\"}],\"removed\":[],\"renamed\":[],\"cut\":{\"line\":11,"
            "\"vlan\":10,\"by\":\"#\"}}\n");
  // This switch has no inventory, so its page has a state and a failure but no listing. The 3 is
  // the number of failed runs in a row, and the message holds angle brackets to be escaped.
  dir.Write("10.0.0.6/last-run.json",
            LastRunJson("10.0.0.6", "2026-12-20T15:01:00Z", "connect failed", "refused <now>", 3));
  // A folder among the records whose name is not an address: it gets a row in the index, but no
  // page and so no link.
  dir.Folder("notes");
  // Of what is put in the output folder, this file alone must go: its name is that of a switch's
  // page, it is a regular file, and no such switch is in the records. Each of the others that must
  // stay fails one of these: a leading zero in the address, another kind of name, a folder, or a
  // symbolic link.
  out.Write("10.0.0.9.html", "a switch gone");
  out.Write("10.0.0.5.html", "the old page");
  out.Write("010.0.0.7.html", "no address as switches are named");
  out.Write("readme.txt", "kept");
  out.Folder("10.0.0.4.html");
  out.Write("elsewhere", "kept too");
  // The link has a page's name and points at a file in the same folder. Both must be there
  // afterwards, with the file's contents unchanged.
  std::filesystem::create_symlink(out.path() + "/elsewhere", out.path() + "/10.0.0.8.html");
  const mode_t umask_was = ::umask(077);
  const auto written = RunStatus({"--html", "--output-dir", out.path(), dir.path()});
  ::umask(umask_was);
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out + written.err, "");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no set order, so the names are sorted before they are compared with
  // the sorted list.
  std::sort(names.begin(), names.end());
  // The complete list, so it also shows that no temporary file was left. Five of the names are
  // switches' pages, one for each switch with an address; the folder and the link with a page's
  // name are still there beside them.
  EXPECT_EQ(names, (std::vector<std::string>{"010.0.0.7.html", "10.0.0.2.html", "10.0.0.3.html",
                                             "10.0.0.4.html", "10.0.0.5.html", "10.0.0.6.html",
                                             "10.0.0.7.html", "10.0.0.8.html", "elsewhere",
                                             "index.html", "readme.txt"}));
  EXPECT_EQ(out.Read("elsewhere"), "kept too");
  for (const char* page : {"index.html", "10.0.0.5.html", "10.0.0.6.html"}) {
    struct stat st = {};
    ASSERT_EQ(::stat((out.path() + "/" + page).c_str(), &st), 0) << page;
    EXPECT_EQ(st.st_mode & 0777, 0644U) << page;
    // One of these pages had old text in it before the run, so the doctype at its start also shows
    // that it was replaced.
    EXPECT_EQ(out.Read(page).rfind("<!DOCTYPE html>\n", 0), 0U) << page;
    EXPECT_NE(out.Read(page).find("Content-Security-Policy\" content=\"default-src 'none'"),
              std::string::npos)
        << page;
  }
  const std::string index = out.Read("index.html");
  EXPECT_NE(index.find("<td><a href=\"10.0.0.5.html\">10.0.0.5</a></td>"), std::string::npos);
  EXPECT_NE(index.find("<td><a href=\"10.0.0.6.html\">10.0.0.6</a></td>"), std::string::npos);
  EXPECT_NE(index.find("<td>notes</td>"), std::string::npos) << "a folder that is no address";
  EXPECT_EQ(index.find("href=\"notes"), std::string::npos);
  // The switch's page: its listing as the record has it, each VLAN's first
  // sighting and last change from the journal, names escaped; its changes
  // newest first; the fleet's other name for its VLAN 10. A folded journal
  // line is where the kept journal starts, as --history and --vlan say; a
  // listing cut short says where, and marks the VLANs it carries unseen.
  const std::tuple<std::string, std::string, std::string> parts[] = {
      {"10.0.0.3.html", "state",
       "<tr><th scope=\"row\">Its listing</th><td>3 VLANs, cut short: cut at listing line 11, "
       "VLAN 40: a &#39;#&#39; in its row ends the switch&#39;s reply (2 VLANs not seen, kept as "
       "last seen)</td></tr>"},
      {"10.0.0.3.html", "listing",
       "<tr><td class=\"num\">1</td><td>HEARTH_GROVE</td><td>before 2026-12-10T10:00:00Z</td>"
       "<td>kept since 2026-12-10T10:00:00Z</td></tr>\n"
       "<tr><td class=\"num\">40</td><td class=\"not-seen\">PRINTERS</td>"
       "<td>before 2026-12-10T10:00:00Z</td><td>kept since 2026-12-10T10:00:00Z; not seen by the "
       "last run (its listing was cut short), last seen 2026-12-19T10:00:00Z</td></tr>\n"
       "<tr><td class=\"num\">50</td><td class=\"not-seen\">VOICE</td>"
       "<td>2026-12-19T10:00:00Z</td><td>added 2026-12-19T10:00:00Z; not seen by the last run "
       "(its listing was cut short), last seen 2026-12-19T10:00:00Z</td></tr>\n</tbody>"},
      {"10.0.0.3.html", "changes",
       "<tr><td>2026-12-19T10:00:00Z</td><td>+ 50 VOICE</td></tr>\n"
       "<tr><td>2026-12-10T10:00:00Z</td><td>* kept since 2026-12-10T10:00:00Z: 2 VLANs</td>"
       "</tr>\n</tbody>"},
      {"10.0.0.5.html", "listing",
       "<tr><td class=\"num\">1</td><td>HEARTH_GROVE</td><td>2026-12-01T10:00:00Z</td>"
       "<td>in the first record 2026-12-01T10:00:00Z</td></tr>\n"
       "<tr><td class=\"num\">10</td><td>SERVERS</td><td>2026-12-01T10:00:00Z</td>"
       "<td>in the first record 2026-12-01T10:00:00Z</td></tr>\n"
       "<tr><td class=\"num\">20</td><td>&lt;img src=x&gt;</td><td>2026-12-01T10:00:00Z</td>"
       "<td>renamed from DESKS 2026-12-19T10:00:00Z</td></tr>\n</tbody>"},
      {"10.0.0.5.html", "changes",
       "<tbody>\n<tr><td>2026-12-19T10:00:00Z</td><td>- 90 DMZ</td></tr>\n"
       "<tr><td>2026-12-19T10:00:00Z</td><td>~ 20 DESKS -&gt; &lt;img src=x&gt;</td></tr>\n"
       "<tr><td>2026-12-01T10:00:00Z</td><td>* first record: 4 VLANs</td></tr>\n</tbody>"},
      {"10.0.0.5.html", "differs",
       "<tbody>\n<tr><td class=\"num\">10</td><td>SERVERS</td><td><ul class=\"names\">"
       "<li>SERVER_ROOM (1 switch)</li></ul></td></tr>\n</tbody>"},
      {"10.0.0.5.html", "chart",
       "<tr><th scope=\"row\">2026-12-19</th><td class=\"num\">0</td><td class=\"num\">1</td>"
       "<td class=\"num\">1</td><td class=\"num\">0</td></tr>"},
      {"10.0.0.5.html", "state", "<p class=\"summary\">ok</p>"},
      {"10.0.0.2.html", "changes",
       "<tr><td>2026-12-20T15:00:00Z</td><td>* first record: 1 VLAN, cut at listing line 11, VLAN "
       "10: a &#39;#&#39; in its row ends the switch&#39;s reply</td></tr>"},
      {"10.0.0.2.html", "state",
       "<td>1 VLAN, cut short: cut at listing line 11, VLAN 10: a &#39;#&#39; in its row ends "
       "the switch&#39;s reply</td>"}};
  // Each piece is looked for in its own section, and a section that is missing reads as empty and
  // fails. Pieces that end in the closing tbody tag also show that no row follows the last one.
  // The cut listing counts three VLANs, two of them not seen, while the first record cut short has
  // one VLAN and nothing carried over, so its sentence ends without that count.
  for (const auto& [page, id, html] : parts) {
    const std::string text = out.Read(page);
    EXPECT_NE(Section(text, id).find(html), std::string::npos) << page << " " << id << "\n"
                                                               << Section(text, id);
  }
  // Looks at the whole page and not at one section, because the name stands in the listing and in
  // the changes, and each place has to escape it.
  EXPECT_EQ(out.Read("10.0.0.5.html").find("<img"), std::string::npos);
  const std::string six = out.Read("10.0.0.6.html");
  EXPECT_NE(Section(six, "state")
                .find("<tr><th scope=\"row\">Last failure</th><td>connect "
                      "failed: refused &lt;now&gt; (3 runs in a row have "
                      "failed)</td></tr>"),
            std::string::npos)
      << Section(six, "state");
  EXPECT_NE(Section(six, "listing").find("No good record to list."), std::string::npos);

  // What --output-dir goes with, and a folder it cannot write in.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--output-dir", out.path(), dir.path()}, "--output-dir goes with --html only"},
      {{"--html", "--output", out.path() + "/x.html", "--output-dir", out.path(), dir.path()},
       "--output and --output-dir go one at a time"},
      {{"--html", "--output-dir", out.path(), "--output-dir", out.path(), dir.path()},
       "--output-dir given twice"}};
  // A wrong use of the options ends with status 2, unlike a page that cannot be written, which
  // ends with 1. Just the first line of the errors is compared, so what the command prints after
  // it is free to change.
  for (const auto& [args, why] : refused) {
    const auto ran = RunStatus(args);
    EXPECT_EQ(ran.status, 2) << why;
    EXPECT_EQ(ran.err.substr(0, ran.err.find('\n')), "vlan-inventory-status: " + why);
  }
  // The output folder has to exist already: the command reports a missing one and does not create
  // it.
  const auto missing = RunStatus({"--html", "--output-dir", out.path() + "/none", dir.path()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "vlan-inventory-status: cannot write the pages: " + out.path() +
                             "/none: No such file or directory\n");
}

}  // namespace
}  // namespace vinv::status

/*
 * Checks the history questions from files to output: records and journals are written into a
 * RecordsDir, RunStatus runs the command on it, and the output, error text and exit status are
 * compared. FleetHistoryTest writes one small fleet before each of its tests, and most of them ask
 * about it as it stands. The clock and fold tests write journals of their own, since they need
 * orders of time and lengths that fleet does not have. The last test calls ParseWhen directly.
 * Journal text is made with JournalLine, apart from the pieces that are damaged on purpose.
 */
#include "status/fleet_history.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "record/journal.h"
#include "status/status_command.h"
#include "status/test_records.h"

namespace vinv::status {
namespace {

using testing::InventoryJson;
using testing::RecordsDir;
using testing::RunStatus;
using testing::Vlan;

// Dereferences without a test, so the text must be a valid UTC time.
std::int64_t T(const char* text) { return *ParseTimestamp(text); }

// Builds an entry without record ids, so whether it counts as the last line is judged by time and
// names. A `since` of nullopt makes it a first record.
JournalEntry Line(const char* started, std::optional<const char*> since,
                  std::vector<ListedVlan> added, std::vector<ListedVlan> removed = {},
                  std::vector<JournalRename> renamed = {}) {
  JournalEntry entry;
  entry.started = T(started);
  if (since) entry.since = T(*since);
  entry.added = std::move(added);
  entry.removed = std::move(removed);
  entry.renamed = std::move(renamed);
  return entry;
}

std::string Lines(const std::vector<JournalEntry>& entries) {
  std::string text;
  // Nothing is put between the entries: JournalLine ends each with its own line break, without
  // which the reader would take it for torn.
  for (const auto& entry : entries) text += JournalLine(entry);
  return text;
}

// Three switches: .5 renamed, added and removed a VLAN today; .6 removed one
// two days ago, and a killed save left a torn line; .7 has one record, and a
// line of a record that did not take its place. The tests' now is
// 2026-12-20T16:00:00Z.
class FleetHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record has the same second as the journal's last line, so that line counts only because
    // the names agree: 130 is there, 90 is gone and 10 is SERVER_ROOM. A change to one of the two
    // files needs the same change in the other.
    dir_.Write(
        "10.0.0.5/inventory.json",
        InventoryJson("10.0.0.5", "2026-12-20T14:47:00Z",
                      {{1, "HEARTH_GROVE", ""}, {10, "SERVER_ROOM", ""}, {130, "NEW_LAB", ""}}));
    dir_.Write("10.0.0.5/history.jsonl",
               Lines({Line("2026-12-10T02:00:00Z", std::nullopt,
                           {{1, "HEARTH_GROVE"}, {10, "SERVERS"}, {90, "DMZ"}}),
                      Line("2026-12-20T14:47:00Z", "2026-12-19T14:47:00Z", {{130, "NEW_LAB"}},
                           {{90, "DMZ"}}, {{10, "SERVERS", "SERVER_ROOM"}})}));
    dir_.Write("10.0.0.6/inventory.json",
               InventoryJson("10.0.0.6", "2026-12-20T02:00:00Z",
                             {{1, "HEARTH_GROVE", ""}, {10, "SERVERS", ""}}));
    // The last complete line, of the 18th, is older than the record of the 20th and so counts. The
    // bytes after it have no line break and are left out with a note.
    dir_.Write("10.0.0.6/history.jsonl",
               Lines({Line("2026-12-10T02:00:00Z", std::nullopt,
                           {{1, "HEARTH_GROVE"}, {10, "SERVERS"}, {90, "DMZ"}}),
                      Line("2026-12-18T02:00:00Z", "2026-12-17T02:00:00Z", {}, {{90, "DMZ"}})}) +
                   R"({"started":"2026-12-20T0)");
    dir_.Write(
        "10.0.0.7/inventory.json",
        InventoryJson("10.0.0.7", "2026-12-19T02:00:00Z",
                      {{1, "HEARTH_GROVE", ""}, {10, "SERVERS", ""}, {20, "ESC\x1b[31m", ""}}));
    // The second line is dated a day after the record, so it is left out and 300 GHOST must not
    // turn up in any answer.
    dir_.Write("10.0.0.7/history.jsonl",
               Lines({Line("2026-12-19T02:00:00Z", std::nullopt,
                           {{1, "HEARTH_GROVE"}, {10, "SERVERS"}, {20, "ESC\x1b[31m"}}),
                      Line("2026-12-20T15:00:00Z", "2026-12-19T02:00:00Z", {{300, "GHOST"}})}));
    dir_.Folder("10.0.0.8");  // no record yet
  }

  // The folder goes last, after the options, so the cases can list options alone.
  testing::Ran Run(std::vector<std::string> args) const {
    args.push_back(dir_.path());
    return RunStatus(args);
  }

  RecordsDir dir_;
};

// The notes come in the fleet's order and are expected on the error stream, which leaves the
// output fit to parse.
constexpr char kNotes[] =
    "vlan-inventory-status: 10.0.0.6: history.jsonl: a torn last line left out (the next run "
    "for this switch cuts it)\n"
    "vlan-inventory-status: 10.0.0.7: history.jsonl: a line of a record that did not take its "
    "place left out (the next run cuts it)\n";

TEST_F(FleetHistoryTest, HistoryFromATimeOnOfTheFleetOrOneSwitch) {
  // Sorted by time, then by switch: .5 and .6 share their first time and keep the fleet's order.
  // Within the entry of 14:47 the order is added, removed, renamed.
  const std::string all =
      "2026-12-10T02:00:00Z  10.0.0.5   * first record: 3 VLANs\n"
      "2026-12-10T02:00:00Z  10.0.0.6   * first record: 3 VLANs\n"
      "2026-12-18T02:00:00Z  10.0.0.6   - 90 DMZ\n"
      "2026-12-19T02:00:00Z  10.0.0.7   * first record: 3 VLANs\n"
      "2026-12-20T14:47:00Z  10.0.0.5   + 130 NEW_LAB\n"
      "2026-12-20T14:47:00Z  10.0.0.5   - 90 DMZ\n"
      "2026-12-20T14:47:00Z  10.0.0.5   ~ 10 SERVERS -> SERVER_ROOM\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Output is oldest first, so a later start gives a tail of `all`, cut at the first line of a
  // date. 7d reaches back to 16:00 on the 13th and drops the two lines of the 10th. 1h reaches
  // back to 15:00, after the changes of 14:47; the GHOST line is of 15:00 exactly, yet it stays
  // out.
  const std::vector<Case> cases = {
      {{"--history"}, all},
      // 7 days back from 2026-12-20T16:00:00Z, and from a day and a time on.
      {{"--history", "--since", "7d"}, all.substr(all.find("2026-12-18"))},
      {{"--history", "--since=2026-12-19"}, all.substr(all.find("2026-12-19"))},
      {{"--since", "2026-12-20T14:47:00Z", "--history"}, all.substr(all.find("2026-12-20"))},
      {{"--history", "--since", "1h"}, ""},
      {{"--history", "--switch", "10.0.0.6"},
       "2026-12-10T02:00:00Z  10.0.0.6   * first record: 3 VLANs\n"
       "2026-12-18T02:00:00Z  10.0.0.6   - 90 DMZ\n"},
  };
  for (const auto& c : cases) {
    const auto ran = Run(c.args);
    EXPECT_EQ(ran.out, c.out) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(ran.status, 0);
  }
  EXPECT_EQ(Run({"--history"}).err, kNotes);

  // 3d reaches back to 16:00 on the 17th. JSON has one object per journal entry, not per change:
  // three here, where the text form has five lines.
  const auto json = nlohmann::json::parse(Run({"--history", "--since", "3d", "--json"}).out);
  ASSERT_EQ(json.size(), 3U);
  EXPECT_EQ(json[0]["switch"], "10.0.0.6");
  EXPECT_EQ(json[0]["since"], "2026-12-17T02:00:00Z");
  EXPECT_EQ(json[0]["removed"][0]["name"], "DMZ");
  // This is the first record of .7: the key is there and holds null.
  EXPECT_EQ(json[1]["since"], nullptr);
  EXPECT_EQ(json[1]["added"][2]["name"], "ESC\x1b[31m") << "exact in JSON";
  // A whole-object comparison, so an extra key in a rename would fail it too.
  EXPECT_EQ(json[2]["renamed"][0],
            nlohmann::json::parse(R"({"id":10,"from":"SERVERS","to":"SERVER_ROOM"})"));
}

TEST_F(FleetHistoryTest, AVlanPresentRemovedRenamedOrNeverSeen) {
  struct Case {
    std::string id;
    std::string out;
  };
  // The tables are compared to the byte, so they also fix the column widths: NAME is as wide as
  // its longest cell in the form shown, which for VLAN 20 is the escaped one. A removed VLAN shows
  // "-" and keeps its first time.
  const std::vector<Case> cases = {
      {"10",
       "SWITCH    NAME         FIRST SEEN            LAST CHANGE\n"
       "10.0.0.5  SERVER_ROOM  2026-12-10T02:00:00Z  renamed from SERVERS 2026-12-20T14:47:00Z\n"
       "10.0.0.6  SERVERS      2026-12-10T02:00:00Z  added 2026-12-10T02:00:00Z\n"
       "10.0.0.7  SERVERS      2026-12-19T02:00:00Z  added 2026-12-19T02:00:00Z\n"},
      {"90",
       "SWITCH    NAME  FIRST SEEN            LAST CHANGE\n"
       "10.0.0.5  -     2026-12-10T02:00:00Z  removed 2026-12-20T14:47:00Z\n"
       "10.0.0.6  -     2026-12-10T02:00:00Z  removed 2026-12-18T02:00:00Z\n"},
      {"20",
       "SWITCH    NAME         FIRST SEEN            LAST CHANGE\n"
       "10.0.0.7  ESC\\x1b[31m  2026-12-19T02:00:00Z  added 2026-12-19T02:00:00Z\n"},
      // Only in the line of a record that did not take its place.
      {"300", "VLAN 300 is in no switch's journal\n"},
      {"4094", "VLAN 4094 is in no switch's journal\n"},
  };
  // Exit status 0 is expected for numbers that no journal has as well: having no answer is not a
  // failure here.
  for (const auto& c : cases) {
    const auto ran = Run({"--vlan", c.id});
    EXPECT_EQ(ran.out, c.out) << c.id;
    EXPECT_EQ(ran.status, 0) << c.id;
  }
  const auto json = nlohmann::json::parse(Run({"--vlan", "10", "--json"}).out);
  EXPECT_EQ(json["vlan"], 10);
  ASSERT_EQ(json["switches"].size(), 3U);
  // Comparing the whole object also shows that "last_seen" is absent for a VLAN its last run saw.
  EXPECT_EQ(json["switches"][0], nlohmann::json::parse(R"({
      "switch": "10.0.0.5", "present": true, "name": "SERVER_ROOM",
      "first_seen": "2026-12-10T02:00:00Z", "first_seen_before": null,
      "events": [{"at": "2026-12-10T02:00:00Z", "what": "added", "name": "SERVERS"},
                 {"at": "2026-12-20T14:47:00Z", "what": "renamed", "from": "SERVERS",
                  "to": "SERVER_ROOM"}]})"));
  const auto removed = nlohmann::json::parse(Run({"--json", "--vlan", "90"}).out);
  // Index 1 is .6, where 90 was added and then removed: `present` is false, the name is null, and
  // the events still tell the story.
  EXPECT_EQ(removed["switches"][1]["present"], false);
  EXPECT_EQ(removed["switches"][1]["name"], nullptr);
  EXPECT_EQ(removed["switches"][1]["events"][1]["what"], "removed");
  // An unknown number still gives a complete document, with an empty list of switches.
  EXPECT_EQ(nlohmann::json::parse(Run({"--vlan", "300", "--json"}).out)["switches"].size(), 0U);
}

TEST_F(FleetHistoryTest, AListingAtATimeBeforeBetweenAndAfterTheChanges) {
  const std::string before = "1 HEARTH_GROVE\n10 SERVERS\n90 DMZ\n";
  const std::string after = "1 HEARTH_GROVE\n10 SERVER_ROOM\n130 NEW_LAB\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The change is stamped 14:47:00. One second earlier gives the old listing and that second
  // itself the new one, so the time asked for is included. "2026-12-15" means midnight of that
  // day, between the two entries.
  const std::vector<Case> cases = {
      {{"--listing", "10.0.0.5"}, after},
      {{"--listing", "10.0.0.5", "--at", "2026-12-10T02:00:00Z"}, before},
      {{"--listing", "10.0.0.5", "--at", "2026-12-15"}, before},
      {{"--listing", "10.0.0.5", "--at", "2026-12-20T14:46:59Z"}, before},
      {{"--listing", "10.0.0.5", "--at", "2026-12-20T14:47:00Z"}, after},
      {{"--listing", "10.0.0.5", "--at", "1h"}, after},
      {{"--listing", "10.0.0.7"}, "1 HEARTH_GROVE\n10 SERVERS\n20 ESC\\x1b[31m\n"},
  };
  for (const auto& c : cases) {
    const auto ran = Run(c.args);
    EXPECT_EQ(ran.out, c.out) << c.args.back();
    EXPECT_EQ(ran.status, 0) << c.args.back();
  }
  // A time before the first entry cannot be answered: the status is 1, nothing is printed, and the
  // message names the earliest time that can be asked for.
  const auto early = Run({"--listing", "10.0.0.5", "--at", "2026-12-01"});
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.out, "");
  EXPECT_EQ(early.err,
            "vlan-inventory-status: 10.0.0.5: 2026-12-01T00:00:00Z is before the first time "
            "kept, 2026-12-10T02:00:00Z\n");
  const auto none = Run({"--listing", "10.0.0.8"});
  EXPECT_EQ(none.status, 1);
  // Just the start is compared, as the message goes on with the path of the test's own folder.
  EXPECT_EQ(none.err.find("vlan-inventory-status: no journal of 10.0.0.8 in "), 0U) << none.err;
  EXPECT_EQ(nlohmann::json::parse(Run({"--listing", "10.0.0.7", "--json"}).out),
            nlohmann::json::parse(R"([{"id":1,"name":"HEARTH_GROVE"},{"id":10,"name":"SERVERS"},
                                      {"id":20,"name":"ESC\u001b[31m"}])"));
}

TEST_F(FleetHistoryTest, ConflictsNoneOneAndTies) {
  // VLAN 10 has two names, and the one on more switches comes first. VLAN 1 has the same name on
  // all three switches and is not listed. Finding a conflict gives status 1.
  const auto one = Run({"--conflicts"});
  EXPECT_EQ(one.out, "10  SERVERS (2: 10.0.0.6 10.0.0.7)  SERVER_ROOM (1: 10.0.0.5)\n");
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(nlohmann::json::parse(Run({"--conflicts", "--json"}).out),
            nlohmann::json::parse(R"([{"vid":10,"names":[
                {"name":"SERVERS","switches":["10.0.0.6","10.0.0.7"]},
                {"name":"SERVER_ROOM","switches":["10.0.0.5"]}]}])"));

  // Two switches with the same VLANs: no conflict, so the text is empty and the status 0, while
  // JSON still prints an array.
  const RecordsDir none;
  none.Write("10.0.0.5/inventory.json",
             InventoryJson("10.0.0.5", "2026-12-20T14:47:00Z", testing::TypicalVlans()));
  none.Write("10.0.0.6/inventory.json",
             InventoryJson("10.0.0.6", "2026-12-20T14:47:00Z", testing::TypicalVlans()));
  const auto ran = RunStatus({"--conflicts", none.path()});
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(RunStatus({"--conflicts", "--json", none.path()}).out, "[]\n");

  // A tie goes by the names' bytes; a name with a control byte shows it
  // escaped; a record that cannot be read is named and the others counted.
  none.Write("10.0.0.7/inventory.json",
             InventoryJson("10.0.0.7", "2026-12-20T14:47:00Z",
                           {{1, "hearth\x07grove", ""}, {10, "SERVERS", ""}}));
  // This makes the tie on VLAN 1: "A" and the name with the control byte are on one switch each,
  // and 'A' sorts before 'h'. HEARTH_GROVE, on two, stays ahead of both.
  none.Write("10.0.0.8/inventory.json",
             InventoryJson("10.0.0.8", "2026-12-20T14:47:00Z", {{1, "A", ""}}));
  // An unfinished JSON document, which cannot be read as a record.
  none.Write("10.0.0.9/inventory.json", "{");
  const auto tie = RunStatus({"--conflicts", none.path()});
  EXPECT_EQ(tie.out,
            "1  HEARTH_GROVE (2: 10.0.0.5 10.0.0.6)  A (1: 10.0.0.8)  hearth\\x07grove (1: "
            "10.0.0.7)\n");
  EXPECT_EQ(tie.status, 1);
  EXPECT_EQ(tie.err.find("vlan-inventory-status: 10.0.0.9: inventory.json: "), 0U) << tie.err;
}

// Questions that can only answer nothing are mistakes, said with exit 2: a
// switch with no folder, a time still to come. A quiet switch or a quiet
// second is no mistake.
TEST_F(FleetHistoryTest, AQuestionThatCanOnlyAnswerNothingIsAMistake) {
  const std::string folder_missing =
      "vlan-inventory-status: --switch 127.0.0.9: no folder of that switch in " + dir_.path() +
      "\n";
  const std::string to_come = " is still to come (now 2026-12-20T16:00:00Z)\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--history", "--switch", "127.0.0.9"}, 2, folder_missing},
      {{"--history", "--switch", "127.0.0.9", "--json"}, 2, folder_missing},
      {{"--history", "--since", "2099-01-01"},
       2,
       "vlan-inventory-status: --since '2099-01-01'" + to_come},
      {{"--history", "--since", "2026-12-20T16:00:01Z"},
       2,
       "vlan-inventory-status: --since '2026-12-20T16:00:01Z'" + to_come},
      {{"--history", "--switch", "10.0.0.8"}, 0, ""},
      {{"--history", "--since", "2026-12-20T16:00:00Z", "--switch", "10.0.0.5"}, 0, ""},
      {{"--history", "--since", "1s", "--switch", "10.0.0.5"}, 0, ""},
  };
  for (const auto& c : cases) {
    const auto ran = Run(c.args);
    EXPECT_EQ(ran.status, c.status) << c.args.back();
    EXPECT_EQ(ran.err, c.err) << c.args.back();
    // Holds for the mistakes and for the quiet questions alike; the status and the error text tell
    // them apart.
    EXPECT_EQ(ran.out, "") << c.args.back();
  }
}

// A journal that cannot be read fails its switch only: named, exit 1, the
// other switches' lines still given.
TEST_F(FleetHistoryTest, AnUnreadableJournalIsNamedAndTheOthersListed) {
  dir_.Write("10.0.0.6/history.jsonl",
             R"({"started":"2026-12-10T02:00:00Z","added":[{"id":10,"name":"SERVERS"}]})"
             "\n" +
                 Lines({Line("2026-12-12T02:00:00Z", "2026-12-10T02:00:00Z", {{20, "DESKS"}})}));
  // Naming another switch means the journal of .6 is not opened, so its damage does not show.
  const auto ran = Run({"--history", "--switch", "10.0.0.5"});
  EXPECT_EQ(ran.status, 0);
  const auto fleet = Run({"--history"});
  EXPECT_EQ(fleet.status, 1);
  EXPECT_NE(fleet.out.find("10.0.0.5   + 130 NEW_LAB"), std::string::npos) << fleet.out;
  // The good second line is missing as well: a switch whose journal fails gives no lines at all,
  // not those that could be read.
  EXPECT_EQ(fleet.out.find("10.0.0.6"), std::string::npos) << fleet.out;
  EXPECT_NE(fleet.err.find("vlan-inventory-status: 10.0.0.6: history.jsonl: line 1: 'since' is "
                           "missing or neither null nor a UTC time\n"),
            std::string::npos)
      << fleet.err;
  EXPECT_EQ(Run({"--vlan", "10"}).status, 1);
  // A question that does not need the line reads it only as far as its
  // time and numbers (the last line is always read whole: it may be a
  // killed save's).
  EXPECT_EQ(Run({"--vlan", "130"}).status, 0);
  EXPECT_EQ(Run({"--history", "--since", "2026-12-11"}).status, 0);
}

// Which last line is a killed save's, over real questions: by the records'
// ids, whatever the clock said; for lines and records from before ids, by
// time. Each case: the record on disk, the journal, what --history and
// --listing say (also --at some times), and whether a line is left out.
TEST(FleetHistoryClockTest, AKilledSavesLineIsToldByIdentityNeverByTheClock) {
  const std::string a = "00000000000000aa", b = "00000000000000bb", c = "00000000000000cc";
  // Gives an entry its own record id and, when there is one, the id of the record it was compared
  // with. An empty `since` leaves since_record unset, as in a first record.
  const auto with = [](JournalEntry e, const std::string& record, const std::string& since) {
    e.record = record;
    if (!since.empty()) e.since_record = since;
    return e;
  };
  struct Case {
    const char* what;
    std::string record_started, record_id;
    std::vector<JournalEntry> lines;
    std::string history, listing;
    bool left_out;
    std::vector<std::pair<std::string, std::string>> listing_at;
  };
  // The first two cases have no ids and a last line in the record's own second, so the names
  // decide: a record without 90 fits the removal, one without 99 does not fit the addition. In the
  // third the last line is later than the record and still counts. In the last it is earlier and
  // is left out: its since_record is the very record still on disk.
  const std::vector<Case> cases = {
      {"before ids: a line older than the one before it still counts",
       "2026-12-19T02:00:00Z",
       "",
       {Line("2026-12-20T02:00:00Z", std::nullopt, {{1, "HEARTH_GROVE"}, {90, "DMZ"}}),
        Line("2026-12-19T02:00:00Z", "2026-12-20T02:00:00Z", {}, {{90, "DMZ"}})},
       "2026-12-19T02:00:00Z  10.0.0.5   - 90 DMZ\n"
       "2026-12-20T02:00:00Z  10.0.0.5   * first record: 2 VLANs\n",
       "1 HEARTH_GROVE\n",
       false,
       {}},
      {"before ids: a line in the record's second that changes it is left out",
       "2026-12-19T02:00:00Z",
       "",
       {Line("2026-12-19T02:00:00Z", std::nullopt, {{1, "HEARTH_GROVE"}}),
        Line("2026-12-19T02:00:00Z", "2026-12-19T02:00:00Z", {{99, "GHOST"}})},
       "2026-12-19T02:00:00Z  10.0.0.5   * first record: 1 VLAN\n",
       "1 HEARTH_GROVE\n",
       true,
       {}},
      {"the clock set back an hour before a record with no change: its line counts",
       "2026-12-19T01:30:00Z",
       c,
       {with(Line("2026-12-19T01:00:00Z", std::nullopt, {{1, "HEARTH_GROVE"}}), a, ""),
        with(Line("2026-12-19T02:00:00Z", "2026-12-19T01:00:00Z", {{20, "DESKS"}}), b, a)},
       "2026-12-19T01:00:00Z  10.0.0.5   * first record: 1 VLAN\n"
       "2026-12-19T02:00:00Z  10.0.0.5   + 20 DESKS\n",
       "1 HEARTH_GROVE\n20 DESKS\n",
       false,
       {{"2026-12-19T01:30:00Z", "1 HEARTH_GROVE\n"}}},
      {"the clock set back half an hour after a change: the listing at a time is the one after "
       "the last line written at or before it, none lost to the clock",
       "2026-12-19T02:30:00Z",
       c,
       {with(Line("2026-12-19T02:00:00Z", std::nullopt, {{1, "HEARTH_GROVE"}}), a, ""),
        with(Line("2026-12-19T03:00:00Z", "2026-12-19T02:00:00Z", {{20, "DESKS"}}), b, a),
        with(Line("2026-12-19T02:30:00Z", "2026-12-19T03:00:00Z", {{30, "VOICE"}}), c, b)},
       "2026-12-19T02:00:00Z  10.0.0.5   * first record: 1 VLAN\n"
       "2026-12-19T02:30:00Z  10.0.0.5   + 30 VOICE\n"
       "2026-12-19T03:00:00Z  10.0.0.5   + 20 DESKS\n",
       "1 HEARTH_GROVE\n20 DESKS\n30 VOICE\n",
       false,
       {{"2026-12-19T02:15:00Z", "1 HEARTH_GROVE\n"},
        {"2026-12-19T02:30:00Z", "1 HEARTH_GROVE\n20 DESKS\n30 VOICE\n"},
        {"2026-12-19T03:00:00Z", "1 HEARTH_GROVE\n20 DESKS\n30 VOICE\n"}}},
      {"a save killed while the clock was behind: its line is left out",
       "2026-12-19T01:00:00Z",
       a,
       {with(Line("2026-12-19T01:00:00Z", std::nullopt, {{1, "HEARTH_GROVE"}}), a, ""),
        with(Line("2026-12-19T00:00:00Z", "2026-12-19T01:00:00Z", {{20, "DESKS"}}), c, a)},
       "2026-12-19T01:00:00Z  10.0.0.5   * first record: 1 VLAN\n",
       "1 HEARTH_GROVE\n",
       true,
       {{"2026-12-19T01:00:00Z", "1 HEARTH_GROVE\n"}}},
  };
  for (const auto& k : cases) {
    const RecordsDir dir;
    // The record's VLANs as the lines kept replay them.
    std::vector<testing::Vlan> vlans;
    // The record is built from the listing the case expects, so record and counted lines agree.
    // The text is split at blanks, so names in these cases must not contain any.
    std::istringstream listed(k.listing);
    int id = 0;
    std::string name;
    while (listed >> id >> name) vlans.push_back({id, name, ""});
    dir.Write("10.0.0.5/inventory.json",
              InventoryJson("10.0.0.5", k.record_started, vlans, true, {}, k.record_id));
    dir.Write("10.0.0.5/history.jsonl", Lines(k.lines));
    const auto ran = RunStatus({"--history", dir.path()});
    EXPECT_EQ(ran.out, k.history) << k.what;
    // Compares whether the note is there with whether it should be, so a note that appears without
    // cause fails as well as one that is missing.
    EXPECT_EQ(ran.err.find("a line of a record that did not take its place") != std::string::npos,
              k.left_out)
        << k.what << ": " << ran.err;
    EXPECT_EQ(RunStatus({"--listing", "10.0.0.5", dir.path()}).out, k.listing) << k.what;
    // The listing at a time follows the order written: in the fourth case 02:15 gives just the
    // first line, while 02:30 gives all three, the one stamped 03:00 among them.
    for (const auto& [at, listing] : k.listing_at) {
      EXPECT_EQ(RunStatus({"--listing", "10.0.0.5", "--at", at, dir.path()}).out, listing)
          << k.what << ": --at " << at;
    }
  }
}

// A journal folded by the save's own fold: its first line is where the kept
// history starts. --history says "kept since", --vlan "first seen before"
// and "kept since" for a VLAN there all along; a change after the fold is
// still its own.
TEST(FleetHistoryFoldTest, AFoldedJournalSaysKeptSinceNeverAddedOrAFirstRecord) {
  std::vector<JournalEntry> entries = {
      Line("2026-12-01T00:00:00Z", std::nullopt, {{1, "HEARTH_GROVE"}, {10, "SERVERS"}})};
  // Must equal what the first entry adds, since the differences below are taken from it.
  JournalState state = {{1, "HEARTH_GROVE"}, {10, "SERVERS"}};
  // An hour apart, VLAN 30 added and removed again and again, then 40 added.
  for (int hour = 1; hour <= 200; ++hour) {
    JournalState next = state;
    if (hour % 2 == 1) {
      next[30] = "TOGGLE";
    } else {
      next.erase(30);
    }
    if (hour == 200) next[40] = "LATE";
    // Taken before `state` moves on to `next`; the other way round each entry would be empty.
    JournalEntry e = DiffStates(state, next);
    e.started = T("2026-12-01T00:00:00Z") + 3600 * hour;
    e.since = e.started - 3600;
    entries.push_back(e);
    state = next;
  }
  const std::string folded = FoldJournal(entries, 2000);
  std::string problem;
  const auto kept = ParseJournal(folded, &problem);
  ASSERT_TRUE(kept) << problem;
  // This and the check of the first time below prove that lines really were folded away. Without
  // them the rest could pass or fail on a journal that was never shortened.
  ASSERT_TRUE(kept->entries.front().folded);
  const std::string from = TimestampText(kept->entries.front().started);
  ASSERT_GT(kept->entries.front().started, T("2026-12-01T00:00:00Z"));
  const RecordsDir dir;
  // The record has the time of the last entry and the three VLANs left after it, so that entry
  // counts.
  dir.Write("10.0.0.5/inventory.json",
            InventoryJson("10.0.0.5", TimestampText(entries.back().started),
                          {{1, "HEARTH_GROVE", ""}, {10, "SERVERS", ""}, {40, "LATE", ""}}));
  dir.Write("10.0.0.5/history.jsonl", folded);

  const auto history = RunStatus({"--history", dir.path()});
  EXPECT_EQ(history.status, 0) << history.err;
  // Two VLANs means that the fold ends after an even hour, when 30 is absent; after an odd one the
  // count would be 3.
  EXPECT_EQ(history.out.substr(0, history.out.find('\n') + 1),
            from + "  10.0.0.5   * kept since " + from + ": 2 VLANs\n");
  EXPECT_EQ(history.out.find("first record"), std::string::npos) << history.out;
  EXPECT_NE(history.out.find("2026-12-09T08:00:00Z  10.0.0.5   + 40 LATE\n"), std::string::npos)
      << history.out;

  const struct {
    const char* id;
    // The heading line is cut off before the comparison. VLAN 10 was there when the kept history
    // starts, so its row says "before" and "kept since"; 40 came later and has a plain time and
    // "added".
    std::string row;
  } vlans[] = {
      {"10", "10.0.0.5  SERVERS  before " + from + "  kept since " + from},
      {"40", "10.0.0.5  LATE  2026-12-09T08:00:00Z  added 2026-12-09T08:00:00Z"},
  };
  for (const auto& v : vlans) {
    const auto ran = RunStatus({"--vlan", v.id, dir.path()});
    EXPECT_EQ(ran.out.substr(ran.out.find('\n') + 1), v.row + "\n") << v.id;
    // Also run for VLAN 40, which must not be shown as added at the time of the fold.
    EXPECT_EQ(ran.out.find("added " + from), std::string::npos) << ran.out;
  }
  const auto json = nlohmann::json::parse(RunStatus({"--vlan", "10", "--json", dir.path()}).out);
  // For a VLAN there before the fold the time moves from "first_seen" to "first_seen_before".
  EXPECT_EQ(json["switches"][0]["first_seen"], nullptr);
  EXPECT_EQ(json["switches"][0]["first_seen_before"], from);
  EXPECT_EQ(
      json["switches"][0]["events"],
      nlohmann::json::parse(R"([{"at": ")" + from + R"(", "what": "kept", "name": "SERVERS"}])"));
  EXPECT_EQ(
      RunStatus({"--listing", "10.0.0.5", "--at", "2026-12-01", dir.path()}).err,
      "vlan-inventory-status: 10.0.0.5: 2026-12-01T00:00:00Z is before the first time kept, " +
          from + "\n");
}

TEST(StatusWhenTest, DurationsDaysAndTimes) {
  const std::int64_t now = testing::kNow;
  // A day that does not exist gives nullopt, and so does a time without Z or with an offset: UTC
  // has to be written out. "yesterday" has neither a day's shape nor a 'T', so it is tried as a
  // duration and fails there, as the empty text does.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"7d", now - 7 * 86400},
      {"36h", now - 36 * 3600},
      {"2026-12-01", T("2026-12-01T00:00:00Z")},
      {"2026-12-01T10:00:00Z", T("2026-12-01T10:00:00Z")},
      {"2026-02-30", std::nullopt},
      {"2026-12-01T10:00:00", std::nullopt},
      {"2026-12-01T10:00:00+01:00", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, when] : cases) EXPECT_EQ(ParseWhen(text, now), when) << text;
}

}  // namespace
}  // namespace vinv::status

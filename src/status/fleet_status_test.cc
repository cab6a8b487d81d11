/*
 * Runs the status command over record folders built for each test and checks its output, error
 * text and exit status. Most situations sit in one table, kFleets: each case builds a folder, then
 * the command runs on it twice, for the text table and for --json, and both must agree with the
 * case. Ages count back from 2026-12-20T16:00:00Z, the "now" that the JSON test expects. The
 * remaining tests cover the full JSON document, the exact edge of staleness, the wording of ages,
 * and a folder that is missing or empty.
 */
#include "status/fleet_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <tuple>

#include "status/test_records.h"

namespace vinv::status {
namespace {

using testing::InventoryJson;
using testing::Json;
using testing::LastRunJson;
using testing::RecordsDir;
using testing::RunStatus;
using testing::TypicalVlans;

// 03:17 to 16:00 is 45780 seconds. It is well inside the 48 hours that apply when no --max-age is
// given, so a record of this time is fresh.
constexpr const char* kToday = "2026-12-20T03:17:00Z";      // 12h43m before now
// In full 36h43m, or 132180 seconds; the table drops the minutes once there are days. Still fresh
// under the 48 hours, but stale with --max-age 36h.
constexpr const char* kYesterday = "2026-12-19T03:17:00Z";  // 1d12h
// In full 4d12h43m, or 391380 seconds: past the 48 hours, and just short of the 4d13h that one
// case passes.
constexpr const char* kLastWeek = "2026-12-16T03:17:00Z";   // 4d12h
// Spaced for the table's minimum widths: "SWITCH" is filled to 15 and two spaces follow. One
// header serves all cases because none has a cell wider than its column's minimum; a case with a
// wider one would need a header of its own. It ends at STATUS because the empty last heading is
// trimmed away.
constexpr const char* kHeader =
    "SWITCH           LAST RUN              RESULT          LAST GOOD             AGE     VLANS  "
    "LISTING    CHANGES   STATUS";

// A switch whose runs all went well, the last one today.
void Good(const RecordsDir& dir, const std::string& address, const testing::Changes& changes = {}) {
  // Both files carry the same start, so the row shows one time under LAST RUN and LAST GOOD. Cases
  // call this first and then spoil one of the files.
  dir.Write(address + "/last-run.json", LastRunJson(address, kToday));
  dir.Write(address + "/inventory.json",
            InventoryJson(address, kToday, TypicalVlans(), true, changes));
}

// The JSON document's verdicts, one "NAME failed stale cut_short changed
// problems" line per switch (flags 0/1), then the summary's counts.
std::string Verdicts(const std::string& json_text) {
  // A missing key or a value of the wrong type throws here and fails the test, so the shape of the
  // document is checked along with the values.
  const Json doc = Json::parse(json_text);
  std::string text;
  for (const auto& sw : doc.at("switches")) {
    text += sw.at("switch").get<std::string>() + " " +
            std::to_string(int(sw.at("failed").get<bool>())) +
            std::to_string(int(sw.at("stale").get<bool>())) +
            std::to_string(int(sw.at("cut_short").get<bool>())) +
            std::to_string(int(sw.at("changed").get<bool>())) + " " +
            std::to_string(sw.at("problems").size()) + "\n";
  }
  const auto& s = doc.at("summary");
  // The counts come in the order switches, failed, stale, cut short, changed: "summary 3 1 2 0 0"
  // is three switches, one failed and two stale. No line end follows, so the expected texts end
  // without one.
  text += "summary " + std::to_string(s.at("switches").get<int>()) + " " +
          std::to_string(s.at("failed").get<int>()) + " " +
          std::to_string(s.at("stale").get<int>()) + " " +
          std::to_string(s.at("cut_short").get<int>()) + " " +
          std::to_string(s.at("changed").get<int>());
  return text;
}

// One fleet and all that is expected of it. The text table and the JSON are checked against the
// same folder, so rows and verdicts must describe the same state.
struct FleetCase {
  const char* name;
  // Fills an empty folder; it runs once per case, before the command does.
  std::function<void(const RecordsDir&)> make;
  std::vector<std::string> options;  // before DIR
  std::string rows;                  // after the header, summary included
  // The exit status expected of both forms, table and JSON.
  int status;
  std::string verdicts;
};

// One VLAN in each of the three lists, so the row reads "+1 -1 ~1" and the switch adds one, not
// three, to the changed count.
const testing::Changes kOneOfEach{kYesterday, {300}, {90}, {{10, {"Servers", "SERVERS"}}}};

// The rows are written out in full, padding included, so a change to a column's width or order
// shows up in every case.
const FleetCase kFleets[] = {
    {"all good",
     [](const RecordsDir& dir) {
       Good(dir, "10.0.0.5");
       // Changes are news and not trouble: the switch counts as changed, its status stays ok and
       // the exit status is 0.
       Good(dir, "10.0.0.6", kOneOfEach);
     },
     {},
     "10.0.0.5         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "10.0.0.6         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +1 -1 ~1  ok\n"
     "2 switches: 0 failed, 0 stale, 0 cut short, 1 changed\n",
     0,
     "10.0.0.5 0000 0\n10.0.0.6 0001 0\nsummary 2 0 0 0 1"},
    {"one failed, its last good record from yesterday",
     [](const RecordsDir& dir) {
       Good(dir, "10.0.0.5");
       dir.Write("10.0.0.6/last-run.json", LastRunJson("10.0.0.6", kToday, "connect failed",
                                                       "10.0.0.6:23: Connection refused"));
       // Yesterday's record is 36h43m old, inside the 48 hours, so the switch is failed but not
       // stale. The row shows both times: the failed run of today and the good one of yesterday.
       dir.Write("10.0.0.6/inventory.json", InventoryJson("10.0.0.6", kYesterday, TypicalVlans()));
     },
     {},
     "10.0.0.5         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "10.0.0.6         2026-12-20T03:17:00Z  connect failed  2026-12-19T03:17:00Z  1d12h   4      "
     "complete   +0 -0 ~0  failed         10.0.0.6:23: Connection refused\n"
     "2 switches: 1 failed, 0 stale, 0 cut short, 0 changed\n",
     1,
     "10.0.0.5 0000 0\n10.0.0.6 1000 0\nsummary 2 1 0 0 0"},
    {"a whole run killed before its last-run.json took its place: the row follows its record",
     [](const RecordsDir& dir) {
       // By the record's id: last-run.json names the one before; the
       // failure after a good record still shows.
       dir.Write("10.0.0.5/last-run.json", LastRunJson("10.0.0.5", kYesterday, "connect failed",
                                                       "refused", 1, "00000000000000aa"));
       // This record's id is not the one that last-run.json names, so it is the newer of the two.
       // The row takes today's start and "ok", and yesterday's "refused" is gone.
       dir.Write("10.0.0.5/inventory.json",
                 InventoryJson("10.0.0.5", kToday, TypicalVlans(), true, {}, "00000000000000bb"));
       dir.Write("10.0.0.6/last-run.json", LastRunJson("10.0.0.6", kYesterday, "connect failed",
                                                       "refused", 1, "00000000000000bb"));
       // Here last-run.json already names this very record, so the failure stands although the
       // record's time is later: the id decides before the times do.
       dir.Write("10.0.0.6/inventory.json",
                 InventoryJson("10.0.0.6", kToday, TypicalVlans(), true, {}, "00000000000000bb"));
       // Records from before ids: by their times.
       dir.Write("10.0.0.7/last-run.json",
                 LastRunJson("10.0.0.7", kYesterday, "connect failed", "refused", 1));
       // With no ids on either side the times decide: today's record is newer than yesterday's
       // failure, and the row turns ok.
       dir.Write("10.0.0.7/inventory.json", InventoryJson("10.0.0.7", kToday, TypicalVlans()));
     },
     {},
     "10.0.0.5         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "10.0.0.6         2026-12-19T03:17:00Z  connect failed  2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  failed         refused\n"
     "10.0.0.7         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "3 switches: 1 failed, 0 stale, 0 cut short, 0 changed\n",
     1,
     "10.0.0.5 0000 0\n10.0.0.6 1000 0\n10.0.0.7 0000 0\nsummary 3 1 0 0 0"},
    {"one stale by age: no run for four days",
     [](const RecordsDir& dir) {
       Good(dir, "10.0.0.5");
       dir.Write("10.0.0.6/last-run.json", LastRunJson("10.0.0.6", kLastWeek));
       // Both files agree and the last run went well, so age alone makes the row stale, and that
       // is enough for exit status 1.
       dir.Write("10.0.0.6/inventory.json", InventoryJson("10.0.0.6", kLastWeek, TypicalVlans()));
     },
     {},
     "10.0.0.5         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "10.0.0.6         2026-12-16T03:17:00Z  ok              2026-12-16T03:17:00Z  4d12h   4      "
     "complete   +0 -0 ~0  stale\n"
     "2 switches: 0 failed, 1 stale, 0 cut short, 0 changed\n",
     1,
     "10.0.0.5 0000 0\n10.0.0.6 0100 0\nsummary 2 0 1 0 0"},
    {"the same fleet with a --max-age longer than its age",
     [](const RecordsDir& dir) {
       dir.Write("10.0.0.6/last-run.json", LastRunJson("10.0.0.6", kLastWeek));
       // The limit of 4d13h is 392400 seconds and the record is 391380 old, so what was stale in
       // the case before is ok here.
       dir.Write("10.0.0.6/inventory.json", InventoryJson("10.0.0.6", kLastWeek, TypicalVlans()));
     },
     {"--max-age", "4d13h"},
     "10.0.0.6         2026-12-16T03:17:00Z  ok              2026-12-16T03:17:00Z  4d12h   4      "
     "complete   +0 -0 ~0  ok\n"
     "1 switch: 0 failed, 0 stale, 0 cut short, 0 changed\n",
     0,
     "10.0.0.6 0000 0\nsummary 1 0 0 0 0"},
    {"one never good, one whose first run has not ended",
     [](const RecordsDir& dir) {
       Good(dir, "10.0.0.5");
       // A failed run and no inventory.json: the switch is failed and stale, yet has 0 problems,
       // because a missing inventory is a problem only after a run that went well.
       dir.Write("10.0.0.6/last-run.json",
                 LastRunJson("10.0.0.6", kToday, "send failed",
                             "Not Connected (no echo reply from 10.0.0.6 within 1000 ms)"));
       // An empty folder is stale and not failed, with "no record yet" as its reason.
       dir.Folder("10.0.0.7");
     },
     {},
     "10.0.0.5         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "10.0.0.6         2026-12-20T03:17:00Z  send failed     -                     -       -      "
     "-          -         failed, stale  Not Connected (no echo reply from 10.0.0.6 within 1000 "
     "ms)\n"
     "10.0.0.7         -                     -               -                     -       -      "
     "-          -         stale          no record yet\n"
     "3 switches: 1 failed, 2 stale, 0 cut short, 0 changed\n",
     1,
     "10.0.0.5 0000 0\n10.0.0.6 1100 0\n10.0.0.7 0100 0\nsummary 3 1 2 0 0"},
    {"one cut short",
     [](const RecordsDir& dir) {
       Good(dir, "10.0.0.5");
       dir.Write("10.0.0.6/last-run.json", LastRunJson("10.0.0.6", kToday));
       // Fresh and with a good last run, so "cut short" is the only word, and it alone gives exit
       // status 1. The record names no place of the cut, so the reason stays empty.
       dir.Write("10.0.0.6/inventory.json",
                 InventoryJson("10.0.0.6", kToday, {{1, "HEARTH_GROVE", ""}}, false));
     },
     {},
     "10.0.0.5         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "10.0.0.6         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  1      "
     "cut short  +0 -0 ~0  cut short\n"
     "2 switches: 0 failed, 0 stale, 1 cut short, 0 changed\n",
     1,
     "10.0.0.5 0000 0\n10.0.0.6 0010 0\nsummary 2 0 0 1 0"},
    {"damaged records: a torn inventory, a last run that is not a record",
     [](const RecordsDir& dir) {
       Good(dir, "10.0.0.5");
       dir.Write("10.0.0.6/last-run.json", LastRunJson("10.0.0.6", kToday));
       // Breaks off inside a key. The file is there, so the one problem is the parse error and not
       // a missing file; with no good record left, the switch is stale as well.
       dir.Write("10.0.0.6/inventory.json", "{\"schema\": 1, \"switch\": \"10.0.0.6\", \"vla");
       // Valid JSON, but an array where an object is needed. Only the last run is lost: the good
       // inventory still gives the age and the VLAN count, so the row is failed and not stale.
       dir.Write("10.0.0.7/last-run.json", "[1, 2, 3]\n");
       dir.Write("10.0.0.7/inventory.json", InventoryJson("10.0.0.7", kToday, TypicalVlans()));
       // A sound switch after two damaged ones shows that reading goes on past them.
       Good(dir, "10.0.0.8");
     },
     {},
     "10.0.0.5         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "10.0.0.6         2026-12-20T03:17:00Z  ok              -                     -       -      "
     "-          -         failed, stale  inventory.json: not JSON (parse error at line 1, column "
     "41: syntax error while parsing object key - invalid string: missing closing quote; last "
     "read: '\"vla'; expected string literal)\n"
     "10.0.0.7         -                     -               2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  failed         last-run.json: not a vlan-inventory record (not a JSON "
     "object)\n"
     "10.0.0.8         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "4 switches: 2 failed, 1 stale, 0 cut short, 0 changed\n",
     1,
     "10.0.0.5 0000 0\n10.0.0.6 1100 1\n10.0.0.7 1000 1\n10.0.0.8 0000 0\nsummary 4 2 1 0 0"},
    {"a newer schema, a record of another switch",
     [](const RecordsDir& dir) {
       Good(dir, "10.0.0.5");
       dir.Write("10.0.0.6/last-run.json", LastRunJson("10.0.0.6", kToday));
       Json newer = Json::parse(InventoryJson("10.0.0.6", kToday, TypicalVlans()));
       // A schema above the one the program knows is refused as a whole, though all other fields
       // are as before.
       newer["schema"] = 2;
       dir.Write("10.0.0.6/inventory.json", newer.dump());
       dir.Write("10.0.0.7/last-run.json", LastRunJson("10.0.0.7", kToday));
       dir.Write("10.0.0.7/inventory.json", InventoryJson("10.0.0.5", kToday, TypicalVlans()));
     },
     {},
     "10.0.0.5         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "10.0.0.6         2026-12-20T03:17:00Z  ok              -                     -       -      "
     "-          -         failed, stale  inventory.json: schema 2, newer than this program reads "
     "(1)\n"
     "10.0.0.7         2026-12-20T03:17:00Z  ok              -                     -       -      "
     "-          -         failed, stale  inventory.json: the record of 10.0.0.5, not of this "
     "switch\n"
     "3 switches: 2 failed, 2 stale, 0 cut short, 0 changed\n",
     1,
     "10.0.0.5 0000 0\n10.0.0.6 1100 1\n10.0.0.7 1100 1\nsummary 3 2 2 0 0"},
    {"addresses that sort one way as text and another as numbers; what is no switch",
     [](const RecordsDir& dir) {
       for (const char* address : {"10.0.0.10", "10.0.0.9", "10.0.1.1", "100.0.0.1", "9.0.0.1"}) {
         Good(dir, address);
       }
       // A folder that is no address counts; hidden folders (a history kept
       // in git), the metrics beside the folders and other files do not.
       dir.Folder("backup");
       dir.Folder(".git/objects");
       // The name starts like an address, but this is a plain file and not a folder, so it gets no
       // row.
       dir.Write("10.0.0.9.prom", "vlan_inventory_last_run_success{switch=\"10.0.0.9\"} 1\n");
       dir.Write("notes.txt", "a file\n");
       // The leading zero makes it no switch address. It therefore sorts after all the addresses,
       // and by name before "backup". Both count as failed and stale with one problem each.
       dir.Folder("010.0.0.1");
     },
     {},
     "9.0.0.1          2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "10.0.0.9         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "10.0.0.10        2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "10.0.1.1         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "100.0.0.1        2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "010.0.0.1        -                     -               -                     -       -      "
     "-          -         failed, stale  the folder's name is not a switch address\n"
     "backup           -                     -               -                     -       -      "
     "-          -         failed, stale  the folder's name is not a switch address\n"
     "7 switches: 2 failed, 2 stale, 0 cut short, 0 changed\n",
     1,
     "9.0.0.1 0000 0\n10.0.0.9 0000 0\n10.0.0.10 0000 0\n10.0.1.1 0000 0\n100.0.0.1 0000 0\n"
     "010.0.0.1 1100 1\nbackup 1100 1\nsummary 7 2 2 0 0"},
    {"files that are no records: a FIFO, 200 GB, a key twice, a number past 64 bits",
     [](const RecordsDir& dir) {
       Good(dir, "10.0.0.5");
       Good(dir, "10.0.0.6");
       // mkfifo fails on a path that exists, so the file has to go first. A plain open for reading
       // would wait on a FIFO that has no writer; the command must refuse it and go on.
       dir.Remove("10.0.0.6/inventory.json");
       ::mkfifo((dir.path() + "/10.0.0.6/inventory.json").c_str(), 0644);
       Good(dir, "10.0.0.7");
       dir.Write("10.0.0.7/last-run.json", "");
       // Grows the empty file without writing data, so the test needs no 200 GB of disk. The
       // 64-bit type is needed because 200 << 30 does not fit in a 32-bit int. A failed ASSERT
       // leaves only this function, not the test that called it.
       ASSERT_EQ(
           ::truncate((dir.path() + "/10.0.0.7/last-run.json").c_str(), std::int64_t{200} << 30),
           0);
       Good(dir, "10.0.0.8");
       // Edited as text, since a parsed JSON object cannot hold one key twice. The 8 characters
       // replaced are the key with its quotes and colon; the result has an empty "vlans" followed
       // by the real one, and the record must be refused rather than either list chosen.
       std::string twice = InventoryJson("10.0.0.8", kToday, TypicalVlans());
       twice.replace(twice.find("\"vlans\":"), 8, "\"vlans\":[],\"vlans\":");
       dir.Write("10.0.0.8/inventory.json", twice);
       Good(dir, "10.0.0.9");
       Json huge = Json::parse(LastRunJson("10.0.0.9", kToday));
       // This is 2^64 - 1: it fits an unsigned 64-bit number but not a signed one. Only
       // last-run.json is damaged by it, so the switch is failed and not stale.
       huge["duration_ms"] = std::uint64_t{18446744073709551615u};
       dir.Write("10.0.0.9/last-run.json", huge.dump());
     },
     {},
     "10.0.0.5         2026-12-20T03:17:00Z  ok              2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  ok\n"
     "10.0.0.6         2026-12-20T03:17:00Z  ok              -                     -       -      "
     "-          -         failed, stale  inventory.json: not a regular file (a FIFO)\n"
     "10.0.0.7         -                     -               2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  failed         last-run.json: larger than a record may be (16 MiB)\n"
     "10.0.0.8         2026-12-20T03:17:00Z  ok              -                     -       -      "
     "-          -         failed, stale  inventory.json: damaged (key 'vlans' given twice)\n"
     "10.0.0.9         -                     -               2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  failed         last-run.json: damaged (number 18446744073709551615 is "
     "out of range)\n"
     "5 switches: 4 failed, 2 stale, 0 cut short, 0 changed\n",
     1,
     "10.0.0.5 0000 0\n10.0.0.6 1100 1\n10.0.0.7 1000 1\n10.0.0.8 1100 1\n10.0.0.9 1000 1\n"
     "summary 5 4 2 0 0"},
    {"a failure's message from the switch: its control bytes shown, the row one line",
     [](const RecordsDir& dir) {
       // The message holds an escape sequence, a line feed, a carriage return and a delete byte.
       // Each must come out as \x and two hex digits, the line feed as \x0a, so the row stays one
       // line and the terminal obeys nothing in it.
       dir.Write("10.0.0.5/last-run.json",
                 LastRunJson("10.0.0.5", kToday, "send failed",
                             "VLAN \x1b]0;pwned\x07 LINE1\n- 1 HEARTH_GROVE\r\x7f"));
       dir.Write("10.0.0.5/inventory.json", InventoryJson("10.0.0.5", kToday, TypicalVlans()));
     },
     {},
     "10.0.0.5         2026-12-20T03:17:00Z  send failed     2026-12-20T03:17:00Z  12h43m  4      "
     "complete   +0 -0 ~0  failed         VLAN \\x1b]0;pwned\\x07 LINE1\\x0a- 1 "
     "HEARTH_GROVE\\x0d\\x7f\n"
     "1 switch: 1 failed, 0 stale, 0 cut short, 0 changed\n",
     1,
     "10.0.0.5 1000 0\nsummary 1 1 0 0 0"},
};

TEST(FleetStatusTest, TableOfFleets) {
  for (const auto& c : kFleets) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no records carry over from the one before.
    const RecordsDir dir;
    c.make(dir);
    auto args = c.options;
    args.push_back(dir.path());
    const auto table = RunStatus(args);
    // The whole output is compared, header and summary included, so an extra row or a stray
    // trailing space fails too.
    EXPECT_EQ(table.out, std::string(kHeader) + "\n" + c.rows);
    EXPECT_EQ(table.status, c.status);
    // Stays empty even where the exit status is 1: trouble with a switch is told in its row, not
    // as an error of the command.
    EXPECT_EQ(table.err, "");
    // The same arguments and folder with --json in front; the case's options still come before the
    // folder.
    args.insert(args.begin(), "--json");
    const auto json = RunStatus(args);
    EXPECT_EQ(json.status, c.status);
    EXPECT_EQ(Verdicts(json.out), c.verdicts);
  }
}

}  // namespace
}  // namespace vinv::status

namespace vinv::status {
namespace {

// The whole document once, every field: a failed switch whose last good
// record saw changes, and one never good whose last-run.json is from before
// the failures in a row were counted.
TEST(FleetStatusTest, JsonDocumentHasEveryField) {
  const RecordsDir dir;
  // The 2 is the number of failures in a row, and comes back as "consecutive_failures".
  dir.Write("10.0.0.6/last-run.json", LastRunJson("10.0.0.6", kToday, "connect failed",
                                                  "10.0.0.6:23: Connection refused", 2));
  dir.Write("10.0.0.6/inventory.json",
            InventoryJson("10.0.0.6", kYesterday, TypicalVlans(), true, kOneOfEach));
  // No count is given here, so the document must say null and not 0.
  dir.Write("10.0.0.7/last-run.json", LastRunJson("10.0.0.7", kToday, "send failed", "no echo"));
  // 36 hours are 129600 seconds and yesterday's record is 132180 old, so the first switch is stale
  // here, though the 48 hours would have let it pass.
  const auto ran = RunStatus({"--json", "--max-age", "36h", dir.path()});
  EXPECT_EQ(ran.status, 1);
  // Both sides are compared as parsed JSON, so the spacing of this text does not matter.
  const Json want = Json::parse(R"({
    "schema": 1, "now": "2026-12-20T16:00:00Z", "max_age_seconds": 129600,
    "switches": [
      {"switch": "10.0.0.6",
       "last_run": {"started": "2026-12-20T03:17:00Z", "duration_ms": 1003, "ok": false,
                    "consecutive_failures": 2,
                    "failure": {"kind": "connect failed",
                                "message": "10.0.0.6:23: Connection refused"}},
       "last_good": {"started": "2026-12-19T03:17:00Z", "age_seconds": 132180, "vlans": 4,
                     "complete": true, "cut": null, "not_seen": 0,
                     "changes": {"since": "2026-12-19T03:17:00Z", "added": 1, "removed": 1,
                                 "renamed": 1}},
       "failed": true, "stale": true, "cut_short": false, "changed": true, "problems": []},
      {"switch": "10.0.0.7",
       "last_run": {"started": "2026-12-20T03:17:00Z", "duration_ms": 1003, "ok": false,
                    "consecutive_failures": null,
                    "failure": {"kind": "send failed", "message": "no echo"}},
       "last_good": null,
       "failed": true, "stale": true, "cut_short": false, "changed": false, "problems": []}],
    "summary": {"switches": 2, "failed": 2, "stale": 2, "cut_short": 0, "changed": 1}})");
  EXPECT_EQ(Json::parse(ran.out), want) << ran.out;
}

// Stale means older than the limit: a record of exactly that age is not.
TEST(FleetStatusTest, StaleOnlyPastTheLimit) {
  // The cases come in pairs, one exactly at the limit and one a second past it. Without options
  // the limit is 48 hours, from 16:00:00 on the 18th to now. The last pair writes one limit in two
  // ways, 60s and 1m: an age of 60 seconds passes and 61 does not.
  const std::tuple<const char*, std::vector<std::string>, bool> cases[] = {
      {"2026-12-18T16:00:00Z", {}, false},
      {"2026-12-18T15:59:59Z", {}, true},
      {"2026-12-20T04:00:00Z", {"--max-age", "12h"}, false},
      {"2026-12-20T03:59:59Z", {"--max-age", "12h"}, true},
      {"2026-12-20T15:59:00Z", {"--max-age", "60s"}, false},
      {"2026-12-20T15:58:59Z", {"--max-age", "1m"}, true}};
  for (const auto& [started, options, stale] : cases) {
    SCOPED_TRACE(started);
    const RecordsDir dir;
    dir.Write("10.0.0.5/last-run.json", LastRunJson("10.0.0.5", started));
    dir.Write("10.0.0.5/inventory.json", InventoryJson("10.0.0.5", started, TypicalVlans()));
    auto args = options;
    args.insert(args.begin(), "--json");
    args.push_back(dir.path());
    const auto ran = RunStatus(args);
    EXPECT_EQ(Json::parse(ran.out).at("switches").at(0).at("stale").get<bool>(), stale);
    // The last run went well and the listing is whole, so staleness alone decides the exit status.
    EXPECT_EQ(ran.status, stale ? 1 : 0);
  }
}

TEST(FleetStatusTest, AgeTextForAPerson) {
  // Values on either side of each change of unit: 3599 seconds are still "59m" and 3600 are
  // "1h0m". Days are the largest unit, so 400 of them stay days, and a negative age keeps its
  // sign.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0m"},        {59, "0m"},
      {60, "1m"},       {3599, "59m"},
      {3600, "1h0m"},   {86399, "23h59m"},
      {86400, "1d0h"},  {2 * 86400 + 7 * 3600, "2d7h"},
      {-3600, "-1h0m"}, {400 * 86400, "400d0h"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(AgeText(seconds), text) << seconds;
}

TEST(FleetStatusTest, AFolderThatCannotBeListedIsAFailureNotAnEmptyFleet) {
  const RecordsDir dir;
  // A mistyped folder must not pass for a fleet with nothing wrong: nothing goes to standard
  // output, the error names the path, and the exit status is 1.
  const auto ran = RunStatus({dir.path() + "/missing"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "vlan-inventory-status: cannot read the records: " + dir.path() +
                         "/missing: No such file or directory\n");
  // An empty folder is a fleet of none: nothing failed.
  const auto empty = RunStatus({dir.path()});
  // Here the folder can be listed and holds no switches, so all counts are 0 and so is the exit
  // status.
  EXPECT_EQ(empty.status, 0);
  EXPECT_NE(empty.out.find("0 switches: 0 failed"), std::string::npos) << empty.out;
}

}  // namespace
}  // namespace vinv::status

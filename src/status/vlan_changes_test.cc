/*
 * Tests the --changes option from end to end: records are written to a temporary folder, the
 * command is run on it, and exit status, output and error text are compared exactly. A table
 * covers pairs of good records, and a second test covers records that are absent or cannot be
 * used.
 */
#include "status/vlan_changes.h"

#include <gtest/gtest.h>

#include <regex>

#include "status/test_records.h"

namespace vinv::status {
namespace {

using testing::InventoryJson;
using testing::RecordsDir;
using testing::RunStatus;
using testing::Vlan;

// before becomes previous.json, after becomes inventory.json, and want is the whole of standard
// output.
struct ChangesCase {
  const char* name;
  std::vector<Vlan> before;
  std::vector<Vlan> after;
  std::string want;
};

// The cases fix three rules. Order is by number, so 4000 listed before 5 still prints after it.
// Names are compared by bytes, so two names that both show as U+FFFD are a rename when their
// name_hex differs. A line feed inside a name prints as \x0a, so a name cannot pose as a second
// change line.
const ChangesCase kChanges[] = {
    {"equal", {{1, "A", ""}, {10, "Servers", ""}}, {{1, "A", ""}, {10, "Servers", ""}}, ""},
    {"one of each",
     {{1, "A", ""}, {10, "Servers", ""}, {90, "DMZ", ""}},
     {{1, "A", ""}, {10, "SERVERS", ""}, {300, "NEW_LAB", ""}},
     "+ 300 NEW_LAB\n- 90 DMZ\n~ 10 Servers -> SERVERS\n"},
    {"several added and removed, in number order whatever the listing's",
     {{4000, "X", ""}, {5, "Y", ""}},
     {{3000, "C", ""}, {30, "B", ""}, {3, "A", ""}},
     "+ 3 A\n+ 30 B\n+ 3000 C\n- 5 Y\n- 4000 X\n"},
    {"renamed only in bytes that are not UTF-8",
     {{7, "CAF\xEF\xBF\xBD", "434146e9"}},
     {{7, "CAF\xEF\xBF\xBD", "434146ff"}},
     "~ 7 CAF\xEF\xBF\xBD -> CAF\xEF\xBF\xBD\n"},
    {"the same bytes written with and without name_hex",
     {{7, "LAB", "4c4142"}},
     {{7, "LAB", ""}},
     ""},
    {"control bytes shown, one line per change, nothing raw for the terminal",
     {{1, "HEARTH_GROVE", ""}, {20, "TITLE\x1b]0;pwned\x07", ""}},
     {{1, "LINE1\n- 1 HEARTH_GROVE", ""},
      {30, "CR\rDEL\x7f", ""},
      {40,
       "C1\xc2\x9b"
       "2J",
       ""}},
     "+ 30 CR\\x0dDEL\\x7f\n+ 40 C1\\xc2\\x9b2J\n- 20 TITLE\\x1b]0;pwned\\x07\n"
     "~ 1 HEARTH_GROVE -> LINE1\\x0a- 1 HEARTH_GROVE\n"},
};

// Differences are a normal result: the status is 0 whether or not there are changes.
TEST(VlanChangesTest, BetweenThePreviousAndTheLastGoodRecord) {
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    const RecordsDir dir;
    dir.Write("10.0.0.5/previous.json",
              InventoryJson("10.0.0.5", "2026-12-19T03:17:00Z", c.before));
    dir.Write("10.0.0.5/inventory.json",
              InventoryJson("10.0.0.5", "2026-12-20T03:17:00Z", c.after));
    const auto ran = RunStatus({"--changes", "10.0.0.5", dir.path()});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, c.want);
    EXPECT_EQ(ran.err, "");
  }
}

TEST(VlanChangesTest, MissingAndDamagedRecords) {
  const RecordsDir dir;
  // No folder at all, and a switch with one good record.
  auto ran = RunStatus({"--changes", "10.0.0.5", dir.path()});
  // Without a last good record there is nothing to report on, so this fails; below, lacking only
  // previous.json is status 0 with a note on standard error.
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "vlan-inventory-status: no good record of 10.0.0.5 in " + dir.path() + "\n");
  dir.Write("10.0.0.5/inventory.json",
            InventoryJson("10.0.0.5", "2026-12-20T03:17:00Z", testing::TypicalVlans()));
  // The address may also be joined to the option with an equals sign.
  ran = RunStatus({"--changes=10.0.0.5", dir.path()});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err,
            "vlan-inventory-status: 10.0.0.5 has one good record only (no previous.json): "
            "nothing to compare\n");
  // Damaged records, each named, none compared halfway.
  for (const auto& [previous, why] : std::vector<std::pair<std::string, std::string>>{
           {InventoryJson("10.0.0.5", "2026-12-19T03:17:00Z", {{1, "A", ""}, {1, "B", ""}}),
            "VLAN 1 is listed twice"},
           {std::regex_replace(InventoryJson("10.0.0.5", "2026-12-19T03:17:00Z", {{1, "A", ""}}),
                               std::regex("\"vlans\":\\["), "\"vlans\":[],\"vlans\":["),
            "damaged (key 'vlans' given twice)"},
           {"{\"schema\": 1, \"switch\": \"10.0.0.5\", \"vlans\": [{}]}",
            "field 'program' is missing or of the wrong type"}}) {
    // inventory.json stays good from above, so each failure comes from previous.json alone. The
    // doubled key is spliced in with a regex because a Json object cannot be relied on to write
    // one key twice.
    dir.Write("10.0.0.5/previous.json", previous);
    ran = RunStatus({"--changes", "10.0.0.5", dir.path()});
    EXPECT_EQ(ran.status, 1);
    // Even a record that parses in part, such as the one listing VLAN 1 twice, must give no change
    // lines.
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "vlan-inventory-status: 10.0.0.5: previous.json: " + why + "\n");
  }
}

}  // namespace
}  // namespace vinv::status

/*
 * Tests the grouping of names by VLAN number, then the reading of records that feeds it. The
 * grouping cases are built in memory and flattened to short strings, which makes a whole result
 * comparable in one step. The reading test writes real files, good and bad, and checks both the
 * lists and the problem lines.
 */
#include "status/vlan_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "status/test_records.h"

namespace vinv::status {
namespace {

using testing::InventoryJson;
using testing::RecordsDir;

// Per number: each name with the switches carrying it, "NAME(a b)".
std::vector<std::string> Flat(const std::vector<VlanNames>& names) {
  std::vector<std::string> out;
  for (const auto& entry : names) {
    std::string line = std::to_string(entry.id);
    for (const auto& use : entry.names) {
      line += " " + use.bytes + "(";
      for (std::size_t i = 0; i < use.switches.size(); ++i) {
        // The separator goes before every switch but the first, so two switches give "(a b)".
        line += (i == 0 ? "" : " ") + use.switches[i];
      }
      line += ")";
    }
    out.push_back(line);
  }
  return out;
}

TEST(VlanNamesTest, MostUsedNameFirstTiesByBytesConflictsOnlyWhereNamesDiffer) {
  struct Case {
    const char* what;
    std::vector<SwitchVlans> fleet;
    std::vector<std::string> names;
    std::vector<std::string> conflicts;
  };
  const std::vector<Case> cases = {
      {"no switch", {}, {}, {}},
      {"one name everywhere",
       {{"10.0.0.5", {{1, "A"}, {10, "SERVERS"}}}, {"10.0.0.6", {{10, "SERVERS"}}}},
       {"1 A(10.0.0.5)", "10 SERVERS(10.0.0.5 10.0.0.6)"},
       {}},
      {"the most-used name first, whatever its bytes",
       {{"10.0.0.5", {{10, "SERVER_ROOM"}}},
        {"10.0.0.6", {{10, "SERVERS"}}},
        {"10.0.0.7", {{10, "SERVERS"}}}},
       {"10 SERVERS(10.0.0.6 10.0.0.7) SERVER_ROOM(10.0.0.5)"},
       {"10 SERVERS(10.0.0.6 10.0.0.7) SERVER_ROOM(10.0.0.5)"}},
      {"ties by bytes, so case and bytes that are not UTF-8 count",
       {{"10.0.0.5", {{20, "eduroam"}}},
        {"10.0.0.6", {{20, "Eduroam"}}},
        {"10.0.0.7", {{20, "edu\xffroam"}}},
        {"10.0.0.8", {{30, "X"}}}},
       {"20 Eduroam(10.0.0.6) eduroam(10.0.0.5) edu\xffroam(10.0.0.7)", "30 X(10.0.0.8)"},
       {"20 Eduroam(10.0.0.6) eduroam(10.0.0.5) edu\xffroam(10.0.0.7)"}},
      {"a number listed twice counts once, under its first name",
       {{"10.0.0.5", {{40, "FIRST"}, {40, "SECOND"}}}, {"10.0.0.6", {{40, "SECOND"}}}},
       {"40 FIRST(10.0.0.5) SECOND(10.0.0.6)"},
       {"40 FIRST(10.0.0.5) SECOND(10.0.0.6)"}},
  };
  for (const auto& c : cases) {
    const auto names = FleetVlanNames(c.fleet);
    EXPECT_EQ(Flat(names), c.names) << c.what;
    // The conflicts are taken from the grouped result, so they must keep its order of names too.
    EXPECT_EQ(Flat(NameConflicts(names)), c.conflicts) << c.what;
  }
}

TEST(VlanNamesTest, ReadsEachSwitchsLastGoodVlansAndNamesTheRecordsItCannotRead) {
  const RecordsDir dir;
  dir.Write("10.0.0.6/inventory.json",
            InventoryJson("10.0.0.6", "2026-12-20T14:47:00Z", {{10, "SERVERS", ""}}));
  dir.Write("10.0.0.5/inventory.json",
            InventoryJson("10.0.0.5", "2026-12-20T14:47:00Z",
                          {{1, "HEARTH_GROVE", ""}, {10, "SERV\uFFFD", "53455256ff"}}));
  // Cut off in the middle of the object, so it cannot be parsed.
  dir.Write("10.0.0.7/inventory.json", "{\"schema\": 1,");
  dir.Write("10.0.0.8/inventory.json", InventoryJson("10.0.0.5", "2026-12-20T14:47:00Z", {}));
  dir.Folder("10.0.0.9");  // no good record yet
  dir.Folder("not-a-switch");
  std::vector<std::string> problems;
  const auto fleet = ReadLastGoodVlans(dir.path(), &problems);
  ASSERT_EQ(fleet.size(), 2U);
  EXPECT_EQ(fleet[0].switch_name, "10.0.0.5");
  ASSERT_EQ(fleet[0].vlans.size(), 2U);
  EXPECT_EQ(fleet[0].vlans[1].id, 10);
  // The exact bytes come from name_hex, not from the name with U+FFFD.
  EXPECT_EQ(fleet[0].vlans[1].bytes, "SERV\xff");
  EXPECT_EQ(fleet[1].switch_name, "10.0.0.6");
  ASSERT_EQ(problems.size(), 2U);
  // rfind from position 0 tests for a prefix, which leaves the JSON parser's own wording open.
  EXPECT_EQ(problems[0].rfind("10.0.0.7: inventory.json: ", 0), 0U) << problems[0];
  EXPECT_NE(problems[1].find("10.0.0.8: inventory.json: the record of 10.0.0.5"), std::string::npos)
      << problems[1];
}

}  // namespace
}  // namespace vinv::status

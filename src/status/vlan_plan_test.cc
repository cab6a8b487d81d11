/*
 * Checks the VLAN plan from three sides: the text parsers (ignore lists, plan CSV), the comparison
 * of a parsed plan with one switch's VLANs, and the whole status program run over a folder of
 * records. The first two feed literal text to ParseVlanList, VlanPlan::Parse and SiteMap::Parse,
 * then ask VlanPlan::For or PlanDrift about one address. Small helpers turn the results into
 * strings or number lists, so an expectation covers content and order at once. The program tests
 * write records, plan and map into a RecordsDir and compare exit status, standard output and
 * standard error. The two-site export is shared by a parser test and a program test, so a change
 * to its rows shifts the expected line numbers in both.
 */
#include "status/vlan_plan.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "record/record_format.h"
#include "status/test_records.h"
#include "support/failure_catcher.h"

namespace vinv::status {
namespace {

// Gives the set as an ascending list, so a test can state the numbers it wants whatever order the
// text had them in.
std::vector<int> Members(const VlanSet& set) {
  std::vector<int> ids;
  // Starts at 0, which is no VLAN number but has a bit in the set: a parser that set it would show
  // up here. The upper bound is included because VlanSet has kMaxVlanId + 1 bits.
  for (int id = 0; id <= kMaxVlanId; ++id) {
    if (set.test(static_cast<std::size_t>(id))) ids.push_back(id);
  }
  return ids;
}

TEST(VlanPlanTest, IgnoreLists) {
  // Items may come unsorted, repeated or with blanks around them, and a range may start and end at
  // the same number: " 4094 , 7-7,1-2" gives 1, 2, 7 and 4094.
  const std::pair<const char*, std::vector<int>> good[] = {
      {"1,1002-1005", {1, 1002, 1003, 1004, 1005}},
      {"10", {10}},
      {" 4094 , 7-7,1-2", {1, 2, 7, 4094}},
      {"3,3", {3}},
  };
  for (const auto& [text, want] : good) {
    const auto set = ParseVlanList(text);
    // ASSERT leaves the test when the text was refused, so the dereference on the next line does
    // not touch an empty optional.
    ASSERT_TRUE(set) << text;
    EXPECT_EQ(Members(*set), want) << text;
  }
  // One bad item refuses the whole text, so "1," gives no set at all rather than one holding 1.
  // Blanks are accepted around an item but not inside it ("1 2"), and neither a sign nor the five
  // digits of "00001" pass.
  for (const char* bad : {"", ",", "1,", ",1", "0", "4095", "5-3", "a", "1-", "-3", "1--3", "1-2-3",
                          "1 2", "+5", "00001"}) {
    EXPECT_FALSE(ParseVlanList(bad)) << bad;
  }
}

// "id name" per planned VLAN for the switch, by number.
std::vector<std::string> Planned(const VlanPlan& plan, const char* address) {
  std::vector<std::string> out;
  // The address is dereferenced unchecked, so callers must pass a valid one. No map is given, so
  // this shows the plan as it applies without knowledge of sites.
  for (const PlanVlan* vlan : plan.For(*SwitchAddressNumber(address))) {
    // A row without a name still leaves the separating blank, so VID 60 with an empty name reads
    // "60 " in the expectations.
    out.push_back(std::to_string(vlan->id) + " " + vlan->name);
  }
  return out;
}

TEST(VlanPlanTest, PlansAsExportsWriteThem) {
  // NetBox's table export: capitalised headers and other columns; a BOM and
  // CR LF; quoted names; a switches column; a blank last row.
  const VlanPlan plan = VlanPlan::Parse(
      "\xEF\xBB\xBF"
      "ID,VID,Name,Site,Switches,Description\r\n"
      "7,40,QUIET_YARD,HQ,,\"yard, north\"\r\n"
      "8,10,\"SERVERS, \"\"A\"\"\",HQ,,\r\n"
      "9,20,\"TWO\r\nLINES\",HQ,10.0.0.6  10.0.0.5\t10.0.0.6,\r\n"
      "10,20,OTHER,HQ,10.0.0.7,\r\n"
      ",,,,,\r\n");
  // Four rows: the one of commas alone counts for none and raises no error over its empty VID.
  // ASSERT guards the indexing below.
  ASSERT_EQ(plan.vlans().size(), 4u);
  EXPECT_EQ(plan.vlans()[2].line, 4u);
  EXPECT_EQ(plan.vlans()[3].line, 6u);
  // The file has 40 before 10; For returns them by number. The quoted name keeps its CR LF, and
  // its doubled quotes become single ones.
  EXPECT_EQ(Planned(plan, "10.0.0.5"),
            (std::vector<std::string>{"10 SERVERS, \"A\"", "20 TWO\r\nLINES", "40 QUIET_YARD"}));
  EXPECT_EQ(Planned(plan, "10.0.0.7"),
            (std::vector<std::string>{"10 SERVERS, \"A\"", "20 OTHER", "40 QUIET_YARD"}));
  // Both rows of VID 20 name other switches, so this one has no VLAN 20 planned at all.
  EXPECT_EQ(Planned(plan, "10.0.0.8"),
            (std::vector<std::string>{"10 SERVERS, \"A\"", "40 QUIET_YARD"}));
  EXPECT_EQ(plan.vlans()[2].switches.size(), 2u);

  // Only the two columns, LF, lower case, no rows.
  EXPECT_TRUE(VlanPlan::Parse("name,vid\n").vlans().empty());
  // The columns may stand in either order, and the last row needs no line end.
  const VlanPlan two = VlanPlan::Parse("name,vid\nB,2\nA,1");
  EXPECT_EQ(Planned(two, "10.0.0.5"), (std::vector<std::string>{"1 A", "2 B"}));
}

TEST(VlanPlanTest, UnusablePlansAreNamedWithTheirLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "line 1: no header row"},
      {"id,name\n1,A\n", "line 1: no 'vid' column"},
      {"vid,title\n1,A\n", "line 1: no 'name' column"},
      {"vid,name,Name\n1,A,B\n", "line 1: two 'name' columns"},
      {"vid,name\n1,A\n0,B\n", "line 3: VID '0' is not a VLAN number 1 to 4094"},
      {"vid,name\n4095,A\n", "line 2: VID '4095' is not a VLAN number 1 to 4094"},
      {"vid,name\nten,A\n", "line 2: VID 'ten' is not a VLAN number 1 to 4094"},
      {"vid,name\n,A\n", "line 2: VID '' is not a VLAN number 1 to 4094"},
      {"vid,name\n1,A\n\"2\",\"B\nC\"\n2,D\n",
       "line 5: VID 2 twice for every switch, first at line 3"},
      {"vid,name,switches\n5,A,10.0.0.5\n5,B,\n",
       "line 3: VID 5 twice for 10.0.0.5, first at line 2"},
      {"vid,name,switches\n5,A,\n5,B,10.0.0.6\n",
       "line 3: VID 5 twice for every switch, first at line 2"},
      {"vid,name,switches\n5,A,10.0.0.5 10.0.0.6\n5,B,10.0.0.7 10.0.0.6\n",
       "line 3: VID 5 twice for 10.0.0.6, first at line 2"},
      {"vid,name,switches\n5,A,10.0.0.05\n",
       "line 2: '10.0.0.05' is not a switch address such as 10.0.0.5"},
      {"vid,name\n5,CAF\xE9\n", "line 2: the name of VID 5 is not UTF-8"},
      {"vid,name\n5,A,extra\n", "line 2: 3 fields, the header has 2"},
      {"vid,name\n5\n", "line 2: 1 fields, the header has 2"},
      {"vid,name\n5,\"A\n", "line 2: a quoted field is not closed"},
      {"vid,name,site\n5,A,HQ\n5,B,Depot\n5,C, HQ\n",
       "line 4: VID 5 twice for site=HQ, first at line 2"},
      {"vid,name,status\n5,A,Container\n",
       "line 2: status 'Container' of VID 5 is none of Active, Reserved and Deprecated"},
      {"VID;Name\n10;\"SERVERS\"\n",
       "line 1 has no comma; the file looks separated by ';' \u2014 save it as CSV with commas"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    // Parse sees text only, so its message starts at the line; the path in front of it appears
    // only in the program tests further down.
    const Failure f = vinv::testing::CatchFailure([&] { (void)VlanPlan::Parse(text); });
    EXPECT_EQ(f.kind(), "unusable plan");
    EXPECT_EQ(f.message(), want);
  }
  // Two VIDs on different switches are no repeat.
  EXPECT_EQ(VlanPlan::Parse("vid,name,switches\n5,A,10.0.0.5\n5,B,10.0.0.6\n").vlans().size(), 2u);
}

// Writes the names as raw bytes, unescaped, so the expectations can hold bytes that are not UTF-8.
// The scope is not written; a test that needs it adds it itself.
std::string Lines(const std::vector<Difference>& drift) {
  std::string text;
  for (const auto& d : drift) {
    const char* kind = d.kind == DriftKind::kMissing      ? "missing"
                       : d.kind == DriftKind::kUnexpected ? "unexpected"
                       : d.kind == DriftKind::kMisnamed   ? "misnamed"
                                                          : "deprecated";
    text += std::string(kind) + " " + std::to_string(d.id) + " " + d.bytes;
    if (d.kind == DriftKind::kMisnamed) text += " (plan: " + d.plan + ")";
    text += "\n";
  }
  return text;
}

TEST(VlanPlanTest, DriftOfOneSwitch) {
  const VlanPlan plan = VlanPlan::Parse(
      "vid,name,switches\n"
      "1,HEARTH_GROVE,\n"
      "10,SERVERS,\n"
      "40,QUIET_YARD,\n"
      "50,ONLY_ON_5,10.0.0.5\n"
      "1003,RESERVED,\n");
  // Deliberately out of number order, as PlanDrift must not depend on the order in which the
  // switch lists its VLANs.
  const std::vector<NamedVlan> matching = {{50, "ONLY_ON_5"},
                                           {1, "HEARTH_GROVE"},
                                           {40, "QUIET_YARD"},
                                           {10, "SERVERS"},
                                           {1003, "RESERVED"}};
  struct Case {
    const char* what;
    const char* address;
    std::vector<NamedVlan> vlans;
    const char* ignore;
    std::string want;
  };
  // In the ignore case 1 is misnamed, 1002 is unplanned and the planned 1003 is absent, yet
  // "1,1002-1005" silences all three: ignoring works on the number, whichever side has it. In the
  // last case "ONLY_ON_5 " and the RESERVED between a tab and a no-break space match once
  // stripped, while a difference in letter case or an extra byte does not.
  const Case cases[] = {
      {"the plan", "10.0.0.5", matching, "", ""},
      {"one missing, one added, one renamed, in number order",
       "10.0.0.5",
       {{130, "New Lab"},
        {1, "HEARTH_GROVE"},
        {10, "SERVER_ROOM"},
        {50, "ONLY_ON_5"},
        {1003, "RESERVED"}},
       "",
       "misnamed 10 SERVER_ROOM (plan: SERVERS)\nmissing 40 QUIET_YARD\nunexpected 130 New Lab\n"},
      {"a VLAN planned for another switch is unexpected here", "10.0.0.6", matching, "",
       "unexpected 50 ONLY_ON_5\n"},
      {"ignored numbers, on either side",
       "10.0.0.6",
       {{1, "default"}, {10, "SERVERS"}, {40, "QUIET_YARD"}, {1002, "fddi"}},
       "1,1002-1005",
       ""},
      {"nothing listed", "10.0.0.5", {}, "1-4094", ""},
      {"names compare by their bytes, or as NetBox stores the switch's (its blanks stripped)",
       "10.0.0.5",
       {{1, "HEARTH_GROVE"},
        {10, "SERVERS\xE9"},
        {40, "quiet_yard"},
        {50, "ONLY_ON_5 "},
        {1003, "\tRESERVED\xC2\xA0"}},
       "",
       "misnamed 10 SERVERS\xE9 (plan: SERVERS)\nmisnamed 40 quiet_yard (plan: QUIET_YARD)\n"},
  };
  for (const auto& c : cases) {
    // ParseVlanList refuses an empty text, and its result is dereferenced here, so a case that
    // ignores nothing takes an empty VlanSet instead.
    const VlanSet ignore = *c.ignore ? *ParseVlanList(c.ignore) : VlanSet();
    EXPECT_EQ(Lines(PlanDrift(plan, *SwitchAddressNumber(c.address), c.vlans, ignore)), c.want)
        << c.what;
  }
}

// NetBox's VLAN export of two sites as it writes it: its columns, a BOM, CR
// LF, a Prefixes cell of two lines, each VID once per site.
constexpr const char* kTwoSiteExport =
    "\xEF\xBB\xBFID,VID,Name,Site,Group,Prefixes,Tenant,Status,Role,Description\r\n"
    "1,1,HEARTH_GROVE,,,,,Active,,\r\n"
    "2,10,SERVERS,HQ,,\"10.1.0.0/24\r\n10.1.1.0/24\",,Active,Servers,\r\n"
    "3,10,SERVERS,Depot,,,,Active,,\r\n"
    "4,20,LAB,HQ,,,,Active,,\r\n"
    "5,20,WORKSHOP,Depot,,,,Active,,\r\n"
    "6,30,SPARE,HQ,,,,Reserved,,\r\n"
    "7,40,OLD_VOICE,Depot,,,,Deprecated,,\r\n"
    "8,50, PRINTERS ,,,,,active,,\r\n"
    "9,60,,,,,,,,\r\n";

TEST(VlanPlanTest, AnExportOfSeveralSitesAppliesSiteBySite) {
  const VlanPlan plan = VlanPlan::Parse(kTwoSiteExport);
  // Without a map a VID of two sites has no telling where each row goes.
  std::vector<std::size_t> lines;
  // left_out holds indexes into vlans(), not line numbers or VIDs, so each is looked up to get its
  // line.
  for (const std::size_t i : plan.left_out()) lines.push_back(plan.vlans()[i].line);
  EXPECT_EQ(lines, (std::vector<std::size_t>{3, 5, 6, 7}));
  // 30 and 40 each belong to a single site, so without a map they apply to every switch.
  EXPECT_EQ(Planned(plan, "10.0.0.5"),
            (std::vector<std::string>{"1 HEARTH_GROVE", "30 SPARE", "40 OLD_VOICE", "50 PRINTERS",
                                      "60 "}));
  // Only the name of VID 50 had blanks to strip. The note keeps the name as the file had it, so
  // the change can be shown to the user.
  ASSERT_EQ(plan.changed().size(), 1u);
  EXPECT_EQ(plan.changed()[0].line, 10u);
  EXPECT_EQ(plan.changed()[0].given, " PRINTERS ");

  const SiteMap map = SiteMap::Parse("address,site\n10.0.0.5,HQ\n10.0.0.6,Depot\n");
  const auto drift = [&](const char* address, const std::vector<NamedVlan>& vlans) {
    std::string text;
    for (const auto& d : PlanDrift(plan, *SwitchAddressNumber(address), vlans, {}, &map)) {
      // Lines ends in a newline, which is cut so that the scope can follow on the same line. A
      // difference without name or scope therefore ends in two blanks: "missing 60  ".
      text += Lines({d}).substr(0, Lines({d}).size() - 1) + " " + ScopeText(d.scope) + "\n";
    }
    return text;
  };
  // A reserved VLAN may be absent; a deprecated one is drift where it is
  // still; the plan's blanks are NetBox's to strip; no name: any name.
  EXPECT_EQ(drift("10.0.0.5", {{1, "HEARTH_GROVE"},
                               {10, "SERVERS"},
                               {20, "WORKSHOP"},
                               {40, "OLD_VOICE"},
                               {50, "PRINTERS"},
                               {60, "ANYTHING"}}),
            "misnamed 20 WORKSHOP (plan: LAB) site=HQ\nunexpected 40 OLD_VOICE site=HQ\n");
  // The same plan seen from Depot: 20 is WORKSHOP and matches, 30 is HQ's and so unexpected, 40 is
  // deprecated but still there. The nameless 60 accepts any name, yet is missed when the VLAN
  // itself is absent.
  EXPECT_EQ(drift("10.0.0.6", {{1, "HEARTH_GROVE"},
                               {10, "SERVERS"},
                               {20, "WORKSHOP"},
                               {30, "SPARE"},
                               {40, "OLD_VOICE"},
                               {50, "PRINTERS"}}),
            "unexpected 30 SPARE site=Depot\ndeprecated 40 OLD_VOICE site=Depot\nmissing 60  \n");
  // A switch the map does not name: the rows of neither site nor group only.
  EXPECT_EQ(drift("10.0.0.9", {{1, "HEARTH_GROVE"}, {10, "SERVERS"}, {50, "PRINTERS"}, {60, ""}}),
            "unexpected 10 SERVERS \n");

  // The narrowest row of a VID applies: site and group, group, site, neither.
  const VlanPlan nested = VlanPlan::Parse(
      "vid,name,site,group\n7,ALL,,\n7,AT_HQ,HQ,\n7,IN_CAMPUS,,Campus\n7,HQ_CAMPUS,HQ,Campus\n"
      "7,IN_YARD,,Yard\n8,ALL,,\n8,AT_HQ,HQ,\n");
  // The map has no header row here; its columns are then address, site and group.
  const SiteMap places =
      SiteMap::Parse("10.0.0.5,HQ,Campus\n10.0.0.6,HQ,\n10.0.0.7,Depot,Yard\n10.0.0.8,Depot,\n");
  const std::pair<const char*, std::vector<std::string>> narrowest[] = {
      {"10.0.0.5", {"7 HQ_CAMPUS", "8 AT_HQ"}},
      {"10.0.0.6", {"7 AT_HQ", "8 AT_HQ"}},
      {"10.0.0.7", {"7 IN_YARD", "8 ALL"}},
      {"10.0.0.8", {"7 ALL", "8 ALL"}},
      {"10.0.0.9", {"7 ALL", "8 ALL"}}};
  for (const auto& [address, want] : narrowest) {
    std::vector<std::string> got;
    for (const PlanVlan* vlan : nested.For(*SwitchAddressNumber(address), &places)) {
      got.push_back(std::to_string(vlan->id) + " " + vlan->name);
    }
    EXPECT_EQ(got, want) << address;
  }

  // NetBox's export with a site and a group in each row, and a map that
  // gives a switch its site only (the device export has no VLAN group) or
  // its group only: the rows of its site in any group, or of its group at
  // any site, apply to it, below its own scope's; of two, the file's first.
  const VlanPlan grouped = VlanPlan::Parse(
      "VID,Name,Site,Group\n1,ALL,,\n10,HQ_LAN,HQ,HQ-VLANs\n10,DEPOT_LAN,Depot,Depot-VLANs\n"
      "20,HQ_ONLY,HQ,\n20,HQ_GROUPED,HQ,HQ-VLANs\n30,FIRST,HQ,Wing-A\n30,SECOND,HQ,Wing-B\n"
      "40,YARD_AT_DEPOT,Depot,Yard\n40,YARD,,Yard\n");
  // Each switch has half a scope: two have a site without a group, the last a group without a
  // site.
  const SiteMap partly = SiteMap::Parse("10.0.0.5,HQ,\n10.0.0.6,Depot,\n10.0.0.7,,Yard\n");
  const std::pair<const char*, std::vector<std::string>> partial[] = {
      {"10.0.0.5", {"1 ALL", "10 HQ_LAN", "20 HQ_ONLY", "30 FIRST"}},
      {"10.0.0.6", {"1 ALL", "10 DEPOT_LAN", "40 YARD_AT_DEPOT"}},
      {"10.0.0.7", {"1 ALL", "40 YARD"}},
      {"10.0.0.9", {"1 ALL"}}};
  for (const auto& [address, want] : partial) {
    std::vector<std::string> got;
    for (const PlanVlan* vlan : grouped.For(*SwitchAddressNumber(address), &partly)) {
      got.push_back(std::to_string(vlan->id) + " " + vlan->name);
    }
    EXPECT_EQ(got, want) << address << ", a map of sites only or groups only";
  }
}

// The program over a records folder: the lines, the summary, the exit
// status, the JSON, and what goes to standard error.
TEST(VlanPlanTest, ThePlanOverAFleetsRecords) {
  using testing::InventoryJson;
  const testing::RecordsDir dir;
  const char* const today = "2026-12-20T03:17:00Z";
  // Lacks the planned 40 and has an unplanned 130, while the next record has only a renamed 10 and
  // the third matches the plan in full.
  dir.Write("10.0.0.5/inventory.json",
            InventoryJson("10.0.0.5", today,
                          {{1, "HEARTH_GROVE", ""}, {10, "SERVERS", ""}, {130, "New Lab", ""}}));
  dir.Write(
      "10.0.0.6/inventory.json",
      InventoryJson("10.0.0.6", today,
                    {{1, "HEARTH_GROVE", ""}, {10, "SERVER_ROOM", ""}, {40, "QUIET_YARD", ""}}));
  dir.Write("10.0.0.10/inventory.json",
            InventoryJson("10.0.0.10", today,
                          {{1, "HEARTH_GROVE", ""}, {10, "SERVERS", ""}, {40, "QUIET_YARD", ""}}));
  dir.Folder("10.0.0.11");  // no good record yet: left out
  // The plan lies in the records folder itself and must not be taken for a switch: the summary
  // still counts three.
  dir.Write("plan.csv", "VID,Name\r\n1,HEARTH_GROVE\r\n10,SERVERS\r\n40,QUIET_YARD\r\n");
  const std::string plan = dir.path() + "/plan.csv";

  auto ran = testing::RunStatus({"--plan", plan, dir.path()});
  // Exit status 1 tells of drift without anything on standard error; a run that cannot be made at
  // all gives 2.
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out,
            "10.0.0.5   missing     40 QUIET_YARD\n"
            "10.0.0.5   unexpected  130 New Lab\n"
            "10.0.0.6   misnamed    10 SERVER_ROOM (plan: SERVERS)\n"
            "3 switches: 2 with drift (1 missing, 1 unexpected, 1 misnamed)\n");

  ran = testing::RunStatus({"--plan", plan, "--json", dir.path()});
  EXPECT_EQ(ran.status, 1);
  const auto doc = nlohmann::json::parse(ran.out);
  EXPECT_EQ(doc["plan"], plan);
  // The JSON lists switches without drift too, while the text has lines only for differences.
  EXPECT_EQ(doc["switches"].size(), 3u);
  EXPECT_EQ(doc["switches"][0]["missing"],
            nlohmann::json::parse(R"([{"id":40,"name":"QUIET_YARD"}])"));
  EXPECT_EQ(doc["switches"][1]["misnamed"],
            nlohmann::json::parse(R"([{"id":10,"name":"SERVER_ROOM","plan":"SERVERS"}])"));
  EXPECT_EQ(doc["switches"][2]["switch"], "10.0.0.10");
  // Every count is present even at 0, whereas the text leaves out deprecated, unread and the like
  // when there are none.
  EXPECT_EQ(doc["summary"], nlohmann::json::parse(R"({"switches":3,"drifting":2,"missing":1,
            "unexpected":1,"misnamed":1,"deprecated":0,"unread":0,"left_out":0,"unmapped":0})"));

  // What the plan leaves out, and a damaged record: named on standard
  // error and counted, the others compared.
  dir.Write("10.0.0.6/inventory.json", "{\"schema\": 3}");
  ran = testing::RunStatus({"--ignore", "40,100-200", "--plan", plan, dir.path()});
  // Still 1 without any drift: a record that could not be read keeps the run from passing as a
  // match.
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out,
            "2 switches: 0 with drift (0 missing, 0 unexpected, 0 misnamed), 1 record not read\n");
  EXPECT_EQ(ran.err,
            "vlan-inventory-status: 10.0.0.6: inventory.json: schema 3, newer than this program "
            "reads (1)\n");
  std::filesystem::remove(dir.path() + "/10.0.0.6/inventory.json");
  ran = testing::RunStatus({"--ignore", "40,100-200", "--plan", plan, dir.path()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "2 switches: 0 with drift (0 missing, 0 unexpected, 0 misnamed)\n");

  // An unusable plan: exit 2, the file and the line, nothing on standard output.
  dir.Write("bad.csv", "vid,name\n1,A\n\"x\",B\n");
  ran = testing::RunStatus({"--plan", dir.path() + "/bad.csv", dir.path()});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "vlan-inventory-status: unusable plan: " + dir.path() +
                         "/bad.csv: line 3: VID 'x' is not a VLAN number 1 to 4094\n");
  // A file that cannot be opened has no line to name, so the system's own error text follows the
  // path.
  ran = testing::RunStatus({"--plan", dir.path() + "/none.csv", dir.path()});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.err, "vlan-inventory-status: unusable plan: " + dir.path() +
                         "/none.csv: No such file or directory\n");
}

// The two-site export over a fleet's records, with NetBox's device export
// as the map, and without one.
TEST(VlanPlanTest, AnExportOfSeveralSitesOverAFleetsRecords) {
  using testing::InventoryJson;
  const testing::RecordsDir dir;
  const char* const today = "2026-12-20T03:17:00Z";
  // VID 60 is called X, Y and Z on the three switches; the plan gives it no name, so none of them
  // is misnamed.
  dir.Write("10.0.0.5/inventory.json", InventoryJson("10.0.0.5", today,
                                                     {{1, "HEARTH_GROVE", ""},
                                                      {10, "SERVERS", ""},
                                                      {20, "LAB", ""},
                                                      {50, "PRINTERS", ""},
                                                      {60, "X", ""}}));
  dir.Write("10.0.0.6/inventory.json", InventoryJson("10.0.0.6", today,
                                                     {{1, "HEARTH_GROVE", ""},
                                                      {10, "SERVERS", ""},
                                                      {20, "WORKSHOP", ""},
                                                      {40, "OLD_VOICE", ""},
                                                      {50, "PRINTERS", ""},
                                                      {60, "Y", ""}}));
  dir.Write("10.0.0.9/inventory.json",
            InventoryJson("10.0.0.9", today,
                          {{1, "HEARTH_GROVE", ""}, {50, "PRINTERS", ""}, {60, "Z", ""}}));
  dir.Write("vlans.csv", kTwoSiteExport);
  dir.Write("devices.csv",
            "Name,Status,Site,Rack,Role,Primary IPv4\r\n"
            "core-1,Active,HQ,R1,Core,10.0.0.5/24\r\n"
            "edge-1,Active,Depot,,Edge,10.0.0.6/24\r\n");
  const std::string plan = dir.path() + "/vlans.csv";
  const std::string sites = dir.path() + "/devices.csv";

  auto ran = testing::RunStatus({"--plan", plan, "--sites", sites, dir.path()});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out,
            "10.0.0.6   deprecated  40 OLD_VOICE site=Depot\n"
            "3 switches: 1 with drift (0 missing, 0 unexpected, 0 misnamed, 1 deprecated), 1 "
            "switch not in the site map (held to the rows of neither site nor group)\n");

  ran = testing::RunStatus({"--plan", plan, "--sites", sites, "--json", dir.path()});
  const auto doc = nlohmann::json::parse(ran.out);
  EXPECT_EQ(doc["switches"][1]["site"], "Depot");
  EXPECT_EQ(doc["switches"][1]["deprecated"],
            nlohmann::json::parse(R"([{"id":40,"name":"OLD_VOICE","site":"Depot"}])"));
  // The key is absent rather than empty for a switch the map does not name, so a reader can tell
  // the two apart.
  EXPECT_FALSE(doc["switches"][2].contains("site"));
  EXPECT_EQ(doc["changed"], nlohmann::json::parse(R"([{"line":10,"id":50,"given":" PRINTERS ",
            "read":"PRINTERS","why":"blanks NetBox strips"}])"));
  EXPECT_EQ(doc["summary"]["unmapped"], 1);
  EXPECT_EQ(doc["summary"]["deprecated"], 1);

  // Without the map: the rows of a VID at two sites are left out, and said.
  ran = testing::RunStatus({"--plan", plan, "--json", dir.path()});
  // The rows come in the file's order, each with its site, so the user can find them in the
  // export.
  EXPECT_EQ(nlohmann::json::parse(ran.out)["left_out"],
            nlohmann::json::parse(R"([{"line":3,"id":10,"site":"HQ"},{"line":5,"id":10,
            "site":"Depot"},{"line":6,"id":20,"site":"HQ"},{"line":7,"id":20,"site":"Depot"}])"));
  ran = testing::RunStatus({"--plan", plan, dir.path()});
  EXPECT_EQ(ran.status, 1);
  // With the rows of 10 and 20 left out, each of the two switches has both numbers unexpected,
  // which makes the 4. The row of 40 is at one site only and still applies, so its deprecation
  // shows, and without a map no line ends in a site.
  EXPECT_EQ(ran.out,
            "10.0.0.5   unexpected  10 SERVERS\n"
            "10.0.0.5   unexpected  20 LAB\n"
            "10.0.0.6   unexpected  10 SERVERS\n"
            "10.0.0.6   unexpected  20 WORKSHOP\n"
            "10.0.0.6   deprecated  40 OLD_VOICE\n"
            "3 switches: 2 with drift (0 missing, 4 unexpected, 0 misnamed, 1 deprecated), 4 plan "
            "rows left out (a VID in more than one site or group; --sites says where each "
            "applies)\n");

  // A map that cannot be used: exit 2, the file and the line.
  dir.Write("bad.csv", "address,site\n10.0.0.5,HQ\n10.0.0.5,Depot\n");
  // The plan is the usable one from above, so the failure can only come from the map, and no drift
  // is printed before it.
  ran = testing::RunStatus({"--plan", plan, "--sites", dir.path() + "/bad.csv", dir.path()});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "vlan-inventory-status: unusable site map: " + dir.path() +
                         "/bad.csv: line 3: 10.0.0.5 twice, first at line 2\n");
}

}  // namespace
}  // namespace vinv::status

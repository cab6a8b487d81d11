#include "status/netbox_csv.h"

#include <gtest/gtest.h>

#include "status/netbox_import_check.h"
#include "status/netbox_rules.h"
#include "status/site_map.h"
#include "status/test_records.h"

namespace vinv::status {
namespace {

TEST(NetboxCsvTest, OneRowPerNumberUnderItsMostUsedName) {
  // Three switches: 1 everywhere; 10 under two names, the most-used first
  // and a tie broken by bytes; names that need quoting; a name with a
  // control byte, written exact.
  const std::vector<SwitchVlans> fleet = {
      {"10.0.0.5", {{1, "HEARTH_GROVE"}, {10, "SERVERS"}, {20, "LAB, EAST"}, {30, "B"}}},
      {"10.0.0.6", {{1, "HEARTH_GROVE"}, {10, "SERVER_ROOM"}, {30, "A"}}},
      {"10.0.0.7",
       {{1, "HEARTH_GROVE"}, {10, "SERVERS"}, {40, "say \"hi\""}, {50, std::string("BELL\x07")}}},
  };
  const auto names = FleetVlanNames(fleet);
  struct Case {
    NetboxScope scope;
    std::string header;
    std::string first;
  };
  const Case cases[] = {
      {{}, "vid,name,status,description", ""},
      {{"group", "Campus, north"}, "group,vid,name,status,description", "\"Campus, north\","},
      {{"site", "HQ"}, "site,vid,name,status,description", "HQ,"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetboxCsv(names, fleet.size(), c.scope),
              c.header + "\r\n" +                                             //
                  c.first + "1,HEARTH_GROVE,active,on 3 of 3 switches\r\n" +  //
                  c.first +
                  "10,SERVERS,active,\"on 2 of 3 switches; also \"\"SERVER_ROOM\"\" on 1\"\r\n" +
                  c.first + "20,\"LAB, EAST\",active,on 1 of 3 switches\r\n" +               //
                  c.first + "30,A,active,\"on 1 of 3 switches; also \"\"B\"\" on 1\"\r\n" +  //
                  c.first + "40,\"say \"\"hi\"\"\",active,on 1 of 3 switches\r\n" +          //
                  c.first + "50,BELL\x07,active,on 1 of 3 switches\r\n")
        << c.scope.column;
  }
  // One switch is "1 switch".
  const std::string one =
      "vid,name,status,description\r\n1,HEARTH_GROVE,active,on 1 of 1 switch\r\n";
  EXPECT_EQ(NetboxCsv(FleetVlanNames({fleet[0]}), 1, {}).substr(0, one.size()), one);
  EXPECT_EQ(NetboxCsv({}, 0, {}), "vid,name,status,description\r\n");
}

// Through the program: the switches' last good records, a record that cannot
// be read named and the rest written; then the file given back as a plan.
TEST(NetboxCsvTest, TheFleetsImportFileAndItsRoundTripThroughThePlan) {
  using testing::InventoryJson;
  const testing::RecordsDir dir;
  const char* const today = "2026-12-20T03:17:00Z";
  dir.Write("10.0.0.5/inventory.json",
            InventoryJson("10.0.0.5", today,
                          {{1, "HEARTH_GROVE", ""}, {10, "SERVERS", ""}, {20, "LAB, EAST", ""}}));
  dir.Write("10.0.0.6/inventory.json",
            InventoryJson("10.0.0.6", today, {{1, "HEARTH_GROVE", ""}, {10, "SERVER_ROOM", ""}}));
  dir.Write("10.0.0.7/inventory.json",
            InventoryJson("10.0.0.7", today, {{1, "HEARTH_GROVE", ""}, {10, "SERVERS", ""}}));
  dir.Write("10.0.0.8/inventory.json", "{");
  auto ran = testing::RunStatus({"--netbox-csv", "--group", "Campus", dir.path()});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out,
            "group,vid,name,status,description\r\n"
            "Campus,1,HEARTH_GROVE,active,on 3 of 3 switches\r\n"
            "Campus,10,SERVERS,active,\"on 2 of 3 switches; also \"\"SERVER_ROOM\"\" on 1\"\r\n"
            "Campus,20,\"LAB, EAST\",active,on 1 of 3 switches\r\n");
  EXPECT_EQ(ran.err.rfind("vlan-inventory-status: 10.0.0.8: inventory.json: ", 0), 0u) << ran.err;

  // 10.0.0.5 carries every VLAN under its most-used name: nothing missing or
  // misnamed; the others miss what they do not carry and 10.0.0.6 is misnamed.
  dir.Write("netbox.csv", ran.out);
  ran = testing::RunStatus({"--plan", dir.path() + "/netbox.csv", dir.path()});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out,
            "10.0.0.6   misnamed    10 SERVER_ROOM (plan: SERVERS)\n"
            "10.0.0.6   missing     20 LAB, EAST\n"
            "10.0.0.7   missing     20 LAB, EAST\n"
            "3 switches: 2 with drift (2 missing, 0 unexpected, 1 misnamed), 1 record not read\n");
}

// A name that is not UTF-8 goes out as the record's name shows it: NetBox
// and the plan take only UTF-8, and the file still reads back as a plan.
TEST(NetboxCsvTest, ANameThatIsNotUtf8IsWrittenAsTheRecordShowsIt) {
  using testing::InventoryJson;
  const testing::RecordsDir dir;
  const char* const today = "2026-12-20T03:17:00Z";
  dir.Write("10.0.0.5/inventory.json",
            InventoryJson("10.0.0.5", today,
                          {{1, "HEARTH_GROVE", ""}, {40, "BAD\xef\xbf\xbd", "424144ff"}}));
  auto ran = testing::RunStatus({"--netbox-csv", dir.path()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out,
            "vid,name,status,description\r\n"
            "1,HEARTH_GROVE,active,on 1 of 1 switch\r\n"
            "40,BAD\xef\xbf\xbd,active,on 1 of 1 switch\r\n");
  // Changed to suit NetBox, so told as the other changes are.
  EXPECT_EQ(ran.err,
            "vlan-inventory-status: VID 40: a name that is not UTF-8 or holds a NUL written as "
            "\"BAD\xef\xbf\xbd\", as NetBox takes neither\n");
  dir.Write("netbox.csv", ran.out);
  ran = testing::RunStatus({"--plan", dir.path() + "/netbox.csv", dir.path()});
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_EQ(ran.out.rfind("10.0.0.5   misnamed    40 BAD", 0), 0u) << ran.out;
}

// Fleets with what the switches allow and NetBox does not: a VID under six
// long names, a VID no switch names, two VIDs of one name, a name past 64
// characters with multi-byte ones where it is cut, blanks at a name's ends.
struct TestFleet {
  const char* what;
  std::vector<SwitchVlans> switches;
};

std::vector<TestFleet> TestFleets() {
  const std::string wing = "ENGINEERING_WING_";
  std::vector<SwitchVlans> six;
  for (int i = 0; i < 6; ++i) {
    six.push_back(
        {"10.0.0." + std::to_string(5 + i),
         {{1, "HEARTH_GROVE"},
          {20, wing + "FLOOR_" + std::to_string(i) + "_EAST_CORRIDOR"},
          {30, "\xE2\x82\xAC" + std::string(40, 'E') + std::to_string(i) + "\xE2\x82\xAC"}}});
  }
  std::string long_name(50, 'N');  // then 15 times U+00E9, the cut among them
  for (int i = 0; i < 15; ++i) long_name += "\xC3\xA9";
  return {
      {"six names of VID 20 and of VID 30, the cut among multi-byte ones", six},
      {"a blank name, a shared name, a long one, blanks at the ends",
       {{"10.0.0.5",
         {{5, ""},
          {20, "LAB"},
          {30, "LAB"},
          {40, long_name},
          {50, " SERVERS\t"},
          {60, "LAB (30)"}}},
        {"10.0.0.6", {{5, "   "}, {20, "LAB"}, {30, "LAB"}, {40, long_name + "X"}}}}},
      {"a NUL in a name, in another name of its VID, and a name that is not UTF-8",
       {{"10.0.0.5", {{5, std::string("A\0B", 3)}, {6, "C\xff"}, {7, "D"}}},
        {"10.0.0.6", {{5, std::string("A\0B", 3)}, {6, "C\xff"}, {7, std::string("\0", 1)}}},
        {"10.0.0.7", {{7, "D"}}}}},
      // A record's name past what a switch shows: its note of the full name
      // fills the description, and the group's note must still not pass 200.
      {"a name whose shortened form is another VID's name in the group",
       {{"10.0.0.5",
         {{30, NetboxFitName(std::string(300, 'N'), " (40)")}, {40, std::string(300, 'N')}}}}},
      {"nothing", {}},
  };
}

TEST(NetboxCsvTest, EveryImportFileIsOneNetboxTakesWhole) {
  // The helper catches what it is for: the rows NetBox refuses.
  EXPECT_EQ(testing::NetboxImportFaults("group,vid,name,status,description\r\n"
                                        "G,5,,active,\r\n"
                                        "G,20,LAB,active," +
                                        std::string(201, 'd') + "\r\n" +
                                        "G,30,LAB,active,\r\n"
                                        "G,4095,X,active,\r\n" +
                                        std::string("G,6,N\0L,active,\r\n", 17)),
            (std::vector<std::string>{
                "line 2: name is empty", "line 3: description longer than 200 characters",
                "line 4: name 'LAB' twice in group 'G', first at line 3",
                "line 5: vid '4095' is not 1 to 4094", "line 6: a field with a NUL"}));
  const SiteMap map =
      SiteMap::Parse("address,site,group\n10.0.0.5,HQ,Campus\n10.0.0.6,HQ,\n10.0.0.7,Depot,Yard\n");
  for (const auto& fleet : TestFleets()) {
    const auto names = FleetVlanNames(fleet.switches);
    for (const NetboxScope& scope :
         {NetboxScope{}, NetboxScope{"group", "Campus"}, NetboxScope{"site", "HQ"}}) {
      std::vector<std::string> notes;
      const std::string csv = NetboxCsv(names, fleet.switches.size(), scope, &notes);
      EXPECT_EQ(testing::NetboxImportFaults(csv), std::vector<std::string>())
          << fleet.what << ", " << scope.column << ":\n"
          << csv;
    }
    std::vector<std::string> notes;
    const std::string csv = NetboxCsvBySite(NetboxParts(fleet.switches, map, &notes), &notes);
    EXPECT_EQ(testing::NetboxImportFaults(csv), std::vector<std::string>())
        << fleet.what << ", by site:\n"
        << csv;
  }
}

TEST(NetboxCsvTest, RowsChangedToSuitNetboxAreToldInTheRowAndOnStandardError) {
  const auto fleets = TestFleets();
  const std::string e40(40, 'E');
  std::vector<std::string> notes;
  std::string csv = NetboxCsv(FleetVlanNames(fleets[0].switches), 6, {}, &notes);
  EXPECT_EQ(csv.substr(csv.find("\r\n20,")),
            "\r\n20,ENGINEERING_WING_FLOOR_0_EAST_CORRIDOR,active,\"on 1 of 6 switches; also "
            "\"\"ENGINEERING_WING_FLOOR_1_EAST_CORRIDOR\"\" on 1; also "
            "\"\"ENGINEERING_WING_FLOOR_2_EAST_CORRIDOR\"\" on 1; also "
            "\"\"ENGINEERING_WING_FLOOR_3_EAST_CORRIDOR\"\" on 1; and 2 more names\"\r\n"
            "30,\xE2\x82\xAC" +
                e40 + "0\xE2\x82\xAC,active,\"on 1 of 6 switches; also \"\"\xE2\x82\xAC" + e40 +
                "1\xE2\x82\xAC\"\" on 1; also \"\"\xE2\x82\xAC" + e40 +
                "2\xE2\x82\xAC\"\" on 1; and 3 more names\"\r\n");
  EXPECT_EQ(notes,
            (std::vector<std::string>{"VID 20: the description cut to NetBox's 200 characters",
                                      "VID 30: the description cut to NetBox's 200 characters"}));

  // In a group: each name once, the first VID keeping it.
  notes.clear();
  csv = NetboxCsv(FleetVlanNames(fleets[1].switches), 2, {"group", "Campus"}, &notes);
  std::string cut = std::string(50, 'N'), full = cut;
  for (int i = 0; i < 15; ++i) (i < 8 ? cut : full) += "\xC3\xA9";
  full = cut + full.substr(50);
  EXPECT_EQ(
      csv,
      "group,vid,name,status,description\r\n"
      "Campus,5,VLAN 5,active,\"on 1 of 2 switches; no name on the switches; also \"\"   \"\" "
      "on 1\"\r\n"
      "Campus,20,LAB,active,on 2 of 2 switches\r\n"
      "Campus,30,LAB (30),active,\"on 2 of 2 switches; \"\"LAB\"\" is VID 20's name in the "
      "group\"\r\n"
      "Campus,40," +
          cut + "\xE2\x80\xA6 (40),active,\"on 1 of 2 switches; full name \"\"" + full +
          "\"\"; also \"\"" + full + "X\"\" on 1\"\r\n" +
          "Campus,50,SERVERS,active,on 1 of 2 switches\r\n"
          "Campus,60,LAB (30) (60),active,\"on 1 of 2 switches; \"\"LAB (30)\"\" is VID 30's "
          "name in the group\"\r\n");
  EXPECT_EQ(
      notes,
      (std::vector<std::string>{
          "VID 5 group=Campus: no name on the switches, written as \"VLAN 5\"",
          "VID 30 group=Campus: \"LAB\" written as \"LAB (30)\", as VID 20 has that name in "
          "the group",
          "VID 40 group=Campus: a name of 65 characters written as \"" + cut +
              "\xE2\x80\xA6 (40)\", as NetBox takes 64",
          "VID 50 group=Campus: \" SERVERS\t\" written as \"SERVERS\", as NetBox strips the "
          "blanks at its ends",
          "VID 60 group=Campus: \"LAB (30)\" written as \"LAB (30) (60)\", as VID 30 has that "
          "name in the group"}));
  // Without a group a name may repeat: only the blanks and the bounds change.
  csv = NetboxCsv(FleetVlanNames(fleets[1].switches), 2, {}, nullptr);
  EXPECT_NE(csv.find("\r\n30,LAB,active,on 2 of 2 switches\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n60,LAB (30),active,"), std::string::npos) << csv;
}

// A fleet of two sites through the program: the import per site and group
// from a plain map, each VLAN counted at its own site; then the file given
// back as the plan with the same map shows only the real misname.
TEST(NetboxCsvTest, AMultiSiteFleetsImportAndItsRoundTrip) {
  using testing::InventoryJson;
  const testing::RecordsDir dir;
  const char* const today = "2026-12-20T03:17:00Z";
  const auto save = [&](const char* address, const std::vector<testing::Vlan>& vlans) {
    dir.Write(std::string(address) + "/inventory.json", InventoryJson(address, today, vlans));
  };
  save("10.0.0.5", {{1, "HEARTH_GROVE", ""},
                    {5, "", ""},
                    {20, "LAB", ""},
                    {30, "LAB", ""},
                    {50, " PRINTERS", ""}});
  save("10.0.0.6", {{1, "HEARTH_GROVE", ""},
                    {5, "", ""},
                    {20, "LAB", ""},
                    {30, "LAB", ""},
                    {50, " PRINTERS", ""}});
  save("10.0.0.7", {{1, "HEARTH_GROVE", ""},
                    {5, "", ""},
                    {20, "LAB", ""},
                    {30, "LAB", ""},
                    {50, "PRINTER", ""}});
  save("10.0.0.8", {{1, "HEARTH_GROVE", ""}, {20, "WORKSHOP", ""}, {40, "YARD", ""}});
  dir.Write("sites.csv",
            "10.0.0.5,HQ,Campus\n10.0.0.6,HQ,Campus\n10.0.0.7,HQ,Campus\n"
            "10.0.0.8,Depot,\n");
  const std::string sites = dir.path() + "/sites.csv";
  auto ran = testing::RunStatus({"--netbox-csv", "--sites", sites, dir.path()});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out,
            "site,group,vid,name,status,description\r\n"
            "Depot,,1,HEARTH_GROVE,active,on 1 of 1 switch\r\n"
            "Depot,,20,WORKSHOP,active,on 1 of 1 switch\r\n"
            "Depot,,40,YARD,active,on 1 of 1 switch\r\n"
            "HQ,Campus,1,HEARTH_GROVE,active,on 3 of 3 switches\r\n"
            "HQ,Campus,5,VLAN 5,active,on 3 of 3 switches; no name on the switches\r\n"
            "HQ,Campus,20,LAB,active,on 3 of 3 switches\r\n"
            "HQ,Campus,30,LAB (30),active,\"on 3 of 3 switches; \"\"LAB\"\" is VID 20's name in "
            "the group\"\r\n"
            "HQ,Campus,50,PRINTERS,active,\"on 2 of 3 switches; also \"\"PRINTER\"\" on 1\"\r\n");
  EXPECT_EQ(ran.err,
            "vlan-inventory-status: VID 5 site=HQ group=Campus: no name on the switches, written "
            "as \"VLAN 5\"\n"
            "vlan-inventory-status: VID 30 site=HQ group=Campus: \"LAB\" written as \"LAB (30)\", "
            "as VID 20 has that name in the group\n"
            "vlan-inventory-status: VID 50 site=HQ group=Campus: \" PRINTERS\" written as "
            "\"PRINTERS\", as NetBox strips the blanks at its ends\n");
  EXPECT_EQ(testing::NetboxImportFaults(ran.out), std::vector<std::string>());

  dir.Write("netbox.csv", ran.out);
  ran = testing::RunStatus({"--plan", dir.path() + "/netbox.csv", "--sites", sites, dir.path()});
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_EQ(ran.out,
            "10.0.0.7   misnamed    50 PRINTER (plan: PRINTERS) site=HQ group=Campus\n"
            "4 switches: 1 with drift (0 missing, 0 unexpected, 1 misnamed)\n");

  // A switch the map does not name: its VLANs with neither, and said.
  dir.Write("sites.csv", "10.0.0.5,HQ,Campus\n10.0.0.6,HQ,Campus\n10.0.0.7,HQ,Campus\n");
  ran = testing::RunStatus({"--netbox-csv", "--sites", sites, dir.path()});
  EXPECT_EQ(ran.out.substr(0, ran.out.find("\r\nHQ,")),
            "site,group,vid,name,status,description\r\n"
            ",,1,HEARTH_GROVE,active,on 1 of 1 switch\r\n"
            ",,20,WORKSHOP,active,on 1 of 1 switch\r\n"
            ",,40,YARD,active,on 1 of 1 switch");
  EXPECT_EQ(ran.err.substr(0, ran.err.find('\n')),
            "vlan-inventory-status: 10.0.0.8: not in the site map, its VLANs written with neither "
            "site nor group");
}

}  // namespace
}  // namespace vinv::status

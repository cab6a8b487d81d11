#include "status/netbox_csv.h"

#include <gtest/gtest.h>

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
  dir.Write("netbox.csv", ran.out);
  ran = testing::RunStatus({"--plan", dir.path() + "/netbox.csv", dir.path()});
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_EQ(ran.out.rfind("10.0.0.5   misnamed    40 BAD", 0), 0u) << ran.out;
}

}  // namespace
}  // namespace vinv::status

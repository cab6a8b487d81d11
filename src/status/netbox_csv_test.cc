#include "status/netbox_csv.h"

#include <gtest/gtest.h>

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
              c.header + "\r\n" +                                          //
                  c.first + "1,HEARTH_GROVE,active,on 3 of 3 switches\r\n" +  //
                  c.first + "10,SERVERS,active,\"on 2 of 3 switches; also \"\"SERVER_ROOM\"\" on 1\"\r\n" +
                  c.first + "20,\"LAB, EAST\",active,on 1 of 3 switches\r\n" +                //
                  c.first + "30,A,active,\"on 1 of 3 switches; also \"\"B\"\" on 1\"\r\n" +  //
                  c.first + "40,\"say \"\"hi\"\"\",active,on 1 of 3 switches\r\n" +          //
                  c.first + "50,BELL\x07,active,on 1 of 3 switches\r\n")
        << c.scope.column;
  }
  // One switch is "1 switch".
  const std::string one = "vid,name,status,description\r\n1,HEARTH_GROVE,active,on 1 of 1 switch\r\n";
  EXPECT_EQ(NetboxCsv(FleetVlanNames({fleet[0]}), 1, {}).substr(0, one.size()), one);
  EXPECT_EQ(NetboxCsv({}, 0, {}), "vid,name,status,description\r\n");
}

}  // namespace
}  // namespace vinv::status

/*
 * Tests the CSV output at two levels: CsvField on single values, and the --csv option over a
 * folder of records. The folder tests compare the full text, so row order, quoting, line ends and
 * the order of switches in a row are all fixed here.
 */
#include "status/vlan_csv.h"

#include <gtest/gtest.h>

#include "status/test_records.h"

namespace vinv::status {
namespace {

using testing::InventoryJson;
using testing::RecordsDir;
using testing::RunStatus;

// Only a comma, a quote, CR or LF brings quotes. Outer spaces and semicolons do not, and a lone
// quote becomes four: two around the field and two for the doubled one.
TEST(VlanCsvTest, FieldsQuotedAsRfc4180Has) {
  const std::pair<const char*, const char*> cases[] = {
      {"PLAIN", "PLAIN"},         {"", ""},
      {"A,B", "\"A,B\""},         {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},         {"two\r\nlines", "\"two\r\nlines\""},
      {"  padded ", "  padded "}, {"semi;colon", "semi;colon"}};
  for (const auto& [text, want] : cases) EXPECT_EQ(CsvField(text), want) << text;
}

TEST(VlanCsvTest, TheFleetsVlans) {
  const RecordsDir dir;
  const char* const today = "2026-12-20T03:17:00Z";
  // VLAN 1 on three switches; 20 under two names; odd names; a switch with no
  // good record yet adds nothing.
  dir.Write("10.0.0.10/inventory.json",
            InventoryJson("10.0.0.10", today,
                          {{1, "HEARTH_GROVE", ""}, {20, "DESKS", ""}, {30, "LAB, EAST", ""}}));
  dir.Write("10.0.0.9/inventory.json", InventoryJson("10.0.0.9", today,
                                                     {{1, "HEARTH_GROVE", ""},
                                                      {20, "DESKS_OLD", ""},
                                                      {40, "say \"hi\"", ""},
                                                      {50, "CAF\xEF\xBF\xBD", "434146e9"}}));
  dir.Write("9.1.1.1/inventory.json", InventoryJson("9.1.1.1", today, {{1, "HEARTH_GROVE", ""}}));
  dir.Folder("10.0.0.11");
  // A file beside the switch folders adds no row and no error line.
  dir.Write("10.0.0.9.prom", "metrics\n");
  const auto ran = RunStatus({"--csv", dir.path()});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out,
            "vid,name,switches\r\n"
            "1,HEARTH_GROVE,9.1.1.1 10.0.0.9 10.0.0.10\r\n"
            "20,DESKS,10.0.0.10\r\n"
            "20,DESKS_OLD,10.0.0.9\r\n"
            "30,\"LAB, EAST\",10.0.0.10\r\n"
            "40,\"say \"\"hi\"\"\",10.0.0.9\r\n"
            "50,CAF\xEF\xBF\xBD,10.0.0.9\r\n");
}

// One unreadable record must not cost the rest of the export: the good switch is still written,
// while status 1 tells a script that the file is incomplete.
TEST(VlanCsvTest, RecordsThatCannotBeReadAreNamedAndTheRestWritten) {
  const RecordsDir dir;
  dir.Write("10.0.0.5/inventory.json",
            InventoryJson("10.0.0.5", "2026-12-20T03:17:00Z", {{1, "HEARTH_GROVE", ""}}));
  // Only the schema number is given, so the message shows that a newer schema is reported as such
  // and not as missing fields.
  dir.Write("10.0.0.6/inventory.json", "{\"schema\": 3}");
  dir.Folder("old");
  const auto ran = RunStatus({"--csv", dir.path()});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "vid,name,switches\r\n1,HEARTH_GROVE,10.0.0.5\r\n");
  EXPECT_EQ(ran.err,
            "vlan-inventory-status: 10.0.0.6: inventory.json: schema 3, newer than this program "
            "reads (1)\n"
            "vlan-inventory-status: old: not a switch address, left out\n");
}

}  // namespace
}  // namespace vinv::status

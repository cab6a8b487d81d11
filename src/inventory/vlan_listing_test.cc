#include "inventory/vlan_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture.h"

namespace vinv {
namespace {

using namespace std::string_literals;

TEST(StrToIntZeroTest, Table) {
  const struct {
    std::string text;
    std::int32_t want;
  } cases[] = {
      // A table, kept in columns.
      // clang-format off
      {"0012", 12},       {"12a", 0},           {"$1F", 31},          {"x1a", 26},
      {"0X10", 16},       {"-5", -5},           {"+7", 7},            {"", 0},
      {"$", 0},           {"2147483647", 2147483647}, {"2147483648", 0},
      {"-2147483648", -2147483647 - 1},          {"  42", 42},         {"42 ", 0},
      {"-", 0},           {"0x", 0},            {"-$1f", -31},        {"------", 0},
      {"X1a", 26},        {"0x1G", 0},          {"$-1", 0},
      {"99999999999999999999", 0},              {"1\0"s "2", 0},
      // clang-format on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrToIntZero(c.text), c.want) << '"' << c.text << '"';
  }
}

// A reply of CR LF lines as the switch sends it: nine lines before the rows.
std::string Reply(const std::vector<std::string>& rows, std::string prompt = "\r\nSwitch#") {
  std::string reply = "show vlan\r\n";
  for (int i = 2; i <= 9; ++i) reply += "heading " + std::to_string(i) + "\r\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    reply += rows[i];
    if (i + 1 < rows.size()) reply += "\r\n";
  }
  return reply + prompt;
}

struct Parse {
  explicit Parse(std::string reply) : run(captured.fd()) {
    run.VlanSlots[2] = {77, "kept"};
    run.sData = std::move(reply);
    ParseVlanListing(run);
  }
  // What the parse reported, the lines still gathered included.
  std::string Report() {
    run.out.Flush();
    return captured.Text();
  }
  testing::CapturedOutput captured;
  RunState run;
};

TEST(ParseVlanListingTest, RowsFromLineTenAreReportedAndStored) {
  // The rows and their notes in columns; literals split where a hex escape ends.
  // clang-format off
  Parse p(Reply({
      "  ------- --------------------------------- ~ ----",  // 10: dashes
      "      1   HEARTH_GROVE                      ~ steady",  // 11
      "\x01\x02\x1f     \t   not a VLAN row",                  // 12: blank number columns
      "   0012   SHORT",                                       // 13: 15 characters
      "     30   N\0M\xff" "E"s,                               // 14: NUL and 255 in the name
  }));
  EXPECT_EQ(p.Report(),
            "10=\n  ------- --------------------------------- ~ ----\r\r\n"
            "sVLAN=-----\r\n"
            "11=\n      1   HEARTH_GROVE                      ~ steady\r\r\n"
            "sVLAN=1\r\n"
            "12=\n\x01\x02\x1f     \t   not a VLAN row\r\r\n"
            "13=\n   0012   SHORT\r\r\n"
            "sVLAN=0012\r\n"
            "14=\n     30   N\0M\xff" "E\r\r\n"
            "sVLAN=30\r\n"s);
  const auto& s = p.run.VlanSlots;
  EXPECT_EQ(s[1].ID, 0);  // the dashes row does not convert; the query pass skips it
  EXPECT_EQ(s[1].Name, std::string(33, '-'));
  EXPECT_EQ(s[2].ID, 1);
  EXPECT_EQ(s[2].Name, "HEARTH_GROVE                     ");
  EXPECT_EQ(s[3].ID, 0);  // no number text: the slot keeps what it held (empty)
  EXPECT_EQ(s[4].ID, 12);
  EXPECT_EQ(s[4].Name, "SHORT\r");  // a short line's name ends with its CR
  EXPECT_EQ(s[5].ID, 30);
  EXPECT_EQ(s[5].Name, "N\0M\xff" "E\r"s);
  EXPECT_EQ(s[0].ID, 0);
  EXPECT_EQ(p.run.sData, "\nSwitch#");  // what followed the last CR
}
// clang-format on

TEST(ParseVlanListingTest, BlankNumberColumnsLeaveTheSlotAsItWas) {
  Parse p(Reply({"row 10", "       \x07  no number", "row 12"}));
  EXPECT_EQ(p.run.VlanSlots[2].ID, 77);
  EXPECT_EQ(p.run.VlanSlots[2].Name, "kept");
  EXPECT_EQ(p.Report(),
            "10=\nrow 10\r\r\nsVLAN=row 10\r\n"
            "11=\n       \x07  no number\r\r\n"
            "12=\nrow 12\r\r\nsVLAN=row 12\r\n");
}

TEST(ParseVlanListingTest, FewerThanTenLinesReportNothing) {
  Parse p(
      "show vlan\r\n"
      "heading\r\n"
      "\r\n"
      "row\r\n"
      "\r\nSwitch#");
  EXPECT_EQ(p.Report(), "");
  EXPECT_EQ(p.run.VlanSlots[2].ID, 77);
  EXPECT_EQ(p.run.sData, "\nSwitch#");
}

TEST(ParseVlanListingTest, ReplyWithoutCrMakesOneEmptyPass) {
  Parse p("Switch#");
  EXPECT_EQ(p.Report(), "");
  EXPECT_EQ(p.run.sLine, "");
  EXPECT_EQ(p.run.sData, "Switch#");
}

TEST(ParseVlanListingTest, LinesPastNineteenAreReportedButNotStored) {
  std::vector<std::string> rows;
  for (int id = 101; id <= 115; ++id) {
    rows.push_back("    " + std::to_string(id) + "   V" + std::to_string(id));
  }
  Parse p(Reply(rows));
  for (int slot = 1; slot <= 10; ++slot) {
    EXPECT_EQ(p.run.VlanSlots[static_cast<std::size_t>(slot)].ID, 100 + slot) << slot;
  }
  EXPECT_NE(p.Report().find("24=\n    115   V115\r\r\nsVLAN=115\r\n"), std::string::npos);
  EXPECT_EQ(p.run.VlanSlots[0].ID, 0);
}

}  // namespace
}  // namespace vinv

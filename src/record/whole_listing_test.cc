#include "record/whole_listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vinv {
namespace {

// The echo and eight heading lines: the first row is line 10.
constexpr char kHead[] =
    "show vlan\r\n\r\n Roster\r\n\r\n  Ceiling : 4094\r\n  Home : A\r\n  Steward :\r\n"
    "  Segment Label\r\n  ------- -----\r\n";

// The number fills columns 1 to 7 and three blanks follow, so the name starts at offset 10, column
// 11. Padding to 33 pushes the tail past column 43, out of the name's reach: "SERVERS" has 7 bytes
// and gets 26 blanks. A longer name is not cut here, so a case can check that the reader cuts it.
std::string Row(int id, const std::string& name) {
  char number[16];
  std::snprintf(number, sizeof number, "%7d", id);
  std::string row = std::string(number) + "   " + name;
  if (name.size() < 33) row.append(33 - name.size(), ' ');
  return row + " ~ steady   off\r\n";
}

struct ListingCase {
  const char* what;
  std::string reply;
  std::vector<ListedVlan> want;
  // False where the reply ends inside a row, with no CR after it.
  bool complete;
};

TEST(ReadWholeListingTest, RowsFromTheTenthLineOn) {
  const std::string rows = Row(1, "HEARTH_GROVE") + Row(10, "SERVERS");
  const std::vector<ListedVlan> both = {{1, "HEARTH_GROVE"}, {10, "SERVERS"}};
  const std::vector<ListingCase> cases = {
      {"plain", kHead + rows + "Switch#", both, true},
      {"more rows than the ten slots",
       [] {
         std::string r = kHead;
         for (int id = 1; id <= 30; ++id) r += Row(id, "V" + std::to_string(id));
         return r + "Switch#";
       }(),
       [] {
         std::vector<ListedVlan> v;
         for (int id = 1; id <= 30; ++id) v.push_back({id, "V" + std::to_string(id)});
         return v;
       }(),
       true},
      {"a row in line 9 is heading, not listing",
       "show vlan\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n" + Row(5, "EARLY") + rows + "Switch#", both,
       true},
      // Page breaks: the kept "-" of the pager prompt, then what the switch
      // sends to clear the line, then the next page.
      {"break, nothing cleared", kHead + Row(1, "HEARTH_GROVE") + "-" + Row(10, "SERVERS") + "#",
       both, true},
      {"break, CR and erase line",
       kHead + Row(1, "HEARTH_GROVE") + "-\r\x1b[2K" + Row(10, "SERVERS") + "#", both, true},
      {"break, erase line and column 1 without CR",
       kHead + Row(1, "HEARTH_GROVE") + "-\x1b[2K\x1b[1G" + Row(10, "SERVERS") + "#", both, true},
      {"break, CR, blanks, CR",
       kHead + Row(1, "HEARTH_GROVE") + "-\r                    \r" + Row(10, "SERVERS") + "#",
       both, true},
      {"a repeated number keeps its first row",
       kHead + Row(1, "HEARTH_GROVE") + Row(10, "SERVERS") + Row(1, "AGAIN") + "#", both, true},
      {"numbers outside 1..4094 or not decimal are no rows",
       kHead + Row(0, "ZERO") + Row(4095, "HIGH") + "    12a   HEX\r\n" + "    +12   SIGN\r\n" +
           "   0012   LEADING_ZEROS\r\n" + Row(4094, "TOP") + "#",
       {{12, "LEADING_ZEROS"}, {4094, "TOP"}},
       true},
      {"names: inner blanks kept, trailing ones dropped, short lines, no name",
       kHead + Row(60, "GUEST WIFI") + "     70   SHORT  \r\n" + "     80\r\n" +
           Row(90, std::string(40, 'N')) + "#",
       {{60, "GUEST WIFI"}, {70, "SHORT"}, {80, ""}, {90, std::string(33, 'N')}},
       true},
      {"a prompt character in a name cut the listing short",
       kHead + Row(1, "HEARTH_GROVE") + Row(10, "SERVERS") + "     50   CORE", both, false},
      {"cut short right after a page break", kHead + rows + "-\r\x1b[2K     50   CORE", both,
       false},
      {"no line break at all", "Switch#", {}, true},
      {"fewer than ten lines", "show vlan\r\n" + Row(1, "X") + "Switch#", {}, true},
      // A row's shape ending the reply above the rows is no cut row: nothing was listed.
      {"a row's shape cut before line 10",
       "show vlan\r\n" + Row(1, "X") + "     19   A#",
       {},
       true},
  };
  for (const ListingCase& c : cases) {
    const WholeListing got = ReadWholeListing(c.reply);
    EXPECT_EQ(got.vlans, c.want) << c.what;
    EXPECT_EQ(got.complete, c.complete) << c.what;
  }
}

// The row that a prompt character ended: its line as the report numbers
// it, its VLAN, the character; that row is no VLAN of the listing.
TEST(ReadWholeListingTest, ACutSaysWhere) {
  const std::string rows = Row(1, "HEARTH_GROVE") + Row(10, "SERVERS");
  const struct {
    std::string reply;
    std::string want;
  } cases[] = {
      {kHead + rows + "     50   FLOOR#",
       "cut at listing line 12, VLAN 50: a '#' in its row ends the switch's reply"},
      {std::string(kHead) + "      1   A>",
       "cut at listing line 10, VLAN 1: a '>' in its row ends the switch's reply"},
      // The pager line's CR ends a line of its own, as the report numbers it.
      {kHead + rows + "-\r\x1b[2K   4094   TOP#",
       "cut at listing line 13, VLAN 4094: a '#' in its row ends the switch's reply"},
  };
  for (const auto& c : cases) {
    const WholeListing got = ReadWholeListing(c.reply);
    EXPECT_FALSE(got.complete) << c.want;
    EXPECT_EQ(CutText(got.cut), c.want);
  }
}

// The switch's bytes, whatever they are: NUL, high bytes, telnet bytes.
TEST(ReadWholeListingTest, NamesAreTheSwitchsBytes) {
  // The length is given because the literal alone would end at the NUL: 3 + 1 + 4 + 4 bytes make
  // 12. None of them is a CR, which would cut the line.
  const std::string odd("NUL\0BYTE\xff\xfb\x01\xe9", 12);
  const WholeListing got = ReadWholeListing(kHead + Row(7, odd) + "#");
  ASSERT_EQ(got.vlans.size(), 1u);
  EXPECT_EQ(got.vlans[0].name, odd);
}

}  // namespace
}  // namespace vinv

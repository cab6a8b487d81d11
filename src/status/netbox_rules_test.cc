#include "status/netbox_rules.h"

#include <gtest/gtest.h>

namespace vinv::status {
namespace {

TEST(NetboxRulesTest, TextAsNetboxKeepsIt) {
  // Stripped as a form field strips: ASCII blanks and line ends, \x1c to
  // \x1f, the Unicode spaces; not a control byte or a letter.
  const std::pair<std::string, std::string> stripped[] = {
      {" \t SERVERS\r\n", "SERVERS"},
      {"\x1c"
       "A B\x1f",
       "A B"},
      {"\xC2\xA0\xE3\x80\x80LAB\xE2\x80\xAF", "LAB"},  // U+00A0, U+3000, U+202F
      {"BELL\x07", "BELL\x07"},
      {"\xC3\xA9", "\xC3\xA9"},
      {" \xC2\xA0 ", ""},
  };
  for (const auto& [text, want] : stripped) EXPECT_EQ(NetboxStripped(text), want) << text;

  // Characters, not bytes; a cut never inside a sequence.
  EXPECT_EQ(NetboxLength("caf\xC3\xA9 \xE2\x82\xAC"), 6u);
  EXPECT_EQ(NetboxPrefix("ab\xE2\x82\xAC"
                         "cd",
                         3),
            "ab\xE2\x82\xAC");
  EXPECT_EQ(NetboxPrefix("ab\xE2\x82\xAC"
                         "cd",
                         2),
            "ab");
  EXPECT_EQ(NetboxPrefix("ab", 5), "ab");

  std::string wide;  // 70 characters of two bytes
  for (int i = 0; i < 70; ++i) wide += "\xC3\xA9";
  const std::string fit = NetboxFitName(wide, " (20)");
  EXPECT_EQ(NetboxLength(fit), 64u);
  EXPECT_EQ(fit, wide.substr(0, 58 * 2) + "\xE2\x80\xA6 (20)");
  EXPECT_EQ(NetboxFitName("LAB", " (30)"), "LAB (30)");
  EXPECT_EQ(NetboxFitName(std::string(64, 'A'), ""), std::string(64, 'A'));
}

TEST(NetboxRulesTest, ASwitchsNameAgainstTheNameNetboxHolds) {
  const std::string long_name(70, 'L');
  struct Case {
    std::string bytes;
    int id;
    std::string planned;
    bool same;
  };
  const Case cases[] = {
      {"SERVERS", 10, "SERVERS", true},
      {" SERVERS\t", 10, "SERVERS", true},
      {"", 5, "VLAN 5", true},
      {"   ", 5, "VLAN 5", true},
      {"", 5, "VLAN 6", false},
      {"LAB", 30, "LAB (30)", true},
      {"LAB", 30, "LAB (31)", false},
      {long_name, 40, std::string(58, 'L') + "\xE2\x80\xA6 (40)", true},
      {long_name, 40, std::string(63, 'L') + "\xE2\x80\xA6", true},
      {"servers", 10, "SERVERS", false},
      {"BAD\xFF", 40, "BAD\xEF\xBF\xBD", false},  // not UTF-8: its bytes differ
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetboxNameOf(c.bytes, c.id, c.planned), c.same) << c.bytes << " / " << c.planned;
  }
}

}  // namespace
}  // namespace vinv::status

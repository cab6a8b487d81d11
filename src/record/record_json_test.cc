#include "record/record_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vinv {
namespace {

struct NameCase {
  std::string bytes;
  std::string json;  // what "name" holds
  bool exact;
};

TEST(NameForJsonTest, ValidUtf8StaysAndEachBadSequenceIsOneReplacement) {
  const std::string r = "\xef\xbf\xbd";
  const std::vector<NameCase> cases = {
      {"HEARTH_GROVE", "HEARTH_GROVE", true},
      {std::string("NUL\0X\x01\x7f", 7), std::string("NUL\0X\x01\x7f", 7), true},
      {"GR\xc3\x9c\xc3\x9f"
       "E \xe2\x82\xac \xf0\x9f\x98\x80",
       "GR\xc3\x9c\xc3\x9f"
       "E \xe2\x82\xac \xf0\x9f\x98\x80",
       true},
      {"caf\xe9", "caf" + r, false},                       // Latin-1
      {"IAC\xff\xfb\x01", "IAC" + r + r + "\x01", false},  // telnet bytes
      {"\xe2\x82", r, false},                              // cut short
      {"\xe2\x82X", r + "X", false},                       //
      {"\xc0\x80", r + r, false},                          // overlong
      {"\xed\xa0\x80", r + r + r, false},                  // surrogate
      {"\xf4\x90\x80\x80", r + r + r + r, false},          // past U+10FFFF
      {"\x80\xbf", r + r, false},                          // continuation alone
  };
  for (const NameCase& c : cases) {
    bool exact = true;
    EXPECT_EQ(NameForJson(c.bytes, &exact), c.json) << testing::PrintToString(c.bytes);
    EXPECT_EQ(exact, c.exact) << testing::PrintToString(c.bytes);
  }
}

RunHeader Header() {
  RunHeader h;
  h.switch_address = "10.0.0.5";
  h.program = "vlan-inventory 1.0.0";
  h.started = 1797778020;  // 2026-12-20T14:47:00Z
  h.duration_ms = 412;
  return h;
}

// Every name written comes back as the same bytes, and the file is JSON a
// strict reader takes.
TEST(InventoryJsonTest, ReadsBackWithTheExactBytes) {
  WholeListing listing;
  listing.vlans = {{1, "HEARTH_GROVE"},
                   {10, std::string("NUL\0BYTE", 8)},
                   {20, "LATIN\xe9\xc3\xa9\x80\xfe"},
                   {30, "IAC\xff\xfb\x01NAME"},
                   {40, "\"QUOTED\\\""}};
  listing.complete = false;
  const std::string text = InventoryJson(Header(), listing, Changes{});
  const nlohmann::json j = nlohmann::json::parse(text);  // throws on anything invalid
  EXPECT_EQ(j["started"], "2026-12-20T14:47:00Z");
  EXPECT_EQ(j["vlans"][2]["name_hex"], "4c4154494ee9c3a980fe");
  EXPECT_FALSE(j["vlans"][1].contains("name_hex"));
  const std::optional<KeptInventory> kept = ReadInventoryJson(text);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->vlans, listing.vlans);
  EXPECT_EQ(kept->started, "2026-12-20T14:47:00Z");
  EXPECT_EQ(kept->started_epoch, 1797778020);
  EXPECT_FALSE(kept->complete);
}

TEST(InventoryJsonTest, WhatIsNotARecordIsNone) {
  for (const char* text :
       {"", "{", "[]", "{\"schema\": 2, \"started\": \"2026-12-20T14:47:00Z\", \"vlans\": []}",
        "{\"schema\": 1, \"started\": \"yesterday\", \"vlans\": []}",
        "{\"schema\": 1, \"started\": \"2026-12-20T14:47:00Z\", \"vlans\": [{\"id\": 1}]}",
        "{\"schema\": 1, \"started\": \"2026-12-20T14:47:00Z\", \"vlans\": "
        "[{\"id\": 1, \"name\": \"?\", \"name_hex\": \"zz\"}]}"}) {
    EXPECT_FALSE(ReadInventoryJson(text).has_value()) << text;
  }
}

TEST(CompareListingsTest, AddedRemovedRenamedSinceThePreviousRecord) {
  EXPECT_FALSE(CompareListings(std::nullopt, {{1, "A"}}).since.has_value());
  EXPECT_EQ(CompareListings(std::nullopt, {{1, "A"}}).Count(), 0u);

  KeptInventory before;
  before.started = "2026-12-19T14:47:00Z";
  before.vlans = {{1, "A"}, {30, "OLD\xe9"}, {20, "GONE"}, {5, "SAME"}, {999, "ALSO_GONE"}};
  const Changes c =
      CompareListings(before, {{4000, "NEW"}, {1, "A"}, {30, "NEW\xe9"}, {5, "SAME"}, {2, "B"}});
  EXPECT_EQ(c.since, "2026-12-19T14:47:00Z");
  EXPECT_EQ(c.added, (std::vector<int>{2, 4000}));
  EXPECT_EQ(c.removed, (std::vector<int>{20, 999}));
  EXPECT_EQ(c.renamed, (std::vector<Renamed>{{30, "OLD\xe9", "NEW\xe9"}}));
  EXPECT_EQ(c.Count(), 5u);

  // Names that are not UTF-8 keep their bytes in the change too.
  const nlohmann::json j = nlohmann::json::parse(InventoryJson(Header(), {}, c));
  EXPECT_EQ(j["changes"]["renamed"][0]["from_hex"], "4f4c44e9");
  EXPECT_EQ(j["changes"]["renamed"][0]["to_hex"], "4e4557e9");
  EXPECT_EQ(j["changes"]["added"], nlohmann::json::parse("[2, 4000]"));
}

}  // namespace
}  // namespace vinv

/*
 * Checks the writers and readers of the record's JSON files against each other and against
 * hand-made damage. Most tests take the fixed run from Header, have InventoryJson or LastRunJson
 * write a text, and then read it back as it is or with one piece replaced. The replacements search
 * for pieces of the printed text, so the tests depend on the exact spacing and order of members as
 * well as on the values. The rest feed made-up listings, totals and records straight to the
 * functions that compare and count. No state is shared between tests: each builds its own.
 */
#include "record/record_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

namespace vinv {
namespace {

struct NameCase {
  std::string bytes;
  std::string json;  // what "name" holds
  // False as soon as one sequence was replaced. The JSON name then no longer tells the bytes, and
  // the writer has to add them as hex beside it.
  bool exact;
};

// The number of replacements follows how far a sequence could still have been valid. E2 82 is a
// good start that lacks its third byte, so both bytes together give one U+FFFD. C0 can start
// nothing, and A0 may not follow ED, nor 90 follow F4, so in those rows each byte is replaced
// alone: two, three and four times.
TEST(NameForJsonTest, ValidUtf8StaysAndEachBadSequenceIsOneReplacement) {
  // U+FFFD, the replacement character, as its three UTF-8 bytes.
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
    // Starts as true, so a row that wants false passes only if the call clears it.
    bool exact = true;
    EXPECT_EQ(NameForJson(c.bytes, &exact), c.json) << testing::PrintToString(c.bytes);
    EXPECT_EQ(exact, c.exact) << testing::PrintToString(c.bytes);
  }
}

// Leaves record_id unset, so the written texts carry no id. InventoryJsonByDocument puts none in
// either, and the two would differ if this header had one.
RunHeader Header() {
  RunHeader h;
  h.switch_address = "10.0.0.5";
  h.program = "vlan-inventory 1.0.0";
  h.started = 1797778020;  // 2026-12-20T14:47:00Z
  h.duration_ms = 412;
  return h;
}

// The record as nlohmann lays out a document it is handed, the layout every
// record has had: the writer that prints it directly must give the same
// bytes.
std::string InventoryJsonByDocument(const RunHeader& run, const WholeListing& listing,
                                    const Changes& changes) {
  using Json = nlohmann::ordered_json;
  // Adds KEY_hex right after KEY, and only when the name could not be kept exactly. HexOf gets the
  // original bytes, not the replaced text, so nothing is lost.
  const auto put = [](Json& object, const std::string& key, const std::string& bytes) {
    bool exact = true;
    object[key] = NameForJson(bytes, &exact);
    if (!exact) object[key + "_hex"] = HexOf(bytes);
  };
  // An ordered_json prints its members in the order they are first assigned, so the order of the
  // statements below is part of the expected bytes. Moving one changes the text.
  Json j;
  j["schema"] = kRecordSchema;
  j["switch"] = run.switch_address;
  j["program"] = run.program;
  j["started"] = TimestampText(run.started);
  j["duration_ms"] = run.duration_ms;
  j["complete"] = listing.complete;
  if (!listing.complete) {
    // `by` is a single char, which nlohmann would store as a number. Made into a string of length
    // one, it prints as text, such as "#".
    j["cut"] = {{"line", listing.cut.line},
                {"vlan", listing.cut.vlan},
                {"by", std::string(1, listing.cut.by)}};
  }
  // Made an array from the start: a plain Json with nothing pushed into it would print as null,
  // where a listing without VLANs needs [].
  Json vlans = Json::array();
  for (const ListedVlan& v : listing.vlans) {
    Json entry;
    entry["id"] = v.id;
    put(entry, "name", v.name);
    // Zero means the run itself saw the VLAN, and then the member is left out rather than written
    // as a time in 1970.
    if (v.last_seen != 0) entry["last_seen"] = TimestampText(v.last_seen);
    vlans.push_back(std::move(entry));
  }
  j["vlans"] = std::move(vlans);
  Json c;
  // Without a previous record the member is still there, as null. Both branches are spelled as
  // Json because the conditional needs one common type.
  c["since"] = changes.since ? Json(*changes.since) : Json(nullptr);
  c["added"] = changes.added;
  c["removed"] = changes.removed;
  Json renamed = Json::array();
  for (const Renamed& r : changes.renamed) {
    Json entry;
    entry["id"] = r.id;
    put(entry, "from", r.from);
    put(entry, "to", r.to);
    renamed.push_back(std::move(entry));
  }
  c["renamed"] = std::move(renamed);
  j["changes"] = std::move(c);
  // dump throws on a string that is not UTF-8, which is why the names go through NameForJson
  // first. The newline after the closing brace belongs to the file's text.
  return j.dump(2) + "\n";
}

TEST(InventoryJsonTest, WrittenAsTheDocumentWouldPrintIt) {
  std::string every_byte;
  // Counts in an int because a char cannot reach 256. NUL is left out here and has its own name at
  // the end of the list, built with a length since a plain literal would stop at it.
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  const std::vector<std::string> names = {"HEARTH_GROVE",
                                          "",
                                          "quote\" back\\slash",
                                          "ctl\b\f\n\r\t\x01\x1f\x7f",
                                          "caf\xe9",
                                          "GR\xc3\x9c\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
                                          every_byte,
                                          std::string("NUL\0X", 5)};
  struct Case {
    const char* what;
    WholeListing listing;
    Changes changes;
  };
  std::vector<Case> cases = {{"cut at its first row", {{}, false, {10, 1, '>'}}, {}}};
  WholeListing all;
  // Numbers the VLANs from 1, so the eight names become VLANs 1 to 8.
  for (std::size_t i = 0; i < names.size(); ++i)
    all.vlans.push_back({static_cast<int>(i) + 1, names[i]});
  Changes changes;
  changes.since = "2026-12-19T14:47:00Z";
  changes.added = {1, 4094};
  changes.removed = {7};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Pairs each name with the one at the same place from the other end: VLAN 10 goes from the
    // first name to the last, VLAN 17 from the last to the first. Every kind of name is thus
    // printed once under "from" and once under "to".
    changes.renamed.push_back({static_cast<int>(i) + 10, names[i], names[names.size() - 1 - i]});
  }
  cases.push_back({"every kind of name, every kind of change", all, changes});
  Changes one;
  one.since = "2026-12-19T14:47:00Z";
  one.removed = {90};
  cases.push_back({"one change", {{{4094, "X"}}, true}, one});
  cases.push_back({"cut short, carrying what it did not see",
                   {{{1, "A"}, {4094, "X", 1766242020}}, false, {11, 20, '#'}},
                   {}});
  for (const auto& c : cases) {
    // Compares the whole text, so a difference in indentation, escaping or member order fails as a
    // wrong value does.
    EXPECT_EQ(InventoryJson(Header(), c.listing, c.changes),
              InventoryJsonByDocument(Header(), c.listing, c.changes))
        << c.what;
  }
}

// The save's read beside the VLANs it has just written gives what the whole
// read gives, for the record of those VLANs and for anything else there.
TEST(InventoryJsonTest, ReadBesideTheNewVlansIsTheWholeRead) {
  WholeListing listing;
  // Plain names, which are compared where they stand, and every other kind:
  // escaped, not UTF-8, longer than a row holds, carried.
  listing.vlans = {{1, "HEARTH_GROVE"},         {10, "caf\xe9"},
                   {20, "quote\" \\ \n"},       {30, std::string(70, 'L')},
                   {40, "CARRIED", 1766242020}, {50, "PLAIN_AFTER"}};
  WholeListing other = listing;
  other.vlans[0].name = "OTHER";
  WholeListing last_other = listing;
  // Differs from the listing in the last letter of the last VLAN and keeps its length. A
  // comparison that stopped early, or looked only at sizes, would take it for the same VLANs.
  last_other.vlans.back().name = "PLAIN_AFTEX";
  Changes changes;
  changes.since = "2026-12-19T14:47:00Z";
  changes.renamed = {{60, "GUEST WIFI", "VISITORS"}};
  const std::string same = InventoryJson(Header(), listing, changes);
  // Changes the first match only, in its own copy of the text. If `from` is not there, replace
  // gets npos and throws std::out_of_range, so a text that was not edited cannot pass for an
  // edited one.
  const auto replaced = [&](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  RunHeader another = Header();
  another.switch_address = "10.0.0.9";
  // Holds the key as well as the array. That lets one of the texts put it whole inside "deeper",
  // where the right bytes stand at the wrong level and must not be taken for the record's own
  // VLANs.
  const std::string vlans_json = VlansJson(listing.vlans);
  // Each text, and whether its VLANs are the listing's where the writer
  // puts them (and the rest a record of this switch).
  const std::vector<std::tuple<const char*, std::string, bool>> texts = {
      {"the same VLANs", same, true},
      {"other VLANs", InventoryJson(Header(), other, changes), false},
      {"the last VLAN's name otherwise", InventoryJson(Header(), last_other, changes), false},
      {"no VLANs", InventoryJson(Header(), {{}, true}, {}), false},
      {"another switch's", InventoryJson(another, listing, changes), false},
      {"a key given twice after them", replaced(same, "\n}\n", ",\n  \"complete\": true\n}\n"),
       false},
      {"a key given twice before them",
       replaced(same, "\"complete\"", "\"schema\": 1,\n  \"complete\""), false},
      {"them one level down, other VLANs at the top",
       replaced(InventoryJson(Header(), other, changes),
                "\n  \"vlans\": ", "\n  \"deeper\": {\n  " + vlans_json + "},\n  \"vlans\": "),
       false},
      {"a schema of its own", replaced(same, "\"schema\": 1", "\"schema\": 7"), false},
      {"a number with a leading zero", replaced(same, "\"id\": 1,", "\"id\": 01,"), false},
      {"cut short", same.substr(0, same.size() - 3), false},
  };
  // Reads each text both ways and holds the results against each other. The whole read is the
  // measure, so the texts that must fail need no expected message here: both reads have to give
  // the same one.
  for (const auto& [what, text, as_listed] : texts) {
    std::string whole_problem, beside_problem;
    const auto whole =
        ReadInventoryRecord(text, "10.0.0.5", kInventoryFile, VlanNames::kKeep, &whole_problem);
    // Set to something neither outcome allows, so the call has to write it each time: the member's
    // text when the VLANs match, empty in every other case, a failed read included.
    std::string_view kept_vlans = "untouched";
    const auto beside = ReadInventoryRecordBeside(text, listing.vlans, "10.0.0.5", kInventoryFile,
                                                  &beside_problem, &kept_vlans);
    // Stops the test on a mismatch, because the lines below dereference both results after looking
    // only at `whole`.
    ASSERT_EQ(whole.has_value(), beside.has_value()) << what;
    EXPECT_EQ(whole_problem, beside_problem) << what;
    EXPECT_EQ(kept_vlans, as_listed ? std::string_view(vlans_json) : std::string_view()) << what;
    if (!whole) continue;
    EXPECT_EQ(whole->started, beside->started) << what;
    EXPECT_EQ(whole->started_s, beside->started_s) << what;
    EXPECT_EQ(whole->complete, beside->complete) << what;
    EXPECT_EQ(whole->since, beside->since) << what;
    EXPECT_EQ(whole->ChangeCount(), beside->ChangeCount()) << what;
    EXPECT_EQ(whole->vlan_count, beside->vlan_count) << what;
    EXPECT_EQ(whole->not_seen, beside->not_seen) << what;
    // Read beside, the VLANs are the listing's and not copied; else read.
    if (as_listed) {
      ASSERT_TRUE(beside->vlans.empty()) << what;
      ASSERT_EQ(whole->vlans.size(), listing.vlans.size()) << what;
      for (std::size_t i = 0; i < whole->vlans.size(); ++i) {
        EXPECT_EQ(whole->vlans[i].id, listing.vlans[i].id) << what;
        // Compares `bytes`, not `name`: for "caf\xe9" the name holds U+FFFD in place of the last
        // byte and would not equal the listing's.
        EXPECT_EQ(whole->vlans[i].bytes, listing.vlans[i].name) << what;
        EXPECT_EQ(whole->vlans[i].last_seen, listing.vlans[i].last_seen) << what;
      }
      // The comparison below is between two lists that were read, and here `beside` has none.
      continue;
    }
    ASSERT_EQ(whole->vlans.size(), beside->vlans.size()) << what;
    for (std::size_t i = 0; i < whole->vlans.size(); ++i) {
      EXPECT_EQ(whole->vlans[i].id, beside->vlans[i].id) << what;
      EXPECT_EQ(whole->vlans[i].name, beside->vlans[i].name) << what;
      EXPECT_EQ(whole->vlans[i].bytes, beside->vlans[i].bytes) << what;
    }
  }
}

// Every name written comes back as the same bytes, and the file is JSON a
// strict reader takes.
TEST(InventoryJsonTest, ReadsBackWithTheExactBytes) {
  // Mixes names that are exact in JSON, such as the one with a NUL and the one with quotes, with
  // names that need name_hex, and ends with a VLAN carried from an earlier run.
  WholeListing listing;
  listing.vlans = {{1, "HEARTH_GROVE"},
                   {10, std::string("NUL\0BYTE", 8)},
                   {20, "LATIN\xe9\xc3\xa9\x80\xfe"},
                   {30, "IAC\xff\xfb\x01NAME"},
                   {40, "\"QUOTED\\\""},
                   {50, "CARRIED", 1766242020}};
  listing.complete = false;
  listing.cut = {15, 60, '#'};
  const std::string text = InventoryJson(Header(), listing, Changes{});
  const nlohmann::json j = nlohmann::json::parse(text);  // throws on anything invalid
  EXPECT_EQ(j["started"], "2026-12-20T14:47:00Z");
  // The hex covers the whole name, two lower-case digits a byte: 4c4154494e is LATIN, then e9, the
  // valid pair c3a9, 80 and fe.
  EXPECT_EQ(j["vlans"][2]["name_hex"], "4c4154494ee9c3a980fe");
  // A NUL is valid UTF-8 and only gets escaped, so this name is exact and has no hex.
  EXPECT_FALSE(j["vlans"][1].contains("name_hex"));
  std::string problem;
  const std::optional<InventoryRecord> kept =
      ReadInventoryRecord(text, "10.0.0.5", kInventoryFile, VlanNames::kKeep, &problem);
  ASSERT_TRUE(kept.has_value()) << problem;
  ASSERT_EQ(kept->vlans.size(), listing.vlans.size());
  for (std::size_t i = 0; i < listing.vlans.size(); ++i) {
    EXPECT_EQ(kept->vlans[i].id, listing.vlans[i].id);
    EXPECT_EQ(kept->vlans[i].bytes, listing.vlans[i].name);
  }
  // Three replacements: E9 is not followed by a continuation byte, 80 stands alone and FE is never
  // valid. C3 A9 between them is a good character and stays.
  EXPECT_EQ(kept->vlans[2].name, "LATIN\xef\xbf\xbd\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(kept->vlans[5].last_seen, 1766242020);
  EXPECT_EQ(kept->vlans[0].last_seen, 0);
  // Only VLAN 50 has a last_seen, so it alone is counted.
  EXPECT_EQ(kept->not_seen, 1u);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(kept->cut, (ListingCut{15, 60, '#'}));
  EXPECT_EQ(kept->vlan_count, listing.vlans.size());
  EXPECT_EQ(kept->started, "2026-12-20T14:47:00Z");
  EXPECT_EQ(kept->started_s, 1797778020);
  EXPECT_EQ(kept->duration_ms, 412);
  EXPECT_FALSE(kept->complete);
  // Counted, the same checks, no names kept.
  const std::optional<InventoryRecord> counted =
      ReadInventoryRecord(text, "10.0.0.5", kInventoryFile, VlanNames::kCount, &problem);
  ASSERT_TRUE(counted.has_value()) << problem;
  EXPECT_EQ(counted->vlan_count, listing.vlans.size());
  EXPECT_TRUE(counted->vlans.empty());
}

// A good record of 10.0.0.5 with one piece of it replaced.
std::string Edited(const std::string& from, const std::string& to) {
  // Leaves `complete` at its default, which prints as true. The case that removes that member
  // searches for it in this form.
  WholeListing listing;
  // VLAN 10's name is not UTF-8, so the record has a name_hex for a case to damage.
  listing.vlans = {{1, "HEARTH_GROVE"}, {10, "LATIN\xe9"}};
  std::string text = InventoryJson(Header(), listing, Changes{});
  const auto at = text.find(from);
  // This sentence is not JSON, so the case fails with the wrong problem and its output shows which
  // piece was not found.
  if (at == std::string::npos) return "the test's text lacks " + from;
  return text.replace(at, from.size(), to);
}

// One set of rules, whether the names are kept (the run's comparison, the
// status's --changes and --csv) or counted (the status's table): anything
// that is not a record as the run writes it is named, never taken halfway.
TEST(ReadInventoryRecordTest, WhatIsNotARecordOfThisSwitchIsNamed) {
  struct Case {
    std::string text, problem;
  };
  // Two of the numbers are chosen for their size. 18446744073709551615 is one less than 2 to the
  // 64th and does not fit a signed 64-bit field. 4294967297 is 2 to the 32nd plus 1, which would
  // pass as VLAN 1 if it were cut to 32 bits before the range check, so the message must show it
  // in full.
  const std::vector<Case> cases = {
      {"", "not JSON ("},
      {"[]", "not a vlan-inventory record (not a JSON object)"},
      {Edited("\"schema\": 1", "\"schema\": 2"), "schema 2, newer than this program reads (1)"},
      {Edited("\"schema\": 1", "\"schema\": 0"), "unknown schema 0"},
      {Edited("\"switch\": \"10.0.0.5\"", "\"switch\": \"10.0.0.9\""),
       "the record of 10.0.0.9, not of this switch"},
      {Edited("\"vlans\": [", "\"vlans\": [], \"vlans\": ["), "damaged (key 'vlans' given twice)"},
      {Edited("\"id\": 10,", "\"id\": 10, \"id\": 11,"), "damaged (key 'id' given twice)"},
      {Edited("\"duration_ms\": 412", "\"duration_ms\": 18446744073709551615"),
       "damaged (number 18446744073709551615 is out of range)"},
      {Edited("\"duration_ms\": 412", "\"duration_ms\": -1"),
       "field 'duration_ms' is missing or of the wrong type"},
      {Edited("\"id\": 10", "\"id\": 4294967297"), "VLAN number 4294967297 is out of range"},
      {Edited("\"id\": 10", "\"id\": 1"), "VLAN 1 is listed twice"},
      {Edited("\"name_hex\": \"4c4154494ee9\"", "\"name_hex\": \"4C4154494EE9\""),
       "name_hex of VLAN 10 is not hex"},
      {Edited("14:47:00Z", "14:47:00.5Z"), "'started' is not a UTC time (2026-12-20T14:47:00.5Z)"},
      {Edited("2026-12-20", "2026-02-30"), "'started' is not a UTC time (2026-02-30T14:47:00Z)"},
      {Edited("\"complete\": true,", ""), "field 'complete' is missing or of the wrong type"},
      {Edited("\"program\": \"vlan-inventory 1.0.0\",", ""),
       "field 'program' is missing or of the wrong type"},
      {Edited("\"added\": []", "\"added\": [\"1\"]"),
       "field 'changes.added' is missing or of the wrong type"},
  };
  for (const Case& c : cases) {
    // Both modes must refuse the text with the same words, so counting cannot become the laxer
    // one.
    for (const VlanNames names : {VlanNames::kKeep, VlanNames::kCount}) {
      std::string problem;
      EXPECT_FALSE(ReadInventoryRecord(c.text, "10.0.0.5", "previous.json", names, &problem))
          << c.text;
      // Only the start is compared, since some messages go on with details. The label is the
      // caller's: the text came from the inventory writer, yet the problem says previous.json.
      EXPECT_TRUE(problem.starts_with("previous.json: " + c.problem))
          << problem << "\nwant: " << c.problem << "\nin: " << c.text;
    }
  }
}

TEST(ReadLastRunRecordTest, TheSameRulesAsTheInventory) {
  RunFailure failure{"connect failed", "10.0.0.5:23: Connection refused"};
  const std::string good = LastRunJson(Header(), failure, 3);
  std::string problem;
  const auto run = ReadLastRunRecord(good, "10.0.0.5", &problem);
  ASSERT_TRUE(run.has_value()) << problem;
  EXPECT_FALSE(run->ok);
  EXPECT_EQ(run->consecutive_failures, 3);
  EXPECT_EQ(run->kind, failure.kind);
  EXPECT_EQ(run->message, failure.message);
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    return text.replace(text.find(from), from.size(), to);
  };
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {edited("\"ok\": false", "\"ok\": false, \"ok\": true"),
            "damaged (key 'ok' given twice)"},
           {edited("412", "18446744073709551615"),
            "damaged (number 18446744073709551615 is out of range)"},
           {edited("10.0.0.5\"", "10.0.0.6\""), "the record of 10.0.0.6, not of this switch"},
           {edited("\"schema\": 1", "\"schema\": 7"), "schema 7, newer than this program reads"},
           {edited("\"consecutive_failures\": 3", "\"consecutive_failures\": 0"),
            "field 'consecutive_failures' is not a count from 1 after a failed run"},
           {edited("\"consecutive_failures\": 3", "\"consecutive_failures\": \"3\""),
            "field 'consecutive_failures' is not a count from 1 after a failed run"},
           {edited("\"consecutive_failures\": 3", "\"consecutive_failures\": -2"),
            "field 'consecutive_failures' is not a count from 1 after a failed run"}}) {
    EXPECT_FALSE(ReadLastRunRecord(text, "10.0.0.5", &problem)) << text;
    EXPECT_TRUE(problem.starts_with("last-run.json: " + want)) << problem << "\nwant: " << want;
  }
}

// A last-run.json the writer made, read back as this switch's, which it
// must be.
std::optional<LastRunRecord> ReadBack(const std::string& text) {
  std::string problem;
  auto run = ReadLastRunRecord(text, "10.0.0.5", &problem);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
  // stand in a function that returns one.
  EXPECT_TRUE(run.has_value()) << problem;
  return run;
}

// Failures in a row: counted on from the last run's file; a good run, none,
// or one that could not be read starts again at 1, one from before the count
// was kept counts as 1.
TEST(ReadLastRunRecordTest, FailuresInARowCountOnFromTheLastRun) {
  const RunFailure failure{"connect failed", "10.0.0.5:23: Connection refused"};
  std::string problem;
  const auto good = ReadBack(LastRunJson(Header(), std::nullopt, 0));
  EXPECT_EQ(good->consecutive_failures, 0);
  std::string older = LastRunJson(Header(), failure, 1);
  // The searched text is 26 characters long. The other two are white space after its comma, so the
  // members around the gap still form valid JSON.
  older.erase(older.find("\"consecutive_failures\": 1,"), 28);
  const std::pair<std::optional<LastRunRecord>, std::int64_t> cases[] = {
      {std::nullopt, 1},
      {good, 1},
      {ReadBack(LastRunJson(Header(), failure, 1)), 2},
      {ReadBack(LastRunJson(Header(), failure, 41)), 42},
      {ReadBack(older), 2},
  };
  for (const auto& [before, want] : cases) EXPECT_EQ(NextFailureCount(before), want);
  // Shows that the count is really gone. A file with a count of 1 also leads to 2, so the row
  // above could not tell the two apart.
  EXPECT_FALSE(ReadBack(older)->consecutive_failures.has_value()) << older;
  std::string whole = LastRunJson(Header(), std::nullopt, 0);
  // 25 characters, the member without its comma, so the new text fits in the same place.
  whole.replace(whole.find("\"consecutive_failures\": 0"), 25, "\"consecutive_failures\": 2");
  EXPECT_FALSE(ReadLastRunRecord(whole, "10.0.0.5", &problem)) << whole;
  EXPECT_EQ(problem, "last-run.json: field 'consecutive_failures' is not 0 after a whole run");
}

// The folder's change counters: a good run adds its record's changes to
// those of the last run's file, a failed one keeps them, and with no file
// that can be read (a new folder, one kept by an older version, a damaged
// one) they start from zero. Never lower but from there.
TEST(ReadLastRunRecordTest, ChangeTotalsGoOnFromTheLastRun) {
  const RunFailure failure{"connect failed", "10.0.0.5:23: Connection refused"};
  std::string problem;
  // Three different numbers, so totals that were swapped or added to the wrong counter would show.
  const ChangeTotals kept{7, 2, 1};
  Changes changes;
  changes.added = {10, 20};
  changes.renamed = {{30, "A", "B"}};
  std::string older = LastRunJson(Header(), std::nullopt, 0);
  // Cuts from the comma before "vlan_changes_total" up to the comma before "failure", which leaves
  // one comma between the neighbours. A whole run's file has a "failure" member too, and the cut
  // relies on it coming later in the text.
  older.erase(older.find(",\n  \"vlan_changes_total\""),
              older.find(",\n  \"failure\"") - older.find(",\n  \"vlan_changes_total\""));
  const auto top = std::numeric_limits<std::int64_t>::max();
  // The good record on disk: the one the last run's file names, or a newer
  // one whose run was killed before its last-run.json took its place.
  InventoryRecord named;
  named.id = "r1";
  named.added = 5;
  // Keeps the five added VLANs of `named` and changes only the id, so the id alone decides whether
  // those five are counted.
  InventoryRecord newer = named;
  newer.id = "r2";
  std::optional<LastRunRecord> naming = ReadBack(LastRunJson(Header(), failure, 4, kept));
  // Set by hand, because Header has no record id and the file just read back therefore names no
  // record.
  naming->record = "r1";
  // Each row is the last run's file, the good record on disk, this run's changes and the totals
  // wanted. From 7, 2, 1 the changes (two added, one renamed) give 9, 2, 2. A newer record first
  // adds its own five: 12 for a failed run, 14 with the changes as well. The last row starts one
  // below the largest value and adds two, and the total stops at the top instead of overflowing.
  const std::tuple<std::optional<LastRunRecord>, std::optional<InventoryRecord>, const Changes*,
                   ChangeTotals>
      cases[] = {
          {std::nullopt, std::nullopt, &changes, {2, 0, 1}},
          {ReadBack(LastRunJson(Header(), std::nullopt, 0, kept)),
           std::nullopt,
           &changes,
           {9, 2, 2}},
          {naming, named, &changes, {9, 2, 2}},
          {naming, named, nullptr, kept},
          {naming, newer, nullptr, {12, 2, 1}},
          {naming, newer, &changes, {14, 2, 2}},
          {ReadBack(older), std::nullopt, &changes, {2, 0, 1}},
          {ReadBack(LastRunJson(Header(), std::nullopt, 0, {top - 1, 0, 0})),
           std::nullopt,
           &changes,
           {top, 0, 1}},
      };
  for (const auto& [before, good, now, want] : cases) {
    const ChangeTotals got = NextChangeTotals(before, good, now);
    EXPECT_EQ(got, want) << got.added << " " << got.removed << " " << got.renamed;
  }
  EXPECT_EQ(ReadBack(older)->change_totals, ChangeTotals{}) << older;
  const std::string good = LastRunJson(Header(), failure, 1, kept);
  // A negative count, a string, a fraction and a missing member, each in a different edit, all
  // lead to the same message. The newline after "renamed": 1 is matched because that member is the
  // last of its object.
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"\"added\": 7", "\"added\": -7"},
                                                        {"\"removed\": 2", "\"removed\": \"2\""},
                                                        {"\"renamed\": 1\n", "\"renamed\": 1.5\n"},
                                                        {",\n    \"renamed\": 1", ""}}) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    EXPECT_FALSE(ReadLastRunRecord(text, "10.0.0.5", &problem)) << text;
    EXPECT_EQ(problem,
              "last-run.json: field 'vlan_changes_total' is not counts of added, removed and "
              "renamed")
        << text;
  }
}

TEST(CompareListingsTest, AddedRemovedRenamedSinceThePreviousRecord) {
  // With no previous record nothing counts as added, although VLAN 1 is new to the folder, and
  // `since` stays empty.
  EXPECT_FALSE(CompareListings(std::nullopt, {{1, "A"}}).since.has_value());
  EXPECT_EQ(CompareListings(std::nullopt, {{1, "A"}}).Count(), 0u);

  InventoryRecord before;
  before.started = "2026-12-19T14:47:00Z";
  for (const auto& [id, bytes] : std::vector<std::pair<int, std::string>>{
           {1, "A"}, {30, "OLD\xe9"}, {20, "GONE"}, {5, "SAME"}, {999, "ALSO_GONE"}}) {
    // The name is left empty and only `bytes` is filled. A comparison by name would report VLANs 1
    // and 5 as renamed.
    before.vlans.push_back({id, "", bytes});
  }
  // Both lists are out of order on purpose, while the results must be sorted. 2 and 4000 are only
  // in the new list, 20 and 999 only in the old one, 30 is in both with other bytes, and 1 and 5
  // are unchanged: two, two and one make the count of 5.
  const Changes c =
      CompareListings(before, {{4000, "NEW"}, {1, "A"}, {30, "NEW\xe9"}, {5, "SAME"}, {2, "B"}});
  EXPECT_EQ(c.since, "2026-12-19T14:47:00Z");
  EXPECT_EQ(c.added, (std::vector<int>{2, 4000}));
  EXPECT_EQ(c.removed, (std::vector<int>{20, 999}));
  EXPECT_EQ(c.renamed, (std::vector<Renamed>{{30, "OLD\xe9", "NEW\xe9"}}));
  EXPECT_EQ(c.Count(), 5u);

  // Names that are not UTF-8 keep their bytes in the change too.
  const nlohmann::json j = nlohmann::json::parse(InventoryJson(Header(), {}, c));
  // The hex is again of the whole name: 4f4c44 is OLD and e9 the byte that is not UTF-8.
  EXPECT_EQ(j["changes"]["renamed"][0]["from_hex"], "4f4c44e9");
  EXPECT_EQ(j["changes"]["renamed"][0]["to_hex"], "4e4557e9");
  EXPECT_EQ(j["changes"]["added"], nlohmann::json::parse("[2, 4000]"));
}

}  // namespace
}  // namespace vinv

/*
 * Checks the text form of journal lines and the logic that works on them, all in memory: writing
 * and reading back, diffing two listings, replaying, folding, and telling a killed save's line
 * from a record's own. Most tests walk a table of cases, with a short description printed on a
 * mismatch. Entries built by hand or by the diff functions go through JournalLine into text, and
 * ParseJournal or ParseJournalLine turns the text back for comparison. Where two functions must
 * agree, one serves as the measure for the other: the plain reader for the quick one, and the diff
 * by map for the diff by number. The tests share only the base time and a small entry builder, so
 * they can run in any order.
 */
#include "record/journal.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vinv {
namespace {

// On a whole minute, so the tests can step by 60, 3600 or 86400 seconds and the expected texts
// stay easy to work out: kT0 - 60 is 14:46:00 and kT0 + 86400 is the same time on the 21st.
constexpr std::int64_t kT0 = 1797778020;  // 2026-12-20T14:47:00Z

// Leaves the renames, both record ids, the fold flag and the cut unset, so what it builds has the
// shape of a line written before records had ids. Tests that need more set those fields
// afterwards.
JournalEntry Entry(std::int64_t started, std::optional<std::int64_t> since,
                   std::vector<ListedVlan> added, std::vector<ListedVlan> removed = {}) {
  JournalEntry entry;
  entry.started = started;
  entry.since = since;
  entry.added = std::move(added);
  entry.removed = std::move(removed);
  return entry;
}

// Ties the format down from both sides: the expected text must read as the entry, and what the
// writer makes of the entry must read back as the same entry. A matching mistake in writer and
// reader would pass the second check but not the first.
TEST(JournalTest, LinesAsWrittenAndReadBackByteForByte) {
  struct Case {
    const char* what;
    JournalEntry entry;
    std::string line;
  };
  JournalEntry change;
  change.started = kT0 + 86400;
  change.since = kT0;
  change.added = {{130, "NEW_LAB"}};
  change.removed = {{90, "DMZ"}};
  change.renamed = {{10, "SERVERS", "SERVER_ROOM"}};
  JournalEntry first;
  first.started = kT0;
  // The second name holds a line feed. Written raw it would split the entry over two journal
  // lines, so it has to come out as the two characters \n inside the JSON string.
  first.added = {{1, "HEARTH_GROVE"}, {2, "LF\nESC\x1b"}};
  JournalEntry bytes;
  bytes.started = kT0;
  bytes.since = kT0 - 60;
  // A lone 0xe9 is not UTF-8, so the name shows a replacement character and the real bytes go into
  // name_hex: c, a, f, e9 become 636166e9.
  bytes.removed = {{7, "caf\xe9"}};
  // Covers hex on either side of a rename. ff fe turns into two replacement characters with
  // to_hex, a lone 80 needs from_hex, and c3 a9 is valid UTF-8, so that side must carry no hex.
  bytes.renamed = {{8, "ok", "\xff\xfe"}, {9, "\x80", "\xc3\xa9"}};
  // A folded line has no record before it, so in its expected text the ids stand as a set "record"
  // beside a null "since_record", where the lines without ids leave out both keys.
  JournalEntry folded = first;
  folded.folded = true;
  folded.record = "0123456789abcdef";
  JournalEntry identified = change;
  identified.record = "0123456789abcdef";
  identified.since_record = "fedcba9876543210";
  JournalEntry cut = change;
  cut.cut = ListingCut{15, 50, '>'};
  // The times are one and two days before kT0, which the expected text spells as the 19th and the
  // 18th at 14:47:00Z.
  cut.not_seen = {{50, kT0 - 86400}, {60, kT0 - 2 * 86400}};
  const std::vector<Case> cases = {
      {"a change", change,
       R"({"started":"2026-12-21T14:47:00Z","since":"2026-12-20T14:47:00Z",)"
       R"("added":[{"id":130,"name":"NEW_LAB"}],"removed":[{"id":90,"name":"DMZ"}],)"
       R"("renamed":[{"id":10,"from":"SERVERS","to":"SERVER_ROOM"}]})"
       "\n"},
      {"a first line, control bytes escaped by JSON", first,
       R"({"started":"2026-12-20T14:47:00Z","since":null,)"
       R"("added":[{"id":1,"name":"HEARTH_GROVE"},{"id":2,"name":"LF\nESC\u001b"}],)"
       R"("removed":[],"renamed":[]})"
       "\n"},
      {"bytes that are not UTF-8 kept beside the name", bytes,
       R"({"started":"2026-12-20T14:47:00Z","since":"2026-12-20T14:46:00Z","added":[],)"
       R"("removed":[{"id":7,"name":"caf\ufffd","name_hex":"636166e9"}],)"
       R"("renamed":[{"id":8,"from":"ok","to":"\ufffd\ufffd","to_hex":"fffe"},)"
       R"({"id":9,"from":"\ufffd","from_hex":"80","to":"\u00e9"}]})"
       "\n"},
      {"a change with the ids of its record and the one before", identified,
       R"({"started":"2026-12-21T14:47:00Z","since":"2026-12-20T14:47:00Z",)"
       R"("record":"0123456789abcdef","since_record":"fedcba9876543210",)"
       R"("added":[{"id":130,"name":"NEW_LAB"}],"removed":[{"id":90,"name":"DMZ"}],)"
       R"("renamed":[{"id":10,"from":"SERVERS","to":"SERVER_ROOM"}]})"
       "\n"},
      {"a listing cut short: where, and what its run did not see", cut,
       R"({"started":"2026-12-21T14:47:00Z","since":"2026-12-20T14:47:00Z",)"
       R"("added":[{"id":130,"name":"NEW_LAB"}],"removed":[{"id":90,"name":"DMZ"}],)"
       R"("renamed":[{"id":10,"from":"SERVERS","to":"SERVER_ROOM"}],)"
       R"("cut":{"line":15,"vlan":50,"by":">"},)"
       R"("not_seen":[{"id":50,"last_seen":"2026-12-19T14:47:00Z"},)"
       R"({"id":60,"last_seen":"2026-12-18T14:47:00Z"}]})"
       "\n"},
      {"a folded first line", folded,
       R"({"started":"2026-12-20T14:47:00Z","since":null,"folded":true,)"
       R"("record":"0123456789abcdef","since_record":null,)"
       R"("added":[{"id":1,"name":"HEARTH_GROVE"},{"id":2,"name":"LF\nESC\u001b"}],)"
       R"("removed":[],"renamed":[]})"
       "\n"},
  };
  for (const auto& c : cases) {
    const std::string line = JournalLine(c.entry);
    // nlohmann writes non-ASCII as UTF-8; the expected texts spell it \u.
    std::string problem;
    // This text still ends in its LF, which JSON accepts as a blank after the object. The written
    // line is read further down with its LF taken off, as the reader's contract asks.
    const auto expected = ParseJournalLine(c.line, &problem);
    ASSERT_TRUE(expected) << c.what << ": " << problem;
    EXPECT_EQ(*expected, c.entry) << c.what;
    const auto back = ParseJournalLine(std::string_view(line).substr(0, line.size() - 1), &problem);
    ASSERT_TRUE(back) << c.what << ": " << problem;
    EXPECT_EQ(*back, c.entry) << c.what;
    EXPECT_EQ(line.back(), '\n');
    // The first LF found must be the last byte, which proves that an LF inside a name was escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.what << ": one line";
    if (c.line.find("\\u00") == std::string::npos && c.line.find("\\uf") == std::string::npos) {
      EXPECT_EQ(line, c.line) << c.what;
    }
  }
}

TEST(JournalTest, WrongLinesAreRefusedWithTheirNumber) {
  const std::string good = JournalLine(Entry(kT0, std::nullopt, {{1, "A"}}));
  struct Case {
    const char* what;
    std::string text;
    std::string problem;
  };
  // Each text ends in an LF on purpose: a last line without one is skipped as torn, and the parse
  // would succeed instead of naming the fault. The near misses matter most. 4095 is one past the
  // highest number taken, 5.0 is a JSON fraction although its value is whole, and in the doubled
  // rename the first list is good but the last one counts, so the line is refused.
  const std::vector<Case> cases = {
      {"not JSON", good + "{\n", "line 2: not a JSON object"},
      {"no time",
       good + R"({"since":null,"added":[],"removed":[],"renamed":[]})"
              "\n",
       "line 2: 'started' is missing or not a UTC time"},
      {"a time with an offset",
       R"({"started":"2026-12-20T14:47:00+01:00","since":null,"added":[],"removed":[],"renamed":[]})"
       "\n",
       "line 1: 'started' is missing or not a UTC time"},
      {"a number out of range",
       R"({"started":"2026-12-20T14:47:00Z","since":null,"added":[{"id":4095,"name":"X"}],"removed":[],"renamed":[]})"
       "\n",
       "line 1: 'added', 'removed' or 'renamed' is missing or holds a wrong entry"},
      {"hex that is not hex",
       R"({"started":"2026-12-20T14:47:00Z","since":null,"added":[{"id":5,"name":"X","name_hex":"zz"}],"removed":[],"renamed":[]})"
       "\n",
       "line 1: 'added', 'removed' or 'renamed' is missing or holds a wrong entry"},
      {"a record id that is none",
       R"({"started":"2026-12-20T14:47:00Z","since":null,"record":"ABC","added":[],"removed":[],"renamed":[]})"
       "\n",
       "line 1: 'record' is neither null nor a record id"},
      {"a fold that is no flag",
       R"({"started":"2026-12-20T14:47:00Z","since":null,"folded":1,"added":[],"removed":[],"renamed":[]})"
       "\n",
       "line 1: 'folded' is not true or false"},
      {"an entry that is no object",
       R"({"started":"2026-12-20T14:47:00Z","since":null,"added":[{"id":5,"name":"X"},[5]],"removed":[],"renamed":[]})"
       "\n",
       "line 1: 'added', 'removed' or 'renamed' is missing or holds a wrong entry"},
      {"a number that is a fraction",
       R"({"started":"2026-12-20T14:47:00Z","since":null,"added":[],"removed":[{"id":5.0,"name":"X"}],"renamed":[]})"
       "\n",
       "line 1: 'added', 'removed' or 'renamed' is missing or holds a wrong entry"},
      {"a rename given twice, the last without its new name",
       R"({"started":"2026-12-20T14:47:00Z","since":null,"added":[],"removed":[],"renamed":[{"id":5,"from":"A","to":"B"}],"renamed":[{"id":5,"from":"A"}]})"
       "\n",
       "line 1: 'added', 'removed' or 'renamed' is missing or holds a wrong entry"},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_FALSE(ParseJournal(c.text, &problem)) << c.what;
    EXPECT_EQ(problem, c.problem) << c.what;
  }
}

// Any JSON that says the same is read the same, as a general reader reads it:
// blanks, another key order, fields a reader does not know, a key given
// twice (its last value holds), a name's hex beside it.
TEST(JournalTest, LinesAreReadAsAnyJsonReaderReadsThem) {
  // The second name is the single byte ff, which no JSON string can carry, so it can only come
  // from name_hex. The cases give it beside a "?" name, with no name at all, and after an earlier
  // hex value that is wrong.
  const JournalEntry want = Entry(kT0, kT0 - 60, {{5, "AB"}, {7, "\xff"}});
  // Earlier values of a doubled key are wrong or different on purpose: "added":[1] would refuse
  // the line if it counted, and id 9 would give another VLAN. The "added" nested in "note" must
  // not be taken for the line's own list.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"blanks and another order",
       R"( { "renamed" : [ ] , "removed":[], "since":"2026-12-20T14:46:00Z", )"
       R"("added":[{"name":"AB","id":5},{"id":7,"name_hex":"ff","name":"?"}],)"
       R"("started":"2026-12-20T14:47:00Z" } )"},
      {"fields no reader knows, in the line and in its entries",
       R"({"started":"2026-12-20T14:47:00Z","since":"2026-12-20T14:46:00Z","note":{"added":[1]},)"
       R"("added":[{"id":5,"name":"AB","seen":[{"id":1},2]},{"id":7,"name_hex":"ff","x":null}],)"
       R"("removed":[],"renamed":[]})"},
      {"keys given twice",
       R"({"started":"2026-12-20T14:47:00Z","since":"2026-12-20T14:46:00Z","added":[1],)"
       R"("added":[{"id":9,"id":5,"name":1,"name":"AB"},{"id":7,"name_hex":"zz","name_hex":"ff"}],)"
       R"("removed":[{"id":1,"name":"GONE"}],"removed":[],"renamed":[]})"},
  };
  for (const auto& [what, line] : cases) {
    std::string problem;
    const auto entry = ParseJournalLine(line, &problem);
    ASSERT_TRUE(entry) << what << ": " << problem;
    EXPECT_EQ(*entry, want) << what;
  }
}

// A long line whose 'added' list is the record's VLANs (a first line) is
// compared rather than parsed; whatever the line, it reads as the line's own
// reading reads it, the problem told the same.
TEST(JournalTest, ALineBesideTheRecordsVlansReadsAsItself) {
  // ParseJournalLine is the measure here. For each text the quick reader must give the same entry
  // or the same problem, and must also report correctly whether it compared the list or parsed it.
  std::vector<ListedVlan> listed;
  JournalEntry first;
  first.started = kT0;
  first.record = "0123456789abcdef";
  for (int id = 1; id <= 600; ++id) {
    std::string bytes = "NAME_" + std::to_string(id);
    // Entries 3 to 5 take the ways a name can differ from plain text in JSON: a quote, a backslash
    // and a control byte that need escapes, then bytes that need name_hex, then a long name.
    if (id == 3) bytes = "Q\"B\\S\x1f";
    if (id == 4) bytes = "\xff\xfe";
    if (id == 5) bytes = std::string(70, 'L');  // past the longest a row holds
    listed.push_back({id, bytes});
    first.added.push_back({id, bytes});
  }
  std::string line = JournalLine(first);
  // Both readers take a line without its LF.
  line.pop_back();
  // The 8 is the length of "added": with its quotes and colon, so this is the offset of the
  // opening bracket. The offset below is that of the comma after the closing bracket, which makes
  // list_end - 1 the bracket itself.
  const std::size_t list = line.find(R"("added":)") + 8;
  const std::size_t list_end = line.find(R"(,"removed":)");
  // Works on a copy, so the cases do not affect one another. With n at 0 it inserts: at
  // line.size() - 1 that is just before the closing brace, and at list - 8 just before the "added"
  // key. The 11 used with list_end is the length of ,"removed": so that the key is replaced and
  // its old [] is left behind the 7, which is no longer JSON.
  const auto with = [&](std::size_t at, std::size_t n, const std::string& text) {
    return std::string(line).replace(at, n, text);
  };
  std::vector<ListedVlan> renamed = listed;
  renamed[300].name = "OTHER";
  // NAME_60X is as long as NAME_600, so the list has the same length and differs in its last name
  // only. A comparison by length, or one that stopped early, would take it for the same list.
  std::vector<ListedVlan> same_length = listed;
  same_length[599].name = "NAME_60X";
  std::vector<ListedVlan> escaped = listed;
  escaped[2].name = "Q\"B\\S\x1e";
  // The same VLANs in another order must not count as the same list, because the entry would then
  // be given the order of the record and not that of the line.
  std::vector<ListedVlan> reordered = listed;
  std::swap(reordered[0], reordered[1]);
  // Each line, the VLANs it is read beside, and whether its list is
  // compared in place (and then left out of the entry).
  const std::vector<std::tuple<const char*, std::string, const std::vector<ListedVlan>*, bool>>
      cases = {
          {"as written", line, &listed, true},
          {"an escaped name of other bytes", line, &escaped, false},
          {"the list given again, empty", with(line.size() - 1, 0, R"(,"added":[])"), &listed,
           false},
          {"the list given again", with(line.size() - 1, 0, R"(,"added":[{"id":9,"name":"N"}])"),
           &listed, false},
          {"a key holding the list's name first", with(1, 0, R"("x\"added":1,)"), &listed, false},
          {"the rest damaged", with(list_end, 11, R"(,"removed":7)"), &listed, false},
          {"the rest not JSON", line.substr(0, line.size() - 1), &listed, false},
          {"a list of other VLANs", line, &renamed, false},
          {"the last name otherwise, as long", line, &same_length, false},
          {"a number with a leading zero", with(line.find(R"({"id":10,)") + 6, 0, "0"), &listed,
           false},
          {"the list in another order", line, &reordered, false},
          {"the list cut short", with(list_end - 1, 1, ""), &listed, false},
          {"the list with one more", with(list_end - 1, 0, R"(,{"id":601,"name":"N"})"), &listed,
           false},
          {"an entry wrong after the list",
           with(list_end, 0, R"(,"removed":[{"id":0,"name":"N"}])"), &listed, true},
          {"inside another member", with(list - 8, 0, R"("x":{)") + "}", &listed, false},
      };
  // Some texts would fool a plain search. In the key x"added the raw bytes spell "added": before
  // the real list, a second "added" later in the line replaces the one compared, and inside "x"
  // the list is no longer the line's own. A line whose extra "removed" holds id 0 still has its
  // list compared, since that entry lies outside it.
  for (const auto& [what, text, vlans, compared] : cases) {
    // Both start as "none", so a reading that succeeds yet writes a problem is caught as well.
    std::string want_problem = "none", problem = "none";
    const auto want = ParseJournalLine(text, &want_problem);
    bool as_listed = false;
    auto got = ParseJournalLineBeside(text, *vlans, &problem, &as_listed);
    EXPECT_EQ(as_listed, compared) << what;
    if (got && as_listed) {
      // A compared list is left out of the entry, so the caller has to put its own VLANs back
      // before using `added`; the next line does that so that the two entries can be compared.
      EXPECT_TRUE(got->added.empty()) << what;
      got->added = *vlans;
    }
    EXPECT_EQ(got, want) << what;
    EXPECT_EQ(problem, want_problem) << what;
  }
  // The table shows only that the two readers agree. This last reading is held against the entry
  // the line was written from, so a mistake they share would show.
  std::string problem;
  bool as_listed = false;
  auto read = ParseJournalLineBeside(line, listed, &problem, &as_listed);
  ASSERT_TRUE(read) << problem;
  ASSERT_TRUE(as_listed);
  read->added = listed;
  EXPECT_EQ(*read, first);
}

TEST(JournalTest, ATornLastLineIsSkippedAndSaid) {
  const std::string whole = JournalLine(Entry(kT0, std::nullopt, {{1, "A"}})) +
                            JournalLine(Entry(kT0 + 60, kT0, {{2, "B"}}));
  const std::string third = JournalLine(Entry(kT0 + 120, kT0 + 60, {}, {{1, "A"}}));
  // Cuts the third line at each possible length. At 0 nothing follows the whole lines and nothing
  // is torn; at the longest the JSON is complete and only the LF is missing, which still counts as
  // torn because the LF is what ends a line.
  for (std::size_t cut = 0; cut < third.size(); ++cut) {
    std::string problem;
    const auto journal = ParseJournal(whole + third.substr(0, cut), &problem);
    ASSERT_TRUE(journal) << cut << ": " << problem;
    EXPECT_EQ(journal->entries.size(), 2U);
    EXPECT_EQ(journal->torn, cut > 0);
    EXPECT_EQ(journal->whole_bytes, whole.size());
  }
  std::string problem;
  const auto full = ParseJournal(whole + third, &problem);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->entries.size(), 3U);
  EXPECT_FALSE(full->torn);
  auto entries = full->entries;
  // The last line is from kT0 + 120, later than the record, so its time alone condemns it. The
  // line that is then last is in the record's own second, where time cannot tell. It is "since"
  // kT0 and not since this record, so the second call keeps it, although the VLANs passed are
  // empty and do not hold its B.
  EXPECT_EQ(DropKilledSavesLine(kT0 + 60, std::nullopt, {}, &entries), 1U);
  EXPECT_EQ(entries.size(), 2U);
  EXPECT_EQ(DropKilledSavesLine(kT0 + 60, std::nullopt, {}, &entries), 0U);
}

// Whether the last line is a killed save's, against the record on disk: by
// the ids when the line has them, whatever the times say (a clock set back
// an hour either way); by time for a line written before ids.
TEST(JournalTest, AKilledSavesLineIsToldByTheRecordsIds) {
  // Read them as a sequence: a before b, and c2 after it. For most cases b is the record on disk,
  // so a line from a to b is its own and a line from b to c2 belongs to a save that did not
  // finish.
  const std::string a = "00000000000000aa", b = "00000000000000bb", c2 = "00000000000000cc";
  const auto line = [](std::int64_t started, std::optional<std::string> record,
                       std::optional<std::string> since_record) {
    JournalEntry e = Entry(started, kT0, {{20, "NEW"}});
    e.record = std::move(record);
    e.since_record = std::move(since_record);
    return e;
  };
  struct Case {
    const char* what;
    JournalEntry last;
    std::optional<std::string> on_disk;
    std::optional<bool> killed;
  };
  // The record on disk starts at kT0 throughout. A line ending in c2 and since b is a killed
  // save's even when its clock reads an hour earlier. A line ending in b stays when c2 is on disk:
  // it ends in another record, but it came after a and not after c2.
  const Case cases[] = {
      {"the record's own line", line(kT0 + 60, b, a), b, false},
      {"its own, the clock set back since", line(kT0 + 3600, b, a), b, false},
      {"an earlier record's, the record after it had no change", line(kT0 + 3600, b, a), c2, false},
      {"a killed save's", line(kT0 + 60, c2, b), b, true},
      {"a killed save's, its clock behind", line(kT0 - 3600, c2, b), b, true},
      {"a killed save's over a record without an id", line(kT0 - 3600, c2, std::nullopt),
       std::nullopt, true},
      {"a first save's over a record kept before the journal", line(kT0, c2, b), b, true},
      {"written before ids, over a record with one", line(kT0 + 60, std::nullopt, std::nullopt), b,
       false},
      {"written before ids, after the record", line(kT0 + 60, std::nullopt, std::nullopt),
       std::nullopt, true},
      {"written before ids, before the record", line(kT0 - 60, std::nullopt, std::nullopt),
       std::nullopt, false},
      {"written before ids, in the record's second", line(kT0, std::nullopt, std::nullopt),
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Compares optionals, so an undecided answer must be nullopt and cannot pass as false; the
    // save goes on to compare names only on nullopt.
    EXPECT_EQ(KilledSavesLine(c.last, kT0, c.on_disk), c.killed) << c.what;
  }
}

// Random listings one after the other: each line turns the one before into
// the next, and a journal folded to any bound gives every listing it keeps.
TEST(JournalTest, ReplayGivesEveryListingAndFoldingKeepsWhatItKeepsExact) {
  // A fixed seed gives the same listings on each run, so a failure can be repeated.
  std::mt19937 random(20261221);
  std::vector<JournalState> states;
  JournalState state;
  for (int id = 1; id <= 300; ++id) state[id] = "V" + std::to_string(id);
  std::vector<JournalEntry> entries;
  JournalState before;
  for (int step = 0; step < 60; ++step) {
    // At the first step `before` is empty, so this entry adds all 300 VLANs and has no `since`,
    // like the first line of a real journal.
    JournalEntry entry = DiffStates(before, state);
    entry.started = kT0 + 3600 * step;
    if (step > 0) entry.since = kT0 + 3600 * (step - 1);
    // A step that changed nothing writes no line. Entry and listing are pushed together, so
    // entries[i] leads to states[i]; the checks below rely on that pairing.
    if (!entry.Empty() || step == 0) {
      entries.push_back(entry);
      states.push_back(state);
    }
    before = state;
    for (int k = 0; k < 8; ++k) {
      // Numbers go up to 400 while the listing starts with 300, so a step may add a new VLAN,
      // rename one that is there, or erase one that is not.
      const int id = 1 + static_cast<int>(random() % 400);
      switch (random() % 3) {
        case 0:
          state.erase(id);
          break;
        case 1:
          // With only five names to pick from, a VLAN is sometimes given the name it already has,
          // which must not show up as a rename.
          state[id] = "N" + std::to_string(random() % 5);
          break;
        default:
          // The first byte can be any value, a line feed, a quote or zero included. From 0x80 up
          // it cannot form UTF-8 with the ESC after it, so these names also take the hex path.
          state[id] = std::string(1, static_cast<char>(random() % 256)) + "\x1b";
          break;
      }
    }
  }
  // The save's own diff, by number, gives the same lines as the one by map.
  for (std::size_t i = 1; i < states.size(); ++i) {
    std::vector<ListedVlan> kept;
    for (const auto& [id, name] : states[i - 1]) kept.push_back({id, name});
    std::vector<ListedVlan> now;
    for (const auto& [id, name] : states[i]) now.push_back({id, name});
    // The repeated number comes at the end, so the list is also out of order by number, and the
    // diff has to cope with both.
    now.push_back({now.front().id, "a number listed twice keeps its first name"});
    JournalEntry entry = DiffListings(kept, now);
    // A diff leaves the times unset, so they are copied over before the entries are compared
    // whole.
    entry.started = entries[i].started;
    entry.since = entries[i].since;
    EXPECT_EQ(entry, entries[i]) << "line " << i + 1;
  }
  JournalState replay;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ApplyEntry(entries[i], &replay);
    EXPECT_EQ(replay, states[i]) << "after line " << i + 1;
  }
  std::string all;
  for (const auto& entry : entries) all += JournalLine(entry);
  // Twice the size needs no folding and must return the text unchanged. A half and a fifth fold
  // part of the journal. One byte cannot be met, and still the newest line has to survive.
  for (const std::size_t target :
       {all.size() * 2, all.size() / 2, all.size() / 5, std::size_t{1}}) {
    const std::string folded = FoldJournal(entries, target);
    if (target >= all.size()) {
      EXPECT_EQ(folded, all);
    }
    std::string problem;
    const auto journal = ParseJournal(folded, &problem);
    ASSERT_TRUE(journal) << problem;
    ASSERT_FALSE(journal->entries.empty());
    EXPECT_FALSE(journal->entries.front().since.has_value()) << "a folded first line";
    // Together with the next check this shows that a folded journal has at least two lines: the
    // first is marked folded, while the newest is the original, which is not.
    EXPECT_EQ(journal->entries.front().folded, target < all.size()) << target;
    EXPECT_EQ(journal->entries.back(), entries.back()) << "the newest line is kept";
    if (target > 1 && target < all.size()) {
      // Within the bound, or folded as far as it goes: all but the newest.
      EXPECT_TRUE(folded.size() <= target || journal->entries.size() == 2) << target;
      EXPECT_LT(journal->entries.size(), entries.size());
    }
    // Each kept time replays to the listing it had.
    const std::size_t skip = entries.size() - journal->entries.size();
    JournalState kept;
    // Folding k lines into one leaves k - 1 fewer, so kept line i stands for original line skip +
    // i. If 60 lines became 20, skip is 40, and the first kept line must have the time and the
    // listing of entries[40].
    for (std::size_t i = 0; i < journal->entries.size(); ++i) {
      ApplyEntry(journal->entries[i], &kept);
      EXPECT_EQ(journal->entries[i].started, entries[skip + i].started);
      EXPECT_EQ(kept, states[skip + i]) << "target " << target << ", kept line " << i + 1;
    }
  }
}

// A line belongs to a listing when it ends in it; a line that changes the
// listing (a later save's) never does.
TEST(JournalTest, ALineEndsInTheListingItLeads) {
  const std::vector<RecordVlan> listing = {{1, "A", "A"}, {10, "B", "B"}};
  // Times and ids stay unset, since whether an entry ends in a listing depends on its three lists
  // alone.
  const auto entry = [](std::vector<ListedVlan> added, std::vector<ListedVlan> removed,
                        std::vector<JournalRename> renamed) {
    JournalEntry e;
    e.added = std::move(added);
    e.removed = std::move(removed);
    e.renamed = std::move(renamed);
    return e;
  };
  // A line that claims nothing contradicts nothing, so the empty one ends in the listing. The
  // wrong ones fail one condition each: a number that is not there, a number there under another
  // name, a removed VLAN that is still there, and a rename whose new name the listing does not
  // have.
  const std::pair<JournalEntry, bool> cases[] = {
      {entry({{1, "A"}, {10, "B"}}, {}, {}), true},
      {entry({{10, "B"}}, {{90, "DMZ"}}, {{1, "Z", "A"}}), true},
      {entry({}, {}, {}), true},
      {entry({{99, "GHOST"}}, {}, {}), false},
      {entry({{10, "C"}}, {}, {}), false},
      {entry({}, {{10, "B"}}, {}), false},
      {entry({}, {}, {{10, "B", "C"}}), false},
  };
  for (const auto& [line, ends] : cases) {
    EXPECT_EQ(EntryEndsIn(line, listing), ends) << JournalLine(line);
  }
}

}  // namespace
}  // namespace vinv

// The fleet's journals (history.jsonl) questioned: what changed and when
// (--history), where a VLAN is and since when (--vlan), what a switch had at
// a time (--listing); and which numbers carry more than one name across the
// last good records (--conflicts). Only reads.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/journal.h"
#include "status/vlan_names.h"

namespace vinv::status {

// A name's bytes for a person: bytes that are not UTF-8 as U+FFFD, control
// bytes as \xNN (fleet/visible_text), so a name is one line and nothing of
// it reaches a terminal raw.
std::string ShownName(std::string_view bytes);

// WHEN: a duration back from now_s as --max-age takes it ("7d"), or a UTC
// day or time ("2026-12-01", "2026-12-01T10:00:00Z"); nullopt for anything
// else.
std::optional<std::int64_t> ParseWhen(std::string_view text, std::int64_t now_s);

// One switch's journal as readers take it: a torn last line, and lines after
// inventory.json's time (of a record that did not take its place), left out.
struct SwitchJournal {
  std::string switch_name;
  std::vector<JournalEntry> entries;
  bool torn = false;
  std::size_t after_record = 0;
  // inventory.json's VLANs that its run did not see (a listing cut short),
  // by number: when each was last seen.
  std::map<int, std::int64_t> not_seen;
};

// Which lines a question needs; the others are read only as far as their
// time (and, for a VLAN, their numbers), so damage in a line shows in the
// questions that need it.
struct JournalFilter {
  std::int64_t from = std::numeric_limits<std::int64_t>::min();
  std::optional<int> vlan;  // only lines that may name this number
};

struct FleetJournals {
  std::vector<SwitchJournal> switches;  // in the fleet's order
  std::vector<std::string> problems;    // "10.0.0.7: history.jsonl: line 3: ..."
  std::vector<std::string> notes;       // a torn line skipped, and the like
};

// The journals of the switch folders of dir (or of `only` when not empty). A
// folder without a good record or without a journal has no lines; one whose
// record or journal cannot be read is left out and named in problems.
// Throws Failure when dir cannot be listed.
FleetJournals ReadFleetJournals(const std::string& dir, const std::string& only,
                                const JournalFilter& filter);

// --history: the lines from `from` on, oldest first, lines of one time in
// the fleet's order.
struct HistoryLine {
  const std::string* switch_name;
  const JournalEntry* entry;
};
std::vector<HistoryLine> History(const FleetJournals& fleet, std::int64_t from);
std::string HistoryText(const std::vector<HistoryLine>& lines);
std::string HistoryJson(const std::vector<HistoryLine>& lines);

// --vlan: per switch whose journal ever had the number, what it is now and
// what happened to it.
// A folded journal's first line (kKept) lists what the switch had where the
// kept history starts: there since before then, not added then.
struct VlanEvent {
  enum class What { kAdded, kRemoved, kRenamed, kKept };
  std::int64_t at = 0;
  What what = What::kAdded;
  std::string name;  // added, removed: its name; renamed: the new one
  std::string from;  // renamed: the old one
};
struct VlanOnSwitch {
  std::string switch_name;
  bool present = false;
  std::string name;  // now, or the last it had
  std::int64_t first_seen = 0;
  bool seen_before = false;  // there before first_seen, where the kept history starts
  std::vector<VlanEvent> events;
  // Present, but the last run's listing was cut short before it: when it
  // was last seen. 0: seen by the last run, or gone.
  std::int64_t last_seen = 0;
};
std::vector<VlanOnSwitch> VlanStory(const FleetJournals& fleet, int id);
std::string VlanStoryText(int id, const std::vector<VlanOnSwitch>& story);
std::string VlanStoryJson(int id, const std::vector<VlanOnSwitch>& story);

// --listing: the switch's VLANs as recorded at `at` (the last when none);
// nullopt with *problem naming the first time kept when `at` is before it.
// *not_seen, when given: those the run of that time did not see (its
// listing was cut short), as the journal's line of that time says.
std::optional<JournalState> ListingAt(const SwitchJournal& journal, std::optional<std::int64_t> at,
                                      std::string* problem,
                                      std::vector<NotSeen>* not_seen = nullptr);
// Each VLAN not seen is marked with the time it was last seen.
std::string ListingText(const JournalState& listing, const std::vector<NotSeen>& not_seen = {});
std::string ListingJson(const JournalState& listing, const std::vector<NotSeen>& not_seen = {});

// --conflicts: "10  SERVERS (2: 10.0.0.6 10.0.0.7)  SERVER_ROOM (1: 10.0.0.5)".
std::string ConflictsText(const std::vector<VlanNames>& conflicts);
std::string ConflictsJson(const std::vector<VlanNames>& conflicts);

}  // namespace vinv::status

// The journal, DIR/ADDRESS/history.jsonl: one JSON object a line, for the
// first good record and for every later one whose VLANs differ from the one
// before, so replaying it from its first line gives each past listing and
// its last state is the VLANs of inventory.json:
//   {"started":"2026-12-20T14:47:00Z","since":"2026-12-19T14:47:00Z",
//    "added":[{"id":130,"name":"NEW_LAB"}],"removed":[{"id":90,"name":"DMZ"}],
//    "renamed":[{"id":10,"from":"SERVERS","to":"SERVER_ROOM"}]}
// Names keep the switch's bytes as inventory.json keeps them (name_hex,
// from_hex, to_hex beside a name that is not UTF-8). Each line also names
// the id of the record it ends in ("record") and of the record on disk it
// came after ("since_record"). The save appends a line before its
// inventory.json takes its place, so a last line that ends in another
// record than the one on disk and came after that one is a killed save's,
// and a last line without its line feed is one a killed save left torn:
// readers skip both, the next save cuts them off. Lines written before
// records had ids are told by their times, as they were then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record_format.h"
#include "record/record_json.h"
#include "record/whole_listing.h"

namespace vinv {

inline constexpr char kJournalFile[] = "history.jsonl";
// Past this a save folds the oldest lines into one (FoldJournal); the same
// as any record file's, so every journal a save keeps can be read.
inline constexpr std::size_t kJournalBound = kMaxRecordBytes;

struct JournalRename {
  int id = 0;
  std::string from, to;  // the switch's bytes
  bool operator==(const JournalRename&) const = default;
};

// A VLAN of the record that its run did not see (its listing was cut short
// before it), carried as the record before had it.
struct NotSeen {
  int id = 0;
  std::int64_t last_seen = 0;  // the last record whose run saw it
  bool operator==(const NotSeen&) const = default;
};

struct JournalEntry {
  std::int64_t started = 0;           // the record's time, seconds since the epoch
  std::optional<std::int64_t> since;  // the record before it; none for a first line
  std::vector<ListedVlan> added;      // each by number
  std::vector<ListedVlan> removed;    // with the name it had
  std::vector<JournalRename> renamed;
  // The id of the record the line ends in, and of the record on disk it came
  // after (none for a first save, or one before records had ids). A line
  // written before records had ids has neither.
  std::optional<std::string> record;
  std::optional<std::string> since_record;
  // The oldest lines folded into this one (FoldJournal): `added` is the
  // listing at `started`, where the kept history starts, not VLANs added
  // then.
  bool folded = false;
  // The record's listing was cut short there; not_seen, by number: which of
  // its VLANs the run did not see. A line without them: every one was seen.
  std::optional<ListingCut> cut;
  std::vector<NotSeen> not_seen;
  bool Empty() const { return added.empty() && removed.empty() && renamed.empty(); }
  bool operator==(const JournalEntry&) const = default;
};

// A listing as the journal's replay holds it: number to name bytes.
using JournalState = std::map<int, std::string>;

JournalState StateOf(const std::vector<ListedVlan>& vlans);
JournalState StateOf(const std::vector<RecordVlan>& vlans);

// What turns `before` into `after` (times left unset). A number listed twice
// counts with its first name, as the record's reading keeps it.
JournalEntry DiffStates(const JournalState& before, const JournalState& after);

// The same from a kept record to a new listing, by number without a map: the
// save's case, every run.
JournalEntry DiffListings(const std::vector<ListedVlan>& before,
                          const std::vector<ListedVlan>& after);

// The VLANs of a listing its run did not see, by number.
std::vector<NotSeen> NotSeenOf(const std::vector<ListedVlan>& vlans);

// Replays one line onto *state.
void ApplyEntry(const JournalEntry& entry, JournalState* state);

// Whether `entry` can be the line of a record that lists `vlans`: each VLAN
// it adds is there under that name, none it removes is there, each rename
// ends in the name there. A line of a later listing never is (it changes
// this one), so this tells a killed save's line from the record's own when
// both have the same second.
bool EntryEndsIn(const JournalEntry& entry, const std::vector<RecordVlan>& vlans);

// Whether `entry`, at the time of the record started at `record_started`
// that lists `vlans`, is the line of a later save that was killed before its
// record took its place: such a line is "since" that record and does not end
// in its listing. (A record's own line ends in it; a line of another time is
// told by its time.) For lines written before records had ids.
bool KilledInTheSecondOf(const JournalEntry& entry, std::int64_t record_started,
                         const std::vector<RecordVlan>& vlans);

// Whether `last`, a journal's last line, is of a save killed before its
// record took the place of the one on disk (started at `record_started`,
// with `record_id`). A line with an id is when it ends in another record
// than that one and came after it; every other is the record's own or an
// earlier one, whatever the clock said. A line without one is judged as
// then, by time: after the record's, or in its second (nullopt: only the
// record's names tell, KilledInTheSecondOf); but over a record with an id
// it is kept, since the save that wrote that record judged it.
std::optional<bool> KilledSavesLine(const JournalEntry& last, std::int64_t record_started,
                                    const std::optional<std::string>& record_id);

// A name under `key`, and its bytes under key_hex beside it when they are
// not UTF-8, as every file of the record keeps names.
void PutJsonName(nlohmann::ordered_json& object, const char* key, const std::string& bytes);

// One line as JSON, and as text (LF included).
nlohmann::ordered_json JournalJson(const JournalEntry& entry);
std::string JournalLine(const JournalEntry& entry);

// The time of a line as the save writes it ({"started":"...", first), read
// without parsing the rest; nullopt for a line that does not start so.
std::optional<std::int64_t> JournalLineTime(std::string_view line);

// One line's text (without its LF); nullopt with *problem set when it is not
// such a line.
std::optional<JournalEntry> ParseJournalLine(std::string_view line, std::string* problem);
// The same, quicker for a line whose 'added' list is `listed` as JournalLine
// writes it (a first line, which stays the last while nothing changes): the
// list is compared, not parsed, the rest read with an empty one there, and
// *as_listed says so: the entry's `added` is then left empty, not a copy of
// `listed`.
std::optional<JournalEntry> ParseJournalLineBeside(std::string_view line,
                                                   const std::vector<ListedVlan>& listed,
                                                   std::string* problem, bool* as_listed);

struct Journal {
  std::vector<JournalEntry> entries;
  bool torn = false;            // a last line without its LF was skipped
  std::size_t whole_bytes = 0;  // the length of the whole lines
};

// A journal's text; a torn last line is skipped and said. nullopt with
// *problem ("line 3: ...") for any other line that does not read. Lines are
// kept in the order written, also when a clock set back made one older than
// the line before it.
std::optional<Journal> ParseJournal(std::string_view text, std::string* problem);

// Drops the last line when it is a killed save's (KilledSavesLine, with the
// record's VLANs for a line in its second); returns how many.
std::size_t DropKilledSavesLine(std::int64_t record_started,
                                const std::optional<std::string>& record_id,
                                const std::vector<RecordVlan>& vlans,
                                std::vector<JournalEntry>* entries);

// The journal's text folded to at most `target` bytes where it can: the
// oldest lines replayed into one first line at the time of the last of them,
// marked folded, the newer lines kept as they are, so replay gives the same
// listing at every time kept. The newest line is always kept.
std::string FoldJournal(const std::vector<JournalEntry>& entries, std::size_t target);

}  // namespace vinv

// The record's JSON files: inventory.json after a whole run, last-run.json
// after every run. Field names and their meaning are fixed, for scripts and
// jq; "schema" changes when they do. The run writes them and reads the last
// one back; the status reads them; both read with the one set of rules here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record_format.h"
#include "record/whole_listing.h"

namespace vinv {

// What every file says about the run it comes from.
struct RunHeader {
  std::string switch_address;
  std::string program;       // "vlan-inventory 1.0.0"
  std::int64_t started = 0;  // seconds since the epoch, UTC
  std::int64_t duration_ms = 0;
  // inventory.json: the record's own id; last-run.json: the id of the good
  // record on disk when the run ended (its own after a whole run), none
  // when there is none. Empty in a test's header: no id written.
  std::optional<std::string> record_id;
};

struct Renamed {
  int id = 0;
  std::string from, to;
  bool operator==(const Renamed&) const = default;
};

struct Changes {
  std::optional<std::string> since;  // the previous record's "started"
  std::vector<int> added, removed;   // sorted
  std::vector<Renamed> renamed;      // by number
  std::size_t Count() const { return added.size() + removed.size() + renamed.size(); }
};

// One VLAN of a record: `name` as the record shows it (U+FFFD in place of
// bytes that are not UTF-8), `bytes` the switch's exact bytes (from name_hex
// when the record has it).
struct RecordVlan {
  int id = 0;
  std::string name;
  std::string bytes;
  std::int64_t last_seen = 0;  // not seen by the record's run: when it last was; 0: seen
};

// inventory.json, read back.
struct InventoryRecord {
  std::string started;  // as written
  std::int64_t started_s = 0;
  std::optional<std::string> id;  // none in a record written before records had ids
  std::int64_t duration_ms = 0;
  bool complete = false;
  std::optional<ListingCut> cut;  // where, when !complete (none in a record kept before)
  std::size_t vlan_count = 0;
  std::size_t not_seen = 0;       // VLANs carried from the record before, not seen by this run
  std::vector<RecordVlan> vlans;  // only when read with VlanNames::kKeep
  std::optional<std::string> since;
  std::size_t added = 0, removed = 0, renamed = 0;
  std::size_t ChangeCount() const { return added + removed + renamed; }
};

// The VLANs added, removed and renamed over a switch folder's good records,
// for counters a rate can be drawn from: kept in last-run.json, so they go
// on from run to run, whole or failed.
struct ChangeTotals {
  std::int64_t added = 0, removed = 0, renamed = 0;
  bool operator==(const ChangeTotals&) const = default;
};

// last-run.json, read back.
struct LastRunRecord {
  std::string started;
  std::int64_t started_s = 0;
  std::int64_t duration_ms = 0;
  bool ok = false;
  // Runs since the last good one, this one included: 0 after a good run.
  // A record written before the count was kept has none.
  std::optional<std::int64_t> consecutive_failures;
  std::string kind;  // of the failure, when !ok
  std::string message;
  ChangeTotals change_totals;  // zero in a record written before they were kept
  // The id of the good record on disk when the run ended; none when there
  // was none, or in a file written before records had ids.
  std::optional<std::string> record;
};

Changes CompareListings(const std::optional<InventoryRecord>& before,
                        const std::vector<ListedVlan>& now);

std::string InventoryJson(const RunHeader& run, const WholeListing& listing,
                          const Changes& changes);
// Its parts: the "vlans" member as InventoryJson writes it, and the whole
// record around a "vlans" member written so.
std::string VlansJson(const std::vector<ListedVlan>& vlans);
// A listing cut short (!complete) says where, in "cut".
std::string InventoryJsonWith(const RunHeader& run, bool complete, std::string_view vlans_json,
                              const Changes& changes, const ListingCut& cut = {});
// A JSON string as nlohmann's dump writes one (UTF-8 kept, control bytes
// escaped), of text that is valid UTF-8, appended to *out.
void AppendJsonString(std::string* out, std::string_view text);
// The same record built in one buffer, so its VLANs are never copied: the
// members before "vlans" (with `room` reserved), the "vlans" member appended
// (as VlansJson writes it), then the rest, "changes" and the closing brace.
std::string InventoryJsonHead(const RunHeader& run, bool complete, const ListingCut& cut,
                              std::size_t room);
void AppendVlansJson(std::string* out, const std::vector<ListedVlan>& vlans);
void AppendInventoryJsonTail(std::string* record, const Changes& changes);

struct RunFailure {
  std::string kind, message;
};

// consecutive_failures: 0 for a whole run, else this failure's place in the
// run of failures since the last good one (1 for the first); totals: the
// folder's changes, this run's included.
std::string LastRunJson(const RunHeader& run, const std::optional<RunFailure>& failure,
                        std::int64_t consecutive_failures, const ChangeTotals& totals = {});

// The totals after a run whose record has `changes` (none for a failed run),
// going on from the last-run.json before it (none, or one that could not be
// read: from zero). The good record `kept`, when it is newer than that file
// (RecordIsNewer: a whole run killed before its last-run.json took its
// place), adds its own changes, which its run never counted.
ChangeTotals NextChangeTotals(const std::optional<LastRunRecord>& before,
                              const std::optional<InventoryRecord>& kept, const Changes* changes);

// The count for a run that failed, after the last-run.json before it (none,
// or one that could not be read: the first failure that is known).
std::int64_t NextFailureCount(const std::optional<LastRunRecord>& before);

// Whether inventory.json is newer than last-run.json: a whole run killed
// after its record took its place and before its last-run.json did. Told by
// the record's id, which last-run.json names; for a record written before
// records had ids, by their times.
bool RecordIsNewer(const InventoryRecord& good, const LastRunRecord& run);

// kCount checks every VLAN as kKeep does but keeps none, so a fleet's table
// reads thousands of records without holding their names.
enum class VlanNames { kCount, kKeep };

// Each reads the text of a file of the switch `address` (label names the
// file: "inventory.json", "previous.json"). Anything that is not such a
// record of this schema, of this switch, as the run writes it, gives nullopt
// and *problem, "LABEL: what is wrong": not JSON, a key given twice, a number
// out of range, a missing field or one of the wrong type, a VLAN number
// outside 1..4094 or listed twice, a name_hex that is not lower-case hex, a
// time that is not "YYYY-MM-DDTHH:MM:SSZ" on the calendar.
std::optional<InventoryRecord> ReadInventoryRecord(std::string_view text, std::string_view address,
                                                   std::string_view label, VlanNames names,
                                                   std::string* problem);
// ReadInventoryRecord with kKeep, for the save of a listing of `vlans`:
// when the record's "vlans" member is what the save writes of them, as it
// is when a switch's VLANs did not change, it is compared in place, the
// rest of the record read by the same rules, and *vlans_json is that
// member's text in `text`, for the new record to take as it stands; its
// VLANs are then `vlans` and the record's `vlans` stays empty. Else the
// whole is read and *vlans_json is empty.
std::optional<InventoryRecord> ReadInventoryRecordBeside(
    std::string_view text, const std::vector<ListedVlan>& vlans, std::string_view address,
    std::string_view label, std::string* problem, std::string_view* vlans_json);
std::optional<LastRunRecord> ReadLastRunRecord(std::string_view text, std::string_view address,
                                               std::string* problem);

}  // namespace vinv

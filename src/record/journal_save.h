// The save's side of the journal (record/journal.h): cutting off what a
// killed save left, and appending the line of a new good record before its
// inventory.json takes its place. Called under the switch folder's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "record/record_json.h"
#include "record/whole_listing.h"

namespace vinv {

// What the save found as inventory.json: nothing (`exists` false), or a
// record it could read (`kept`, its VLANs as a listing's in `vlans`), or one
// it could not. `unchanged`: the new listing is those very VLANs.
struct KeptRecord {
  bool exists = false;
  const std::optional<InventoryRecord>& kept;
  const std::vector<ListedVlan>* vlans = nullptr;  // set with `kept`
  bool unchanged = false;
};

// A record's VLANs as a listing's: each number, its bytes, when last seen.
std::vector<ListedVlan> ListedOf(const std::vector<RecordVlan>& vlans);

// Cuts a torn last line and a last line of a record that did not take its
// place (KilledSavesLine: by the records' ids, or for a line written before
// them by its time). With no inventory.json at all a lone line is such a
// line (a first save killed), a longer journal is kept; with an
// inventory.json that cannot be read none is cut.
// Raises (kind) naming the journal when it cannot be read or cut, or when
// its last line is damaged.
void RepairJournal(const Folder& own, const KeptRecord& record, const std::string& kind);

// Repairs, then appends the line that turns the journal's last listing into
// `now` (from the whole journal's replay when the kept record cannot be
// read; a first line with every VLAN when the journal is empty; nothing when
// neither the VLANs nor which of them were not seen changed), ending in the
// record `record_id` and since the kept one, synced before this returns.
// `cut` is where a listing cut short was cut (null for a whole one). Past
// kJournalBound the journal is folded instead, and replaced whole.
void KeepJournal(const Folder& own, const KeptRecord& record, const std::vector<ListedVlan>& now,
                 std::int64_t started, const ListingCut* cut, const std::string& record_id,
                 const std::string& kind);

// The journal's last listing, as a record of its last line's time (each VLAN
// that line did not see with the time it was last seen), for a listing cut
// short when inventory.json cannot say what it carries; nullopt without a
// journal line, or with only the lone line RepairJournal cuts.
std::optional<InventoryRecord> JournalListing(const Folder& own, const KeptRecord& record,
                                              const std::string& kind);

}  // namespace vinv

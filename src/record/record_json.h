// The record's JSON files: inventory.json after a whole run, last-run.json
// after every run. Field names and their meaning are fixed, for scripts and
// jq; "schema" changes when they do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/whole_listing.h"

namespace vinv {

inline constexpr int kRecordSchema = 1;

// What every file says about the run it comes from.
struct RunHeader {
  std::string switch_address;
  std::string program;       // "vlan-inventory 1.0.0"
  std::int64_t started = 0;  // seconds since the epoch, UTC
  std::int64_t duration_ms = 0;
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

// What a kept inventory.json says, read back.
struct KeptInventory {
  std::string started;             // as written
  std::int64_t started_epoch = 0;  // the same, in seconds
  std::vector<ListedVlan> vlans;   // names as the switch's bytes again
  bool complete = true;
  std::size_t changes = 0;
};

// "2026-12-20T14:47:00Z".
std::string TimestampText(std::int64_t epoch_seconds);

// The same text read back; nullopt for anything else.
std::optional<std::int64_t> TimestampEpoch(const std::string& text);

// A name's bytes as the *_hex fields hold them (lower-case pairs), and back
// (nullopt for a text that is not such pairs).
std::string NameHex(std::string_view bytes);
std::optional<std::string> NameFromHex(std::string_view hex);

// A name as JSON holds it: valid UTF-8 unchanged; otherwise every bad byte
// sequence becomes U+FFFD, and `*exact` is set to tell the caller to keep
// the bytes beside it. NUL and control bytes are valid and stay.
std::string NameForJson(std::string_view bytes, bool* exact);

Changes CompareListings(const std::optional<KeptInventory>& before,
                        const std::vector<ListedVlan>& now);

std::string InventoryJson(const RunHeader& run, const WholeListing& listing,
                          const Changes& changes);

// nullopt for anything that is not an inventory.json of this schema.
std::optional<KeptInventory> ReadInventoryJson(std::string_view text);

struct RunFailure {
  std::string kind, message;
};

std::string LastRunJson(const RunHeader& run, const std::optional<RunFailure>& failure);

}  // namespace vinv

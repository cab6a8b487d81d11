// Reading the records a saving run keeps under DIR/ADDRESS/: what the fleet's
// status needs of them, and nothing is ever written back. A record that
// cannot be read gives a problem text naming the file, never an exception,
// so one damaged switch never hides the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vinv::status {

// The record schema this program reads.
inline constexpr int kRecordSchema = 1;

// "2026-12-20T14:47:00Z" (optionally with fractional seconds) as seconds
// since the epoch; nullopt for anything else, offsets included: the records
// are written in UTC.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);
// The same form, whole seconds.
std::string FormatUtcTime(std::int64_t seconds);

// A switch folder's name as the address it stands for, as one number, so
// addresses sort as numbers; nullopt for a name that is not an address as
// the program names its switches (fleet/switch_name: "10.0.0.5", no leading
// zeros).
std::optional<std::uint32_t> SwitchAddressNumber(std::string_view text);

// The whole file; nullopt with *absent set when it does not exist, nullopt
// with *problem set ("inventory.json: Permission denied") when it cannot be
// read.
std::optional<std::string> ReadRecordFile(const std::string& path, std::string_view label,
                                          bool* absent, std::string* problem);

// last-run.json.
struct LastRun {
  std::string started;
  std::int64_t started_s = 0;
  std::int64_t duration_ms = 0;
  bool ok = false;
  std::string kind;  // of the failure, when !ok
  std::string message;
};

// What the listing shows of inventory.json, read without keeping the VLANs.
struct GoodRecord {
  std::string started;
  std::int64_t started_s = 0;
  std::size_t vlans = 0;
  bool complete = false;
  std::optional<std::string> since;
  std::size_t added = 0;
  std::size_t removed = 0;
  std::size_t renamed = 0;
};

// Each reads the text of a file of the switch `address`; on a text that is
// not such a record, nullopt and *problem names the file and what is wrong.
std::optional<LastRun> ParseLastRun(std::string_view text, std::string_view address,
                                    std::string* problem);
std::optional<GoodRecord> ParseGoodRecordSummary(std::string_view text, std::string_view address,
                                                 std::string* problem);

// One VLAN of an inventory record: `name` as the record shows it (U+FFFD in
// place of bytes that are not UTF-8), `bytes` the switch's exact bytes
// (from name_hex when the record has it).
struct RecordVlan {
  int id = 0;
  std::string name;
  std::string bytes;
};

// The VLANs of inventory.json or previous.json (label names the file in a
// problem), in the record's order.
std::optional<std::vector<RecordVlan>> ParseRecordVlans(std::string_view text,
                                                        std::string_view address,
                                                        std::string_view label,
                                                        std::string* problem);

}  // namespace vinv::status

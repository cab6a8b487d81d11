// The record's shape on disk, in one place for the run that writes it and the
// status that reads it: the files' names and modes, the schema number, the
// time form, how a switch's name bytes are kept, and how large a file may be.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vinv {

inline constexpr int kRecordSchema = 1;

// DIR/ADDRESS/...
inline constexpr char kInventoryFile[] = "inventory.json";
inline constexpr char kPreviousFile[] = "previous.json";
inline constexpr char kReportFile[] = "report.txt";
inline constexpr char kLastRunFile[] = "last-run.json";
// The saver's lock: a file only its owner can open, so no one else can hold
// the lock and stop the saves.
inline constexpr char kLockFile[] = ".lock";
inline constexpr mode_t kLockFileMode = 0600;
// DIR/ADDRESS.prom, for node_exporter's textfile collector pointed at DIR.
std::string MetricsFileName(std::string_view address);

// The files and folders other users read (the status, scripts, the textfile
// collector running as a user of its own), whatever the run's umask.
inline constexpr mode_t kRecordFileMode = 0644;
inline constexpr mode_t kSwitchFolderMode = 0755;

// A 4,094-VLAN inventory.json is about 250 KB; a file past this bound is not
// a record, and is refused before it is read.
inline constexpr std::size_t kMaxRecordBytes = std::size_t{16} << 20;

// "2026-12-20T14:47:00Z": whole seconds, UTC.
std::string TimestampText(std::int64_t epoch_seconds);
// That form exactly, with a real calendar date; nullopt for anything else.
std::optional<std::int64_t> ParseTimestamp(std::string_view text);

// A name as JSON holds it: valid UTF-8 unchanged; otherwise every bad byte
// sequence becomes U+FFFD, and `*exact` is set to false to tell the caller to
// keep the bytes beside it (as NAME_hex). NUL and control bytes are valid and
// stay.
std::string NameForJson(std::string_view bytes, bool* exact);
// Whether JSON holds these bytes as they stand between its quotes:
// printable ASCII, no quote, no backslash, as most names are.
bool IsPlainJsonText(std::string_view bytes);
// Lower-case hex of the bytes, and back; nullopt for anything else.
std::string HexOf(std::string_view bytes);
std::optional<std::string> BytesOfHex(std::string_view hex);

// A record's identity, kept in inventory.json and named by the journal's lines
// and last-run.json: which record a line ends in or a run followed is told
// by it, never by the clock, which may be set back. 16 lower-case hex digits
// from the kernel's random source.
std::string NewRecordId();
bool IsRecordId(std::string_view text);

// A switch folder's name as the address it stands for, as one number, so
// addresses sort as numbers; nullopt for a name that is not an address as
// the program names its switches (fleet/switch_name: "10.0.0.5", no leading
// zeros).
std::optional<std::uint32_t> SwitchAddressNumber(std::string_view text);

}  // namespace vinv

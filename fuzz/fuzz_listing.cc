// fuzz_listing: ParseVlanListing and StrToIntZero on any bytes. Not crashing
// is not enough: the report lines, the ten slots and the text left in sData
// must equal what the slow model below gives. The model cuts each line off the
// front of its own copy, the plain way, where the library walks an index; its
// number conversion is written apart from the library's. The same bytes go
// through the record's whole read too: every record made of them must be
// JSON a strict reader takes, and give back each name's bytes and number;
// the journal's lines of them (a first line, and the change from a listing
// with every name changed) must read back equal and replay to the listing.
// The bytes as a journal must be read or refused, never crash.
// Seeds: corpus/fuzz_listing.
//
//   build-fuzz/fuzz/fuzz_listing -max_len=16384 DIR_WITH_A_COPY_OF_THE_SEEDS
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "inventory/run_state.h"
#include "inventory/vlan_listing.h"
#include "record/journal.h"
#include "record/journal_save.h"
#include "record/record_json.h"
#include "record/whole_listing.h"

namespace {

using vinv::fuzz::ExpectEq;
using vinv::fuzz::ExpectNumber;
using vinv::fuzz::Printable;

using Slots = std::array<vinv::tVlanSlot, vinv::kVlanSlotCount>;

// ---- the model ----

VINV_FUZZ_MODEL int RefDigit(char c) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  char lower = c;
  if (c >= 'A' && c <= 'F') lower = static_cast<char>(c - 'A' + 'a');
  const std::size_t at = kDigits.find(lower);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Prefix by cases, then the digits as a string: no leading zeros, a bounded
// count, then the value in 64 bits, where nothing can overflow.
VINV_FUZZ_MODEL std::int32_t RefStrToIntZero(std::string_view text) {
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string_view::npos) return 0;
  std::string_view rest = text.substr(at);
  bool negative = false;
  if (rest.front() == '-' || rest.front() == '+') {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  if (rest.starts_with("0x") || rest.starts_with("0X")) {
    base = 16;
    rest.remove_prefix(2);
  } else if (rest.starts_with("$") || rest.starts_with("x") || rest.starts_with("X")) {
    base = 16;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return 0;
  for (char c : rest) {
    const int d = RefDigit(c);
    if (d < 0 || d >= base) return 0;
  }
  const std::size_t first = rest.find_first_not_of('0');
  const std::string_view digits = first == std::string_view::npos ? "" : rest.substr(first);
  // 2^31 has 10 decimal and 8 hex digits; a longer digit string is out of range.
  if (digits.size() > (base == 10 ? 10u : 8u)) return 0;
  std::uint64_t magnitude = 0;
  for (char c : digits) {
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(RefDigit(c));
  }
  if (negative) {
    if (magnitude > 2147483648u) return 0;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > 2147483647u) return 0;
  return static_cast<std::int32_t>(magnitude);
}

// 1-based positions, as many characters as exist.
VINV_FUZZ_MODEL std::string RefCopy(const std::string& s, std::size_t start, std::size_t count) {
  std::string out;
  for (std::size_t p = start; p < start + count && p <= s.size(); ++p) out += s[p - 1];
  return out;
}

VINV_FUZZ_MODEL std::string RefTrim(std::string s) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!s.empty() && blank(s.front())) s.erase(0, 1);
  while (!s.empty() && blank(s.back())) s.pop_back();
  return s;
}

struct RefResult {
  std::string report;
  Slots slots;
  std::string data;
};

VINV_FUZZ_MODEL RefResult RefParse(std::string text, const Slots& start) {
  RefResult r{{}, start, {}};
  int n = 0;
  do {
    ++n;
    const std::size_t cr = text.find('\r');
    const std::string line = cr == std::string::npos ? std::string() : text.substr(0, cr + 1);
    if (n > 9) {
      r.report += std::to_string(n) + "=" + line + "\r\n";
      const std::string vlan = RefTrim(RefCopy(line, 2, 7));
      if (!vlan.empty()) {
        r.report += "sVLAN=" + vlan + "\r\n";
        const std::string name = RefCopy(line, 12, 33);
        if (n <= 19) r.slots[static_cast<std::size_t>(n - 9)] = {RefStrToIntZero(vlan), name};
      }
    }
    text.erase(0, line.size());
  } while (text.find('\r') != std::string::npos);
  r.data = text;
  return r;
}

// ---- the checks ----

void CheckNumber(std::string_view text) {
  const std::int32_t got = vinv::StrToIntZero(text);
  const std::int32_t want = RefStrToIntZero(text);
  if (got != want) ExpectNumber("StrToIntZero(" + Printable(text, 80) + ")", got, want);
}

// Slots that the parse must not touch are told apart from those it sets.
Slots StartingSlots() {
  Slots s;
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i].ID = -1000 - static_cast<std::int32_t>(i);
    s[i].Name = "before " + std::to_string(i);
  }
  return s;
}

// The record of a listing, read back: every VLAN once, in 1..4094, its name
// at most 33 bytes, and what the JSON gives back equals what was read.
void CheckRecord(const std::string& text) {
  const vinv::WholeListing whole = vinv::ReadWholeListing(text);
  std::array<bool, 4095> seen{};
  for (const vinv::ListedVlan& v : whole.vlans) {
    if (v.id < 1 || v.id > 4094) ExpectNumber("record: VLAN number", v.id, 1);
    if (seen[static_cast<std::size_t>(v.id)]) ExpectNumber("record: VLAN twice", v.id, 0);
    seen[static_cast<std::size_t>(v.id)] = true;
    if (v.name.size() > 33)
      ExpectNumber("record: name length", static_cast<std::int64_t>(v.name.size()), 33);
  }
  vinv::RunHeader header;
  header.switch_address = "127.0.0.1";
  header.program = "vlan-inventory fuzz";
  // Every listing compared with itself backwards: renames carry names too.
  vinv::InventoryRecord before;
  before.started = "2026-12-20T14:47:00Z";
  for (auto v = whole.vlans.rbegin(); v != whole.vlans.rend(); ++v) {
    before.vlans.push_back({v->id, "", v->name + "\xff"});
  }
  const std::string json =
      vinv::InventoryJson(header, whole, vinv::CompareListings(before, whole.vlans));
  std::string problem;
  const std::optional<vinv::InventoryRecord> kept = vinv::ReadInventoryRecord(
      json, header.switch_address, vinv::kInventoryFile, vinv::VlanNames::kKeep, &problem);
  if (!kept) {
    ExpectEq("record: does not read back (" + problem + ")", json, "an inventory record");
    return;
  }
  ExpectNumber("record: VLANs read back", static_cast<std::int64_t>(kept->vlans.size()),
               static_cast<std::int64_t>(whole.vlans.size()));
  for (std::size_t i = 0; i < whole.vlans.size(); ++i) {
    ExpectNumber("record: number " + std::to_string(i), kept->vlans[i].id, whole.vlans[i].id);
    ExpectEq("record: name " + std::to_string(i), kept->vlans[i].bytes, whole.vlans[i].name);
  }
  if (kept->complete != whole.complete)
    ExpectNumber("record: complete", kept->complete, whole.complete);

  vinv::JournalEntry first = vinv::DiffListings({}, whole.vlans);
  first.started = 1797778020;
  vinv::JournalEntry change = vinv::DiffListings(vinv::ListedOf(before.vlans), whole.vlans);
  change.started = first.started + 60;
  change.since = first.started;
  const std::string lines = vinv::JournalLine(first) + vinv::JournalLine(change);
  const std::optional<vinv::Journal> journal = vinv::ParseJournal(lines, &problem);
  if (!journal || journal->entries.size() != 2 || journal->torn) {
    ExpectEq("journal: does not read back (" + problem + ")", lines, "two journal lines");
    return;
  }
  if (!(journal->entries[0] == first) || !(journal->entries[1] == change)) {
    ExpectEq("journal: lines read back as other lines", lines, "the lines written");
  }
  vinv::JournalState replay;
  vinv::ApplyEntry(journal->entries[0], &replay);
  if (replay != vinv::StateOf(whole.vlans))
    ExpectEq("journal: first line's replay", lines, "the listing");
  vinv::JournalState from_before = vinv::StateOf(before.vlans);
  vinv::ApplyEntry(journal->entries[1], &from_before);
  if (from_before != replay) ExpectEq("journal: the change's replay", lines, "the listing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vinv::fuzz::MemoryFile report;
  static const Slots kStart = StartingSlots();
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The conversion alone: the whole input and each piece between CRs, so
  // long and odd texts reach it, not only the 7 columns the parse cuts.
  CheckNumber(text);
  for (std::size_t begin = 0; begin <= text.size();) {
    const std::size_t cr = text.find('\r', begin);
    const std::size_t end = cr == std::string::npos ? text.size() : cr;
    CheckNumber(std::string_view(text).substr(begin, end - begin));
    begin = end + 1;
  }

  report.Clear();
  vinv::RunState run(report.fd());
  run.VlanSlots = kStart;
  run.sData = text;
  vinv::ParseVlanListing(run);
  run.out.Flush();  // the lines still gathered, as the run writes them before its next wait
  const RefResult want = RefParse(text, kStart);

  ExpectEq("report", report.Text(), want.report);
  for (std::size_t i = 0; i < want.slots.size(); ++i) {
    const vinv::tVlanSlot& got = run.VlanSlots[i];
    if (got.ID == want.slots[i].ID && got.Name == want.slots[i].Name) continue;
    const std::string slot = "slot " + std::to_string(i);
    ExpectNumber(slot + " ID", got.ID, want.slots[i].ID);
    ExpectEq(slot + " Name", got.Name, want.slots[i].Name);
  }
  ExpectEq("sData left", run.sData, want.data);
  CheckRecord(text);
  std::string problem;
  if (const auto journal = vinv::ParseJournal(text, &problem)) {
    if (journal->whole_bytes > text.size()) ExpectEq("journal: whole lines", text, "a prefix");
  }
  return 0;
}

#include "record/whole_listing.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <optional>

namespace vinv {
namespace {

constexpr int kHighestVlan = 4094;
constexpr std::size_t kFirstListedLine = 10;
constexpr std::size_t kNumberColumns = 7;
constexpr std::size_t kNameColumn = 10;  // 0-based column 11
constexpr std::size_t kNameColumns = 33;
constexpr char kEsc = '\x1b';

// One escape sequence from the front: ESC, intermediates (0x20-0x2F), then
// a final byte; ESC "[" opens a control sequence with parameters
// (0x30-0x3F) and intermediates before its final byte (0x40-0x7E).
std::size_t EscapeLength(std::string_view t) {
  if (t.empty() || t[0] != kEsc) return 0;
  std::size_t i = 1;
  if (i < t.size() && t[i] == '[') {
    ++i;
    while (i < t.size() && t[i] >= 0x30 && t[i] <= 0x3f) ++i;
    while (i < t.size() && t[i] >= 0x20 && t[i] <= 0x2f) ++i;
    return i < t.size() && t[i] >= 0x40 && t[i] <= 0x7e ? i + 1 : t.size();
  }
  while (i < t.size() && t[i] >= 0x20 && t[i] <= 0x2f) ++i;
  return i < t.size() ? i + 1 : t.size();
}

bool Blank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::optional<ListedVlan> ReadRow(std::string_view t) {
  // The line break the switch ended the previous line with.
  if (!t.empty() && t.front() == '\n') t.remove_prefix(1);
  // The pager prompt starts on a fresh line and keeps its first "-"; no row
  // starts with one, since its number stands right-aligned or alone.
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  while (const std::size_t n = EscapeLength(t)) t.remove_prefix(n);

  std::string_view number = t.substr(0, kNumberColumns);
  while (!number.empty() && Blank(number.front())) number.remove_prefix(1);
  while (!number.empty() && Blank(number.back())) number.remove_suffix(1);
  if (number.empty()) return std::nullopt;
  int id = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');  // at most 7 digits: no overflow
  }
  if (id < 1 || id > kHighestVlan) return std::nullopt;

  std::string_view name = t.size() > kNameColumn ? t.substr(kNameColumn, kNameColumns) : "";
  // A name is padded to its 33 columns: the blanks go eight at a time.
  std::size_t n = name.size();
  while (n >= 8 && std::memcmp(name.data() + n - 8, "        ", 8) == 0) n -= 8;
  while (n > 0 && name[n - 1] == ' ') --n;
  return ListedVlan{id, std::string(name.substr(0, n))};
}

}  // namespace

WholeListing ReadWholeListing(std::string_view reply) {
  WholeListing listing;
  // Each number once, and a row is at least a digit and its CR: room for
  // them all at once, so the list is never moved as it grows.
  listing.vlans.reserve(std::min<std::size_t>(kHighestVlan, reply.size() / 2));
  std::bitset<kHighestVlan + 1> seen;
  std::size_t line_number = 0;
  for (std::size_t cr = reply.find('\r'); cr != std::string_view::npos; cr = reply.find('\r')) {
    ++line_number;
    if (line_number >= kFirstListedLine) {
      if (std::optional<ListedVlan> row = ReadRow(reply.substr(0, cr))) {
        if (!seen[static_cast<std::size_t>(row->id)]) {
          seen.set(static_cast<std::size_t>(row->id));
          listing.vlans.push_back(std::move(*row));
        }
      }
    }
    reply.remove_prefix(cr + 1);
  }
  // Only a row where rows are read is cut; above them nothing was listed.
  const std::optional<ListedVlan> row = line_number + 1 >= kFirstListedLine ? ReadRow(reply)
                                                                            : std::nullopt;
  if (row) {
    listing.complete = false;
    listing.cut = {line_number + 1, row->id, reply.back() == '>' ? '>' : '#'};
  }
  return listing;
}

std::string CutText(const ListingCut& cut) {
  return "cut at listing line " + std::to_string(cut.line) + ", VLAN " + std::to_string(cut.vlan) +
         ": a '" + std::string(1, cut.by) + "' in its row ends the switch's reply";
}

}  // namespace vinv

/*
 * Turns CSV text into a lookup from switch address to its site and VLAN group. The first row
 * either names the columns or, when it starts with an address, is itself data with columns taken
 * by position. Each later step relies on that choice: rows are checked against the first row's
 * width, stripped, and stored under the address as a number. A row that breaks a rule throws, so a
 * caller gets a whole map or none.
 */
#include "status/site_map.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "fleet/switch_name.h"
#include "platform/failure.h"
#include "record/record_format.h"
#include "status/csv_records.h"
#include "status/netbox_rules.h"

namespace vinv::status {
namespace {

[[noreturn]] void Unusable(std::size_t line, const std::string& what) {
  throw Failure("unusable site map", "line " + std::to_string(line) + ": " + what);
}

// Folds only A to Z, after stripping both ends, so " Primary IPv4 " matches "primary ipv4"; other
// bytes stay as they are.
std::string Lower(std::string_view text) {
  std::string lower(NetboxStripped(text));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

struct Columns {
  std::optional<std::size_t> address, site, group;
};

// The header's columns; none of them for a file without a header.
Columns HeaderColumns(const CsvRecord& header) {
  Columns columns;
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    const std::string name = Lower(header.fields[i]);
    // Both address spellings share one slot, so a header with "Address" and "Primary IPv4" is
    // refused as a duplicate. Unknown columns are skipped, but still count towards the width.
    std::optional<std::size_t>* at = name == "address" || name == "primary ipv4" ? &columns.address
                                     : name == "site"                            ? &columns.site
                                     : name == "group" || name == "vlan group"   ? &columns.group
                                                                                 : nullptr;
    if (at == nullptr) continue;
    if (*at) Unusable(header.line, "two '" + name + "' columns");
    *at = i;
  }
  return columns;
}

}  // namespace

// Gives "site=HQ group=LAB", or one part alone without a stray space; empty when both are.
std::string ScopeText(const SiteScope& scope) {
  std::string text;
  if (!scope.site.empty()) text = "site=" + scope.site;
  if (!scope.group.empty()) text += (text.empty() ? "group=" : " group=") + scope.group;
  return text;
}

SiteMap SiteMap::Parse(std::string_view text) {
  const std::vector<CsvRecord> records = ParseCsvFile(text, "unusable site map");
  if (records.empty()) Unusable(1, "no row");
  Columns columns = HeaderColumns(records.front());
  std::size_t first = 1;
  if (!columns.address) {
    // A plain file without a header starts with an address.
    const auto& fields = records.front().fields;
    const std::string_view address = NetboxStripped(fields.front());
    if (!SwitchAddressNumber(address.substr(0, address.find('/')))) {
      Unusable(records.front().line, "no 'address' or 'Primary IPv4' column");
    }
    columns = {0, fields.size() > 1 ? std::optional<std::size_t>(1) : std::nullopt,
               fields.size() > 2 ? std::optional<std::size_t>(2) : std::nullopt};
    first = 0;
  }
  const std::size_t width = records.front().fields.size();
  SiteMap map;
  std::map<std::uint32_t, std::size_t> line_of;
  // A VLAN group is at one site (or none) in NetBox: its names and numbers
  // are unique across it.
  std::map<std::string, std::pair<std::string, std::size_t>> site_of_group;
  for (std::size_t r = first; r < records.size(); ++r) {
    const CsvRecord& row = records[r];
    // Must come before the width check: a row of blanks may have fewer fields than the first and
    // is still no error.
    if (std::all_of(row.fields.begin(), row.fields.end(),
                    [](const std::string& f) { return NetboxStripped(f).empty(); })) {
      continue;
    }
    if (row.fields.size() != width) {
      Unusable(row.line, std::to_string(row.fields.size()) + " fields, the first row has " +
                             std::to_string(width));
    }
    // The width check above keeps the index in range; a column the file lacks reads as empty.
    const auto field = [&row](std::optional<std::size_t> at) {
      return at ? std::string(NetboxStripped(row.fields[*at])) : std::string();
    };
    std::string address = field(columns.address);
    // A device without an address is no switch this tool reads.
    if (address.empty()) continue;
    // NetBox writes the interface's address with its prefix: 10.0.0.5/24.
    address = address.substr(0, address.find('/'));
    const auto number = SwitchAddressNumber(address);
    if (!number) Unusable(row.line, "'" + address + "' is not a switch address such as 10.0.0.5");
    SiteScope scope{field(columns.site), field(columns.group)};
    for (const std::string* name : {&scope.site, &scope.group}) {
      bool utf8 = true;
      (void)NameForJson(*name, &utf8);
      if (!utf8) Unusable(row.line, "the site or group of " + address + " is not UTF-8");
    }
    if (scope.empty()) {
      Unusable(row.line, address + " has neither site nor group");
    }
    if (!scope.group.empty()) {
      // The first row naming a group fixes its site, and an empty site counts as a value: LAB with
      // no site, then LAB at HQ, is refused.
      const auto [at, added] = site_of_group.emplace(scope.group, std::pair{scope.site, row.line});
      if (!added && at->second.first != scope.site) {
        Unusable(row.line, "group '" + scope.group + "' at site '" + scope.site + "', at '" +
                               at->second.first + "' on line " + std::to_string(at->second.second));
      }
    }
    const auto [it, added] = line_of.emplace(*number, row.line);
    if (!added) {
      Unusable(row.line, address + " twice, first at line " + std::to_string(it->second));
    }
    map.by_address_.emplace(*number, std::move(scope));
  }
  return map;
}

// The pointer refers into this map and must not outlive it; nullptr means the address was not
// listed.
const SiteScope* SiteMap::For(std::uint32_t address) const {
  const auto it = by_address_.find(address);
  return it == by_address_.end() ? nullptr : &it->second;
}

}  // namespace vinv::status

#include "status/vlan_csv.h"

#include <algorithm>

namespace vinv::status {

void VlanCsv::Add(std::uint32_t address, std::string_view name,
                  const std::vector<RecordVlan>& vlans) {
  // The record's name, with U+FFFD for bytes that are not UTF-8: an import
  // wants text, and the exact bytes stay in the record's name_hex.
  names_.emplace(address, name);
  for (const auto& vlan : vlans) {
    auto& switches = rows_[{vlan.id, vlan.name}];
    if (switches.empty() || switches.back() != address) switches.push_back(address);
  }
}

std::string VlanCsv::Text() const {
  std::string text = "vid,name,switches\r\n";
  for (const auto& [key, added] : rows_) {
    std::vector<std::uint32_t> switches = added;
    std::sort(switches.begin(), switches.end());
    switches.erase(std::unique(switches.begin(), switches.end()), switches.end());
    std::string names;
    for (const auto address : switches) {
      if (!names.empty()) names += ' ';
      names += names_.at(address);
    }
    text += std::to_string(key.first) + "," + CsvField(key.second) + "," + CsvField(names) + "\r\n";
  }
  return text;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace vinv::status

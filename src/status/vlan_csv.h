// The fleet's VLANs for a source-of-truth import: CSV (RFC 4180) with the
// columns vid,name,switches, one row per distinct number and name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/record_json.h"

namespace vinv::status {

class VlanCsv {
 public:
  // The VLANs of one switch's last good record (address as SwitchAddressNumber
  // gives it, for the order of the switches column).
  void Add(std::uint32_t address, std::string_view name, const std::vector<RecordVlan>& vlans);
  // Header and rows, by number and then name; the switches of a row by
  // address, joined by spaces. Lines end with CR LF, as RFC 4180 has them.
  std::string Text() const;

 private:
  // A fleet of 1,000 switches of 4,094 VLANs has four million row entries:
  // each is the switch's address only, its name kept once.
  std::map<std::pair<int, std::string>, std::vector<std::uint32_t>> rows_;
  std::map<std::uint32_t, std::string> names_;
};

// One CSV field: quoted, quotes doubled, when it holds a comma, a quote, CR
// or LF.
std::string CsvField(std::string_view text);

}  // namespace vinv::status

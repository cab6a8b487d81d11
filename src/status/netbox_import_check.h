// For tests: a VLAN bulk-import file held to the rules NetBox documents for
// its VLAN import form and VLAN model, written from those rules and not from
// the code that writes the file, so a row NetBox would refuse (and with it
// the whole file) fails here first.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "status/csv_records.h"

namespace vinv::status::testing {

// Code points, as a Django CharField's max_length counts them.
inline std::size_t Characters(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Well-formed UTF-8, shortest forms only, no surrogates.
inline bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80                ? 1
                          : c >= 0xC2 && c < 0xE0 ? 2
                          : c >= 0xE0 && c < 0xF0 ? 3
                          : c >= 0xF0 && c < 0xF5 ? 4
                                                  : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    const auto c1 = static_cast<unsigned char>(n > 1 ? text[i + 1] : 0);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90)) {
      return false;
    }
    i += n;
  }
  return true;
}

// What a form field keeps of a value: Python's str.strip(), ASCII part
// (the Unicode spaces are left to NetboxStripped's own tests).
inline std::string Stripped(std::string_view text) {
  const auto space = [](char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Every reason NetBox would refuse the file, "line N: why"; empty when it
// takes it whole.
inline std::vector<std::string> NetboxImportFaults(std::string_view csv) {
  std::vector<std::string> faults;
  std::vector<CsvRecord> records;
  try {
    records = ParseCsv(csv);
  } catch (const std::exception& e) {
    return {std::string("not CSV: ") + e.what()};
  }
  if (records.empty()) return {"no header"};
  // VLANImportForm's fields: site, group, vid, name, tenant, status, role,
  // description; a header naming another is refused.
  const std::set<std::string> form = {"site",   "group",  "vid",  "name",
                                      "tenant", "status", "role", "description"};
  std::map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < records[0].fields.size(); ++i) {
    const std::string& column = records[0].fields[i];
    if (!form.contains(column))
      faults.push_back("header: '" + column + "' is no field of the form");
    if (!at.emplace(column, i).second) faults.push_back("header: '" + column + "' twice");
  }
  // vid and name are required fields of the model.
  for (const char* needed : {"vid", "name"}) {
    if (!at.contains(needed)) faults.push_back(std::string("header: no '") + needed + "'");
  }
  if (!faults.empty()) return faults;
  const auto value = [&](const CsvRecord& row, const char* column) {
    const auto it = at.find(column);
    return it == at.end() ? std::string() : Stripped(row.fields[it->second]);
  };
  std::map<std::pair<std::string, std::string>, std::size_t> group_vid, group_name;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& row = records[r];
    const std::string where = "line " + std::to_string(row.line) + ": ";
    if (row.fields.size() != records[0].fields.size()) {
      faults.push_back(where + "not as many fields as the header");
      continue;
    }
    // The database holds UTF-8 text only.
    for (const auto& field : row.fields) {
      if (!IsUtf8(field)) faults.push_back(where + "a field that is not UTF-8");
    }
    const std::string vid = value(row, "vid");
    const std::string name = value(row, "name");
    const std::string group = value(row, "group");
    // vid: an integer, MinValueValidator(1) and MaxValueValidator(4094).
    const bool digits = !vid.empty() && vid.size() <= 4 &&
                        vid.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(vid) < 1 || std::stoi(vid) > 4094) {
      faults.push_back(where + "vid '" + vid + "' is not 1 to 4094");
    }
    // name: required (blank=False, after the form strips it), max_length=64.
    if (name.empty()) faults.push_back(where + "name is empty");
    if (Characters(name) > 64) faults.push_back(where + "name longer than 64 characters");
    // status: a choice of VLANStatusChoices (active, reserved, deprecated);
    // a column left out takes the default, active.
    if (at.contains("status")) {
      const std::string status = value(row, "status");
      if (status != "active" && status != "reserved" && status != "deprecated") {
        faults.push_back(where + "status '" + status + "' is no choice");
      }
    }
    // description: max_length=200.
    if (Characters(value(row, "description")) > 200) {
      faults.push_back(where + "description longer than 200 characters");
    }
    // ipam_vlan_unique_group_vid and ipam_vlan_unique_group_name: within a
    // group, each VID and each name once (VLANs of no group may repeat).
    if (!group.empty()) {
      if (const auto [it, added] = group_vid.emplace(std::pair{group, vid}, row.line); !added) {
        faults.push_back(where + "vid " + vid + " twice in group '" + group + "', first at line " +
                         std::to_string(it->second));
      }
      if (const auto [it, added] = group_name.emplace(std::pair{group, name}, row.line); !added) {
        faults.push_back(where + "name '" + name + "' twice in group '" + group +
                         "', first at line " + std::to_string(it->second));
      }
    }
  }
  return faults;
}

}  // namespace vinv::status::testing

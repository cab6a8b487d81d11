#include "status/netbox_csv.h"

#include "record/record_json.h"
#include "status/vlan_csv.h"

namespace vinv::status {
namespace {

// NetBox takes UTF-8 only, and so does --plan: a name that is not is written
// as the record's name shows it, U+FFFD for each bad sequence.
std::string Utf8(const std::string& bytes) {
  bool exact = true;
  return NameForJson(bytes, &exact);
}

}  // namespace

std::string NetboxCsv(const std::vector<VlanNames>& names, std::size_t switches,
                      const NetboxScope& scope) {
  const std::string first = scope.column.empty() ? "" : CsvField(scope.value) + ",";
  std::string text = (scope.column.empty() ? "" : scope.column + ",") +
                     "vid,name,status,description\r\n";
  const std::string of = " of " + std::to_string(switches) +
                         (switches == 1 ? " switch" : " switches");
  for (const auto& entry : names) {
    if (entry.names.empty()) continue;
    std::string description = "on " + std::to_string(entry.names.front().switches.size()) + of;
    for (std::size_t i = 1; i < entry.names.size(); ++i) {
      description += "; also \"" + Utf8(entry.names[i].bytes) + "\" on " +
                     std::to_string(entry.names[i].switches.size());
    }
    text += first + std::to_string(entry.id) + "," + CsvField(Utf8(entry.names.front().bytes)) +
            ",active," + CsvField(description) + "\r\n";
  }
  return text;
}

}  // namespace vinv::status

#include "status/netbox_csv.h"

#include <map>
#include <set>

#include "record/record_format.h"
#include "record/record_json.h"
#include "status/netbox_rules.h"
#include "status/vlan_csv.h"

namespace vinv::status {
namespace {

// NetBox takes UTF-8 only, and so does --plan: a name that is not is written
// as the record's name shows it, U+FFFD for each bad sequence. A NUL, which
// NetBox's form fields refuse, is written as U+FFFD too. *exact is false
// when anything was so replaced.
std::string Utf8(const std::string& bytes, bool* exact = nullptr) {
  bool utf8 = true;
  std::string text = NameForJson(bytes, &utf8);
  bool nul = false;
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
    text.replace(at, 1, "\xef\xbf\xbd");
    nul = true;
  }
  if (exact != nullptr) *exact = utf8 && !nul;
  return text;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string MoreNames(std::size_t count) {
  return "; and " + std::to_string(count) + (count == 1 ? " more name" : " more names");
}

// "on N of M switches", the notes, then '; also "X" on K' while they fit in
// kNetboxDescriptionMax characters, and how many names did not.
std::string Description(std::string text, const std::vector<std::string>& notes,
                        const VlanNames& entry, bool* shortened) {
  const std::size_t others = entry.names.size() - 1;
  // Room kept for the tail, should the other names not fit.
  const std::size_t reserve = others == 0 ? 0 : NetboxLength(MoreNames(others));
  for (const auto& note : notes) {
    const std::string piece = "; " + note;
    // An earlier note may have filled the description: no room, not a wrap.
    const std::size_t used = reserve + NetboxLength(text);
    const std::size_t room = used < kNetboxDescriptionMax ? kNetboxDescriptionMax - used : 0;
    if (NetboxLength(piece) <= room) {
      text += piece;
    } else {
      if (room > 0) text += std::string(NetboxPrefix(piece, room - 1)) + "\u2026";
      *shortened = true;
    }
  }
  for (std::size_t i = 1; i < entry.names.size(); ++i) {
    const std::string piece = "; also " + Quoted(Utf8(entry.names[i].bytes)) + " on " +
                              std::to_string(entry.names[i].switches.size());
    const std::size_t after = entry.names.size() - 1 - i;
    const std::size_t tail = after == 0 ? 0 : NetboxLength(MoreNames(after));
    if (NetboxLength(text) + NetboxLength(piece) + tail > kNetboxDescriptionMax) {
      text += MoreNames(entry.names.size() - i);
      *shortened = true;
      break;
    }
    text += piece;
  }
  return text;
}

// The rows of one part: `first` before each (its scope's columns).
void Rows(const std::vector<VlanNames>& names, std::size_t switches, const SiteScope& scope,
          const std::string& first, std::string* text, std::vector<std::string>* notes) {
  const std::string of = " of " + std::to_string(switches) +
                         (switches == 1 ? " switch" : " switches");
  const std::string where = scope.empty() ? "" : " " + ScopeText(scope);
  // In a group NetBox holds each name once (ipam_vlan_unique_group_name):
  // the name's first VID keeps it.
  std::map<std::string, int> taken;
  for (const auto& entry : names) {
    if (entry.names.empty()) continue;
    const std::string vid = std::to_string(entry.id);
    bool exact = true;
    const std::string given = Utf8(entry.names.front().bytes, &exact);
    std::vector<std::string> said;  // in the description
    std::vector<std::string> told;  // on standard error
    if (!exact) {
      told.push_back("a name that is not UTF-8 or holds a NUL written as " + Quoted(given) +
                     ", as NetBox takes neither");
    }
    std::string name(NetboxStripped(given));
    if (name.empty()) {
      name = "VLAN " + vid;
      said.push_back("no name on the switches");
      told.push_back("no name on the switches, written as " + Quoted(name));
    } else if (name != given) {
      told.push_back(Quoted(given) + " written as " + Quoted(name) +
                     ", as NetBox strips the blanks at its ends");
    }
    if (NetboxLength(name) > kNetboxNameMax) {
      const std::string full = name;
      name = NetboxFitName(full, " (" + vid + ")");
      said.push_back("full name " + Quoted(full));
      told.push_back("a name of " + std::to_string(NetboxLength(full)) + " characters written as " +
                     Quoted(name) + ", as NetBox takes 64");
    }
    if (!scope.group.empty()) {
      const std::string base = name;
      if (const auto it = taken.find(base); it != taken.end()) {
        const std::string owner = std::to_string(it->second);
        // A name that is itself "NAME (VID)" could be taken too.
        for (int k = 1; taken.contains(name); ++k) {
          name = NetboxFitName(base, " (" + vid + (k == 1 ? "" : "." + std::to_string(k)) + ")");
        }
        said.push_back(Quoted(base) + " is VID " + owner + "'s name in the group");
        told.push_back(Quoted(base) + " written as " + Quoted(name) + ", as VID " + owner +
                       " has that name in the group");
      }
      taken.emplace(name, entry.id);
    }
    bool shortened = false;
    const std::string description = Description(
        "on " + std::to_string(entry.names.front().switches.size()) + of, said, entry, &shortened);
    if (shortened) {
      told.push_back("the description cut to NetBox's " + std::to_string(kNetboxDescriptionMax) +
                     " characters");
    }
    if (notes != nullptr) {
      std::string row = "VID ";
      row.append(vid).append(where).append(": ");
      for (const auto& line : told) notes->push_back(row + line);
    }
    *text += first + vid + "," + CsvField(name) + ",active," + CsvField(description) + "\r\n";
  }
}

}  // namespace

std::string NetboxCsv(const std::vector<VlanNames>& names, std::size_t switches,
                      const NetboxScope& scope, std::vector<std::string>* notes) {
  const std::string first = scope.column.empty() ? "" : CsvField(scope.value) + ",";
  std::string text = (scope.column.empty() ? "" : scope.column + ",") +
                     "vid,name,status,description\r\n";
  const SiteScope where = scope.column == "group"  ? SiteScope{"", scope.value}
                          : scope.column == "site" ? SiteScope{scope.value, ""}
                                                   : SiteScope{};
  Rows(names, switches, where, first, &text, notes);
  return text;
}

std::vector<NetboxPart> NetboxParts(const std::vector<SwitchVlans>& fleet, const SiteMap& map,
                                    std::vector<std::string>* notes) {
  std::map<SiteScope, std::vector<SwitchVlans>> by_scope;
  for (const auto& sw : fleet) {
    const auto address = SwitchAddressNumber(sw.switch_name);
    const SiteScope* scope = address ? map.For(*address) : nullptr;
    if (scope == nullptr) {
      notes->push_back(sw.switch_name +
                       ": not in the site map, its VLANs written with neither site nor group");
    }
    by_scope[scope == nullptr ? SiteScope() : *scope].push_back(sw);
  }
  std::vector<NetboxPart> parts;
  parts.reserve(by_scope.size());
  for (const auto& [scope, switches] : by_scope) {
    parts.push_back({scope, FleetVlanNames(switches), switches.size()});
  }
  return parts;
}

std::string NetboxCsvBySite(const std::vector<NetboxPart>& parts, std::vector<std::string>* notes) {
  std::string text = "site,group,vid,name,status,description\r\n";
  for (const auto& part : parts) {
    Rows(part.names, part.switches, part.scope,
         CsvField(part.scope.site) + "," + CsvField(part.scope.group) + ",", &text, notes);
  }
  return text;
}

}  // namespace vinv::status

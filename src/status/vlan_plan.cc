#include "status/vlan_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "fleet/switch_name.h"
#include "fleet/visible_text.h"
#include "platform/failure.h"
#include "record/record_format.h"
#include "status/csv_records.h"

namespace vinv::status {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trimmed(std::string_view text) {
  const std::size_t from = text.find_first_not_of(kBlanks);
  if (from == std::string_view::npos) return {};
  return text.substr(from, text.find_last_not_of(kBlanks) - from + 1);
}

// A VLAN number of digits only, 1 to 4094.
std::optional<int> VlanNumber(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMaxVlanId) return std::nullopt;
  return value;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

[[noreturn]] void Unusable(std::size_t line, const std::string& what) {
  throw Failure("unusable plan", "line " + std::to_string(line) + ": " + what);
}

constexpr const char* KindName(DriftKind kind) {
  switch (kind) {
    case DriftKind::kMissing:
      return "missing";
    case DriftKind::kUnexpected:
      return "unexpected";
    case DriftKind::kMisnamed:
      return "misnamed";
  }
  return "";
}

struct DriftCounts {
  std::size_t drifting = 0;
  std::size_t by_kind[3] = {};
};

DriftCounts Count(const std::vector<SwitchDrift>& fleet) {
  DriftCounts counts;
  for (const auto& sw : fleet) {
    if (!sw.differences.empty()) ++counts.drifting;
    for (const auto& d : sw.differences) ++counts.by_kind[static_cast<int>(d.kind)];
  }
  return counts;
}

std::string AddressName(std::uint32_t address) {
  return AddressText({static_cast<std::uint8_t>(address >> 24),
                      static_cast<std::uint8_t>(address >> 16),
                      static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
}

}  // namespace

std::string ReadPlanFile(const std::string& path) {
  // Opened as given: a link to the team's export, or a pipe from a fetch.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure("unusable plan", ErrnoText(path, errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int err = got < 0 ? errno : 0;
      ::close(fd);
      if (err != 0) throw Failure("unusable plan", ErrnoText(path, err));
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMaxPlanBytes) {
      ::close(fd);
      throw Failure("unusable plan", path + ": larger than 64 MiB");
    }
  }
}

std::optional<VlanSet> ParseVlanList(std::string_view text) {
  VlanSet set;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = Trimmed(text.substr(0, comma));
    const std::size_t dash = item.find('-');
    const auto low = VlanNumber(item.substr(0, dash));
    const auto high = dash == std::string_view::npos ? low : VlanNumber(item.substr(dash + 1));
    if (!low || !high || *high < *low) return std::nullopt;
    for (int id = *low; id <= *high; ++id) set.set(static_cast<std::size_t>(id));
    if (comma == std::string_view::npos) return set;
    text.remove_prefix(comma + 1);
  }
}

VlanPlan VlanPlan::Parse(std::string_view text) {
  std::vector<CsvRecord> records;
  try {
    records = ParseCsv(text);
  } catch (const Failure& f) {
    throw Failure("unusable plan", f.message());
  }
  if (records.empty()) Unusable(1, "no header row");
  const CsvRecord& header = records.front();
  std::optional<std::size_t> vid_at, name_at, switches_at;
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    const std::string column = Lower(Trimmed(header.fields[i]));
    for (auto [want, at] : {std::pair{"vid", &vid_at}, std::pair{"name", &name_at},
                            std::pair{"switches", &switches_at}}) {
      if (column != want) continue;
      if (*at) Unusable(header.line, "two '" + column + "' columns");
      *at = i;
    }
  }
  if (!vid_at) Unusable(header.line, "no 'vid' column");
  if (!name_at) Unusable(header.line, "no 'name' column");
  const std::size_t vid_column = *vid_at;
  const std::size_t name_column = *name_at;

  VlanPlan plan;
  std::vector<std::size_t> every_line(kMaxVlanId + 1, 0);
  std::map<int, std::pair<std::uint32_t, std::size_t>> first_specific;  // id: a switch, its line
  std::map<std::pair<std::uint32_t, int>, std::size_t> specific_line;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& row = records[r];
    // Blank rows, as a spreadsheet leaves at the end.
    if (std::all_of(row.fields.begin(), row.fields.end(),
                    [](const std::string& f) { return Trimmed(f).empty(); })) {
      continue;
    }
    if (row.fields.size() != header.fields.size()) {
      Unusable(row.line, std::to_string(row.fields.size()) + " fields, the header has " +
                             std::to_string(header.fields.size()));
    }
    PlanVlan vlan;
    vlan.line = row.line;
    const std::string& vid = row.fields[vid_column];
    const auto id = VlanNumber(Trimmed(vid));
    if (!id) Unusable(row.line, "VID '" + vid + "' is not a VLAN number 1 to 4094");
    vlan.id = *id;
    vlan.name = row.fields[name_column];
    bool utf8 = true;
    (void)NameForJson(vlan.name, &utf8);
    if (!utf8) Unusable(row.line, "the name of VID " + vid + " is not UTF-8");
    if (switches_at) {
      std::string_view rest = row.fields[*switches_at];
      while (
          !(rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(kBlanks)))).empty()) {
        const std::string_view word = rest.substr(0, rest.find_first_of(kBlanks));
        rest.remove_prefix(word.size());
        const auto address = SwitchAddressNumber(word);
        if (!address) {
          Unusable(row.line,
                   "'" + std::string(word) + "' is not a switch address such as 10.0.0.5");
        }
        if (std::find(vlan.switches.begin(), vlan.switches.end(), *address) ==
            vlan.switches.end()) {
          vlan.switches.push_back(*address);
        }
      }
    }
    // One VID once per switch: for every switch, or for each named one.
    const auto twice = [&](const std::string& whom, std::size_t first) {
      Unusable(row.line, "VID " + std::to_string(vlan.id) + " twice for " + whom +
                             ", first at line " + std::to_string(first));
    };
    const auto index = static_cast<std::size_t>(vlan.id);
    if (every_line[index] != 0) twice("every switch", every_line[index]);
    if (vlan.switches.empty()) {
      if (const auto it = first_specific.find(vlan.id); it != first_specific.end()) {
        twice(AddressName(it->second.first), it->second.second);
      }
      every_line[index] = row.line;
    }
    for (const std::uint32_t address : vlan.switches) {
      const auto [it, added] = specific_line.emplace(std::pair{address, vlan.id}, row.line);
      if (!added) twice(AddressName(address), it->second);
      first_specific.emplace(vlan.id, std::pair{address, row.line});
    }
    plan.vlans_.push_back(std::move(vlan));
  }
  for (std::size_t i = 0; i < plan.vlans_.size(); ++i) {
    const PlanVlan& vlan = plan.vlans_[i];
    if (vlan.switches.empty()) plan.every_.push_back(i);
    for (const std::uint32_t address : vlan.switches) plan.by_switch_[address].push_back(i);
  }
  const auto by_id = [&plan](std::size_t a, std::size_t b) {
    return plan.vlans_[a].id < plan.vlans_[b].id;
  };
  std::sort(plan.every_.begin(), plan.every_.end(), by_id);
  for (auto& [address, entries] : plan.by_switch_) std::sort(entries.begin(), entries.end(), by_id);
  return plan;
}

std::vector<const PlanVlan*> VlanPlan::For(std::uint32_t address) const {
  std::vector<const PlanVlan*> planned;
  const auto it = by_switch_.find(address);
  const std::vector<std::size_t> none;
  const std::vector<std::size_t>& own = it == by_switch_.end() ? none : it->second;
  planned.reserve(every_.size() + own.size());
  std::size_t e = 0, o = 0;
  while (e < every_.size() || o < own.size()) {
    const bool take_every = o == own.size() ||
                            (e < every_.size() && vlans_[every_[e]].id < vlans_[own[o]].id);
    planned.push_back(&vlans_[take_every ? every_[e++] : own[o++]]);
  }
  return planned;
}

std::vector<Difference> PlanDrift(const VlanPlan& plan, std::uint32_t address,
                                  const std::vector<NamedVlan>& vlans, const VlanSet& ignore) {
  std::vector<const NamedVlan*> listed;
  listed.reserve(vlans.size());
  for (const auto& vlan : vlans) {
    if (vlan.id >= 1 && vlan.id <= kMaxVlanId && !ignore.test(static_cast<std::size_t>(vlan.id))) {
      listed.push_back(&vlan);
    }
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const NamedVlan* a, const NamedVlan* b) { return a->id < b->id; });
  std::vector<Difference> drift;
  const std::vector<const PlanVlan*> planned = plan.For(address);
  std::size_t p = 0, l = 0;
  while (p < planned.size() || l < listed.size()) {
    if (p < planned.size() && ignore.test(static_cast<std::size_t>(planned[p]->id))) {
      ++p;
      continue;
    }
    if (l == listed.size() || (p < planned.size() && planned[p]->id < listed[l]->id)) {
      drift.push_back({DriftKind::kMissing, planned[p]->id, planned[p]->name, {}});
      ++p;
    } else if (p == planned.size() || listed[l]->id < planned[p]->id) {
      drift.push_back(
          {DriftKind::kUnexpected, listed[l]->id, listed[l]->bytes, {}, listed[l]->last_seen});
      ++l;
    } else {
      if (listed[l]->bytes != planned[p]->name) {
        drift.push_back({DriftKind::kMisnamed, listed[l]->id, listed[l]->bytes, planned[p]->name,
                         listed[l]->last_seen});
      }
      ++p;
      ++l;
    }
  }
  return drift;
}

std::string DriftText(const std::vector<SwitchDrift>& fleet, std::size_t unread) {
  std::size_t width = 0;
  for (const auto& sw : fleet) {
    if (!sw.differences.empty()) width = std::max(width, sw.switch_name.size());
  }
  std::string text;
  for (const auto& sw : fleet) {
    for (const auto& d : sw.differences) {
      std::string kind = KindName(d.kind);
      kind.resize(std::max<std::size_t>(kind.size() + 2, 12), ' ');
      text += sw.switch_name + std::string(width + 3 - sw.switch_name.size(), ' ') + kind +
              std::to_string(d.id) + " " + VisibleText(d.bytes, Shown::kUtf8);
      if (d.kind == DriftKind::kMisnamed)
        text += " (plan: " + VisibleText(d.plan, Shown::kUtf8) + ")";
      if (d.last_seen != 0) {
        text += " (not seen by the last run, its listing cut short; last seen " +
                TimestampText(d.last_seen) + ")";
      }
      text += "\n";
    }
  }
  const DriftCounts counts = Count(fleet);
  text += std::to_string(fleet.size()) + (fleet.size() == 1 ? " switch: " : " switches: ") +
          std::to_string(counts.drifting) + " with drift (" + std::to_string(counts.by_kind[0]) +
          " missing, " + std::to_string(counts.by_kind[1]) + " unexpected, " +
          std::to_string(counts.by_kind[2]) + " misnamed)";
  if (unread > 0) {
    text += ", " + std::to_string(unread) + (unread == 1 ? " record" : " records") + " not read";
  }
  return text + "\n";
}

std::string DriftJson(std::string_view plan_path, const std::vector<SwitchDrift>& fleet,
                      const std::vector<std::string>& problems) {
  using Json = nlohmann::ordered_json;
  Json switches = Json::array();
  for (const auto& sw : fleet) {
    Json entry = {{"switch", sw.switch_name},
                  {"missing", Json::array()},
                  {"unexpected", Json::array()},
                  {"misnamed", Json::array()}};
    for (const auto& d : sw.differences) {
      // Bytes that are not UTF-8 come out as U+FFFD, and exact beside it,
      // as the record keeps them.
      bool exact = true;
      Json item = {{"id", d.id}, {"name", NameForJson(d.bytes, &exact)}};
      if (!exact) item["name_hex"] = HexOf(d.bytes);
      if (d.kind == DriftKind::kMisnamed) item["plan"] = d.plan;
      if (d.last_seen != 0) item["last_seen"] = TimestampText(d.last_seen);
      entry[KindName(d.kind)].push_back(std::move(item));
    }
    switches.push_back(std::move(entry));
  }
  const DriftCounts counts = Count(fleet);
  const Json doc = {{"plan", plan_path},
                    {"switches", std::move(switches)},
                    {"problems", problems},
                    {"summary",
                     {{"switches", fleet.size()},
                      {"drifting", counts.drifting},
                      {"missing", counts.by_kind[0]},
                      {"unexpected", counts.by_kind[1]},
                      {"misnamed", counts.by_kind[2]},
                      {"unread", problems.size()}}}};
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace vinv::status

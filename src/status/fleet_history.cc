/*
 * Answers questions about a fleet from the inventory record and journal in each switch's folder.
 * ReadFleetJournals decides which journal lines count and gathers them per switch; History,
 * VlanStory and ListingAt then work on that result in memory, and the Text and Json functions
 * render what they return. A switch that cannot be read becomes an entry in problems and does not
 * stop the others. The lines History returns point into the FleetJournals they came from, so that
 * object must outlive them and stay unchanged. VLAN names go through ShownName for text and
 * PutJsonName for JSON.
 */
#include "status/fleet_history.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "fleet/visible_text.h"
#include "record/record_file.h"
#include "record/record_json.h"
#include "status/fleet_status.h"
#include "status/status_command.h"

namespace vinv::status {
namespace {

using Json = nlohmann::ordered_json;

// Whether the line may name VLAN `id`: an "id" key with that number, blanks
// allowed where JSON allows them. Only such lines are parsed to know.
bool MayName(std::string_view line, int id) {
  // Returns the first position at or after `at` that holds no blank, which may be line.size(), so
  // callers test the bound before they read.
  const auto skip_blanks = [&](std::size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    return at;
  };
  constexpr std::string_view kKey = R"("id")";
  for (std::size_t at = line.find(kKey); at != std::string_view::npos;
       at = line.find(kKey, at + 1)) {
    std::size_t pos = skip_blanks(at + kKey.size());
    // A key without a colon after it is no match, but a later one in the line may be, so the
    // search goes on.
    if (pos >= line.size() || line[pos] != ':') continue;
    pos = skip_blanks(pos + 1);
    int number = 0;
    const std::size_t digits = pos;
    // Digits are read until the number passes 4094, which keeps a long run of them from
    // overflowing int: 123456 stops at 12345. Reading on past a match matters too: with id 10, the
    // text 100 is read as 100 and not taken for 10.
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && number <= 4094) {
      number = number * 10 + (line[pos++] - '0');
    }
    // Without the test for digits, a value that is no number would leave 0 and match an id of 0.
    if (pos > digits && number == id) return true;
  }
  return false;
}

std::string Sw(const std::string& name, const std::string& what) { return name + ": " + what; }

// One switch; nullopt when it has nothing to read or cannot be read (then
// *problem says why).
std::optional<SwitchJournal> ReadSwitchJournal(const std::string& dir, const std::string& name,
                                               const JournalFilter& filter, std::string* problem) {
  const std::optional<Folder> folder = OpenRecordFolder(dir + "/" + name, problem);
  // *problem tells the two kinds of nullopt apart for the caller: left empty, the switch is passed
  // over in silence; filled, it is reported.
  if (!folder) return std::nullopt;
  RecordFileText record = ReadRecordFile(*folder, kInventoryFile);
  if (record.state != RecordFileText::State::kRead) {
    *problem = record.problem;  // no good record: no line counts
    return std::nullopt;
  }
  const auto good =
      ReadInventoryRecord(record.text, name, kInventoryFile, vinv::VlanNames::kCount, problem);
  if (!good) return std::nullopt;
  std::map<int, std::int64_t> not_seen;
  if (good->not_seen > 0) {
    // Which ones, read only for a record that has any.
    std::string why;
    // If this second reading fails, `why` is dropped and not_seen stays empty: the journal is
    // still read, just without those marks.
    if (const auto named =
            ReadInventoryRecord(record.text, name, kInventoryFile, vinv::VlanNames::kKeep, &why)) {
      for (const RecordVlan& v : named->vlans) {
        // A last_seen of 0 means the VLAN carries no such mark, so it must not enter the map.
        if (v.last_seen != 0) not_seen.emplace(v.id, v.last_seen);
      }
    }
  }
  const RecordFileText file = ReadRecordFile(*folder, kJournalFile);
  if (file.state != RecordFileText::State::kRead) {
    *problem = file.problem;
    return std::nullopt;
  }
  const std::string& text = file.text;
  SwitchJournal journal;
  journal.switch_name = name;
  journal.not_seen = std::move(not_seen);
  const std::string_view all = text;
  std::size_t start = 0;
  for (std::size_t number = 1; start < all.size(); ++number) {
    const std::size_t end = all.find('\n', start);
    // A line counts when its '\n' is there. Bytes after the last one are a torn line: they are
    // noted and never parsed, so they cannot fail the switch.
    if (end == std::string_view::npos) {
      journal.torn = true;
      break;
    }
    const std::string_view line = all.substr(start, end - start);
    // start moves on before any `continue` below, so a skipped line cannot be met twice.
    start = end + 1;
    std::optional<JournalEntry> entry;
    std::optional<std::int64_t> started = JournalLineTime(line);
    std::string why;
    // Only the last line can be of a record that did not take its place: it
    // is read whole, and judged by the records' ids (or, written before
    // them, by its time and, in the record's own second, the record's
    // names, which only then are read).
    const bool last = all.find('\n', start) == std::string_view::npos;
    // A line whose time cannot be had by itself is parsed whole, which gives either the time or
    // the reason to report.
    if (!started || last) {
      entry = ParseJournalLine(line, &why);
      if (!entry) {
        *problem = std::string(kJournalFile) + ": line " + std::to_string(number) + ": " + why;
        return std::nullopt;
      }
      started = entry->started;
    }
    if (last) {
      // nullopt means that ids and time do not settle it, and the names decide.
      std::optional<bool> killed = KilledSavesLine(*entry, good->started_s, good->id);
      if (!killed) {
        const auto named =
            ReadInventoryRecord(record.text, name, kInventoryFile, vinv::VlanNames::kKeep, &why);
        // If the names cannot be read the line is taken as good, and it stays in the journal.
        killed = named && KilledInTheSecondOf(*entry, good->started_s, named->vlans);
      }
      if (*killed) {
        ++journal.after_record;
        // The loop goes on instead of ending here, so torn bytes after this line are still found
        // and noted.
        continue;
      }
    }
    // The filter comes after the check of the last line, so damage there, or a line left out
    // there, is reported even when the question does not reach it. An early line is skipped and
    // does not end the loop, because times need not rise from line to line.
    if (*started < filter.from || (filter.vlan && !MayName(line, *filter.vlan))) continue;
    // The last line, and one whose time needed a full parse, already have their entry; the others
    // are parsed here, once they have passed the filter.
    if (!entry) entry = ParseJournalLine(line, &why);
    if (!entry) {
      *problem = std::string(kJournalFile) + ": line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    }
    journal.entries.push_back(std::move(*entry));
  }
  return journal;
}

std::string Padded(std::string text, std::size_t width) {
  // Widths are in bytes. The test also guards the subtraction, which is unsigned and would wrap to
  // a huge count for a text longer than width.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string Time(std::int64_t seconds) { return TimestampText(seconds); }

Json NamedJson(const char* id_key, int id, const std::string& bytes) {
  Json item;
  item[id_key] = id;
  PutJsonName(item, "name", bytes);
  return item;
}

std::string Dumped(const Json& doc) { return doc.dump(2) + "\n"; }

}  // namespace

std::string ShownName(std::string_view bytes) {
  bool exact = true;
  // NameForJson comes first, so that VisibleText is given UTF-8 whatever the stored bytes were.
  // Whether the name came through exactly is not told to the reader of the text.
  return VisibleText(NameForJson(bytes, &exact), Shown::kUtf8);
}

std::optional<std::int64_t> ParseWhen(std::string_view text, std::int64_t now_s) {
  // The shape picks the parser, and a text of a day's shape is not tried as anything else:
  // "2026-12-01" becomes midnight UTC of that day, while "2026-02-30" gives nullopt.
  if (text.size() == 10 && text[4] == '-') {
    return ParseTimestamp(std::string(text) + "T00:00:00Z");
  }
  if (text.find('T') != std::string_view::npos) return ParseTimestamp(text);
  // "7d" is 604800 seconds, taken from now_s.
  if (const auto back = ParseDuration(text)) return now_s - *back;
  return std::nullopt;
}

FleetJournals ReadFleetJournals(const std::string& dir, const std::string& only,
                                const JournalFilter& filter) {
  FleetJournals fleet;
  for (const auto& folder : ListSwitchFolders(dir)) {
    // `only` must equal the folder's name exactly; a name that matches none gives an empty result,
    // not a failure.
    if (!folder.address || (!only.empty() && folder.name != only)) continue;
    std::string problem;
    auto journal = ReadSwitchJournal(dir, folder.name, filter, &problem);
    // The problem is looked at before the journal, since a switch that failed has a problem and no
    // journal. With neither, the folder has nothing to read and leaves no trace in the result.
    if (!problem.empty()) fleet.problems.push_back(Sw(folder.name, problem));
    if (!journal) continue;
    if (journal->torn) {
      fleet.notes.push_back(Sw(folder.name, std::string(kJournalFile) +
                                                ": a torn last line left out (the next run "
                                                "for this switch cuts it)"));
    }
    if (journal->after_record > 0) {
      fleet.notes.push_back(Sw(folder.name, std::string(kJournalFile) +
                                                ": a line of a record that did not take its "
                                                "place left out (the next run cuts it)"));
    }
    fleet.switches.push_back(std::move(*journal));
  }
  return fleet;
}

std::vector<HistoryLine> History(const FleetJournals& fleet, std::int64_t from) {
  std::vector<HistoryLine> lines;
  for (const auto& sw : fleet.switches) {
    for (const auto& entry : sw.entries) {
      // Tested here too, so the result is right even for journals read with an earlier `from`.
      // Both pointers lead into `fleet`.
      if (entry.started >= from) lines.push_back({&sw.switch_name, &entry});
    }
  }
  // The fleet's order within one time: the switches were read in it.
  std::stable_sort(lines.begin(), lines.end(), [](const HistoryLine& a, const HistoryLine& b) {
    return a.entry->started < b.entry->started;
  });
  return lines;
}

std::string HistoryText(const std::vector<HistoryLine>& lines) {
  std::size_t width = 0;
  for (const auto& line : lines) width = std::max(width, line.switch_name->size());
  std::string text;
  for (const auto& line : lines) {
    const std::string head = Time(line.entry->started) + "  " +
                             Padded(*line.switch_name, width + 3);
    const JournalEntry& e = *line.entry;
    // An entry without `since` has no earlier listing to differ from, so it gets one line with a
    // count in place of a line per VLAN.
    if (!e.since) {
      // A folded line is where the kept history starts, not a first record.
      text += head + (e.folded ? "* kept since " + Time(e.started) + ": " : "* first record: ") +
              std::to_string(e.added.size()) + (e.added.size() == 1 ? " VLAN" : " VLANs");
      // A first record cut short holds only what it saw.
      if (e.cut && !e.folded) text += ", " + CutText(*e.cut);
      text += "\n";
      continue;
    }
    // Takes the list by value and sorts that, so the journal entry, which is const and shared with
    // other readers, keeps its order. The range-for keeps the sorted list alive while it runs.
    auto by_id = [](auto list) {
      std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
      return list;
    };
    for (const auto& v : by_id(e.added)) {
      text += head + "+ " + std::to_string(v.id) + " " + ShownName(v.name) + "\n";
    }
    for (const auto& v : by_id(e.removed)) {
      text += head + "- " + std::to_string(v.id) + " " + ShownName(v.name) + "\n";
    }
    for (const auto& r : by_id(e.renamed)) {
      text += head + "~ " + std::to_string(r.id) + " " + ShownName(r.from) + " -> " +
              ShownName(r.to) + "\n";
    }
  }
  return text;
}

std::string HistoryJson(const std::vector<HistoryLine>& lines) {
  Json doc = Json::array();
  for (const auto& line : lines) {
    Json item;
    item["switch"] = *line.switch_name;
    Json entry = JournalJson(*line.entry);
    // The entry's keys are added after "switch", and ordered_json keeps keys as inserted, so the
    // switch leads each object.
    for (auto it = entry.begin(); it != entry.end(); ++it) item[it.key()] = std::move(it.value());
    doc.push_back(std::move(item));
  }
  return Dumped(doc);
}

std::vector<VlanOnSwitch> VlanStory(const FleetJournals& fleet, int id) {
  std::vector<VlanOnSwitch> story;
  for (const auto& sw : fleet.switches) {
    // The values go by position in VlanOnSwitch: switch_name, present, name, first_seen,
    // seen_before, events. A field put between them must be added here as well.
    VlanOnSwitch on{sw.switch_name, false, {}, 0, false, {}};
    for (const auto& entry : sw.entries) {
      // Removals are taken before additions, so a number with both in one entry ends as present,
      // under the name added.
      for (const auto& v : entry.removed) {
        if (v.id != id) continue;
        on.events.push_back({entry.started, VlanEvent::What::kRemoved, v.name, {}});
        on.present = false;
      }
      for (const auto& v : entry.added) {
        if (v.id != id) continue;
        // Set at the first event alone, so a VLAN removed and added again keeps the time it first
        // appeared.
        if (on.events.empty()) {
          on.first_seen = entry.started;
          on.seen_before = entry.folded;
        }
        on.events.push_back({entry.started,
                             entry.folded ? VlanEvent::What::kKept : VlanEvent::What::kAdded,
                             v.name,
                             {}});
        on.present = true;
        on.name = v.name;
      }
      for (const auto& r : entry.renamed) {
        if (r.id != id) continue;
        if (on.events.empty()) on.first_seen = entry.started;
        on.events.push_back({entry.started, VlanEvent::What::kRenamed, r.to, r.from});
        on.present = true;
        // A later removal leaves this name in place and clears `present`; the renderers test that
        // before they show the name.
        on.name = r.to;
      }
    }
    // The record's mark is used just for a VLAN the journal leaves present; for one that is gone,
    // last_seen stays 0.
    if (const auto carried = sw.not_seen.find(id); on.present && carried != sw.not_seen.end()) {
      on.last_seen = carried->second;
    }
    // A switch whose journal has no event for the number is left out, so each entry of the story
    // has at least one event.
    if (!on.events.empty()) story.push_back(std::move(on));
  }
  return story;
}

std::string VlanStoryText(int id, const std::vector<VlanOnSwitch>& story) {
  if (story.empty()) return "VLAN " + std::to_string(id) + " is in no switch's journal\n";
  std::vector<std::vector<std::string>> rows = {{"SWITCH", "NAME", "FIRST SEEN", "LAST CHANGE"}};
  for (const auto& on : story) {
    // back() needs a non-empty list, which VlanStory guarantees for what it returns.
    const VlanEvent& last = on.events.back();
    std::string change;
    switch (last.what) {
      case VlanEvent::What::kAdded:
        change = "added";
        break;
      case VlanEvent::What::kRemoved:
        change = "removed";
        break;
      case VlanEvent::What::kRenamed:
        change = "renamed from " + ShownName(last.from);
        break;
      case VlanEvent::What::kKept:
        change = "kept since";
        break;
    }
    change += " " + Time(last.at);
    if (on.last_seen != 0) {
      change += "; not seen by the last run (its listing was cut short), last seen " +
                Time(on.last_seen);
    }
    rows.push_back({on.switch_name, on.present ? ShownName(on.name) : "-",
                    (on.seen_before ? "before " : "") + Time(on.first_seen), change});
  }
  // One width for each of the four headings; a further column needs a further slot, as the loop
  // below indexes by the row's size.
  std::vector<std::size_t> widths(4, 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    // The last column is not padded, so lines do not end in blanks. The others get the widest cell
    // plus two: 10 bytes for a SWITCH column that holds 10.0.0.5.
    for (std::size_t i = 0; i + 1 < row.size(); ++i) text += Padded(row[i], widths[i] + 2);
    text += row.back() + "\n";
  }
  return text;
}

std::string VlanStoryJson(int id, const std::vector<VlanOnSwitch>& story) {
  Json switches = Json::array();
  for (const auto& on : story) {
    Json item;
    item["switch"] = on.switch_name;
    item["present"] = on.present;
    if (on.present) {
      PutJsonName(item, "name", on.name);
    } else {
      item["name"] = nullptr;
    }
    // Where the kept history starts, for a VLAN there before it: when it was
    // first seen is not known.
    item["first_seen"] = on.seen_before ? Json(nullptr) : Json(Time(on.first_seen));
    // Exactly one of this key and "first_seen" is null, and both are present, so a reader can look
    // up either without testing for it.
    item["first_seen_before"] = on.seen_before ? Json(Time(on.first_seen)) : Json(nullptr);
    Json events = Json::array();
    for (const auto& event : on.events) {
      Json e;
      e["at"] = Time(event.at);
      switch (event.what) {
        case VlanEvent::What::kAdded:
          e["what"] = "added";
          PutJsonName(e, "name", event.name);
          break;
        case VlanEvent::What::kRemoved:
          e["what"] = "removed";
          PutJsonName(e, "name", event.name);
          break;
        case VlanEvent::What::kRenamed:
          e["what"] = "renamed";
          PutJsonName(e, "from", event.from);
          PutJsonName(e, "to", event.name);
          break;
        case VlanEvent::What::kKept:
          e["what"] = "kept";
          PutJsonName(e, "name", event.name);
          break;
      }
      events.push_back(std::move(e));
    }
    item["events"] = std::move(events);
    // Unlike the two first_seen keys, this one is left out when there is nothing to say.
    if (on.last_seen != 0) item["last_seen"] = Time(on.last_seen);
    switches.push_back(std::move(item));
  }
  Json doc;
  doc["vlan"] = id;
  doc["switches"] = std::move(switches);
  return Dumped(doc);
}

std::optional<JournalState> ListingAt(const SwitchJournal& journal, std::optional<std::int64_t> at,
                                      std::string* problem, std::vector<NotSeen>* not_seen) {
  if (journal.entries.empty()) {
    *problem = journal.switch_name + ": no journal lines kept";
    return std::nullopt;
  }
  // Lines are in the order written, and a clock set back stamps a line older
  // than the one before it: the listing at a time is the one after the last
  // line written with a time at or before it, so none is lost to the clock.
  std::size_t upto = journal.entries.size();
  // With lines written at 02:00, 03:00 and 02:30, a question for 02:15 steps back over two lines
  // and keeps the first; one for 02:30 stops at once and keeps all three.
  if (at) {
    while (upto > 0 && journal.entries[upto - 1].started > *at) --upto;
    if (upto == 0) {
      std::int64_t first = journal.entries.front().started;
      // The earliest time is searched for, because after a clock was set back the first line need
      // not have it.
      for (const auto& entry : journal.entries) first = std::min(first, entry.started);
      *problem = journal.switch_name + ": " + Time(*at) + " is before the first time kept, " +
                 Time(first);
      return std::nullopt;
    }
  }
  JournalState state;
  // Each entry is a difference from the one before, so the replay must start at the first line and
  // keep the order written.
  for (std::size_t i = 0; i < upto; ++i) ApplyEntry(journal.entries[i], &state);
  // A record adds a line whenever which VLANs its run saw changes, so the
  // last line of the time says it.
  if (not_seen != nullptr) *not_seen = journal.entries[upto - 1].not_seen;
  return state;
}

namespace {

std::int64_t LastSeen(const std::vector<NotSeen>& not_seen, int id) {
  // A binary search, which needs not_seen in ascending order of id. An id that is not in it gives
  // 0, which callers read as seen.
  const auto it = std::lower_bound(not_seen.begin(), not_seen.end(), id,
                                   [](const NotSeen& v, int n) { return v.id < n; });
  return it != not_seen.end() && it->id == id ? it->last_seen : 0;
}

}  // namespace

std::string ListingText(const JournalState& listing, const std::vector<NotSeen>& not_seen) {
  std::string text;
  for (const auto& [id, name] : listing) {
    text += std::to_string(id) + " " + ShownName(name);
    if (const std::int64_t seen = LastSeen(not_seen, id)) {
      text += "  (not seen: its listing was cut short; last seen " + Time(seen) + ")";
    }
    text += "\n";
  }
  return text;
}

std::string ListingJson(const JournalState& listing, const std::vector<NotSeen>& not_seen) {
  Json doc = Json::array();
  for (const auto& [id, name] : listing) {
    // JSON gets the stored name through NamedJson, not the escaped form ListingText prints.
    Json item = NamedJson("id", id, name);
    if (const std::int64_t seen = LastSeen(not_seen, id)) item["last_seen"] = Time(seen);
    doc.push_back(std::move(item));
  }
  return Dumped(doc);
}

std::string ConflictsText(const std::vector<VlanNames>& conflicts) {
  std::string text;
  for (const auto& entry : conflicts) {
    // VLANs, names and switches are printed in the order they are given; nothing is sorted here,
    // so the order is the caller's to settle.
    text += std::to_string(entry.id);
    for (const auto& use : entry.names) {
      text += "  " + ShownName(use.bytes) + " (" + std::to_string(use.switches.size()) + ":";
      for (const auto& sw : use.switches) text += " " + sw;
      text += ")";
    }
    text += "\n";
  }
  return text;
}

std::string ConflictsJson(const std::vector<VlanNames>& conflicts) {
  Json doc = Json::array();
  for (const auto& entry : conflicts) {
    // One object per VLAN, with a list of its names and under each name the switches that use it.
    // Without conflicts the result is an empty array, not empty output.
    Json names = Json::array();
    for (const auto& use : entry.names) {
      Json name;
      PutJsonName(name, "name", use.bytes);
      name["switches"] = use.switches;
      names.push_back(std::move(name));
    }
    Json item;
    item["vid"] = entry.id;
    item["names"] = std::move(names);
    doc.push_back(std::move(item));
  }
  return Dumped(doc);
}

}  // namespace vinv::status

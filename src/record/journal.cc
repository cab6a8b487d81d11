#include "record/journal.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "record/json_match.h"

namespace vinv {
namespace {

using Json = nlohmann::ordered_json;
// What a line holds besides its lists is read into the map-keyed document,
// quicker to build than the ordered one, whose key order only writing needs.
using ReadJson = nlohmann::json;

constexpr int kHighestVlan = 4094;

std::optional<int> GetId(const ReadJson& object) {
  const auto id = object.find("id");
  if (id == object.end() || !id->is_number_integer()) return std::nullopt;
  const auto value = id->get<std::int64_t>();
  if (value < 1 || value > 4094) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<std::int64_t> GetTime(const ReadJson& object, const char* key, bool may_be_null,
                                    bool* null) {
  const auto field = object.find(key);
  if (field == object.end()) return std::nullopt;
  *null = field->is_null();
  if (*null) return may_be_null ? std::optional<std::int64_t>(0) : std::nullopt;
  if (!field->is_string()) return std::nullopt;
  return ParseTimestamp(field->get_ref<const std::string&>());
}

// A line read from the parser's events. The document is built as the
// parser's own would build it (a key given twice keeps its last value), but
// for the entries of 'added', 'removed' and 'renamed': their fields are taken
// as they come, by the same rules, so the 4,094 of a first record's line,
// which a save reads whole at every run, never make a document.
class LineReader final : public nlohmann::json_sax<ReadJson> {
 public:
  // Reads the line; parsed() says whether it was JSON at all.
  explicit LineReader(std::string_view line) { parsed_ = ReadJson::sax_parse(line, this); }
  ~LineReader() override = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  LineReader(LineReader&&) = delete;
  LineReader& operator=(LineReader&&) = delete;

  ReadJson doc;

  bool parsed() const { return parsed_; }

  // The three lists into *entry; false when one is missing, not an array,
  // or holds a wrong entry.
  bool TakeLists(JournalEntry* entry) {
    for (std::size_t k = 0; k < std::size(kLists); ++k) {
      const auto list = doc.find(kLists[k]);
      if (list == doc.end() || !list->is_array() || !ok_[k]) return false;
    }
    entry->added = std::move(added_);
    entry->removed = std::move(removed_);
    entry->renamed = std::move(renamed_);
    return true;
  }

  bool null() override { return Value(nullptr, Field{}); }
  bool boolean(bool value) override { return Value(value, Field{}); }
  bool number_integer(number_integer_t value) override {
    return Value(value, Field{Field::kInteger, {}, value});
  }
  bool number_unsigned(number_unsigned_t value) override {
    // As the document's get<std::int64_t>() reads it.
    return Value(value, Field{Field::kInteger, {}, static_cast<std::int64_t>(value)});
  }
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    return Value(value, Field{});
  }
  bool string(string_t& value) override {
    if (depth_ > 0) return Value(nullptr, Field{Field::kString, std::move(value), 0});
    return Value(std::move(value), Field{});
  }
  bool binary(binary_t& value) override { return Value(ReadJson::binary(value), Field{}); }
  bool start_object(std::size_t /*elements*/) override { return Open(ReadJson::object(), true); }
  bool start_array(std::size_t /*elements*/) override { return Open(ReadJson::array(), false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& name) override {
    if (depth_ > 0) {
      field_ = -1;
      if (depth_ == 1) {
        for (std::size_t f = 0; f < std::size(kFields); ++f) {
          if (name == kFields[f]) field_ = static_cast<int>(f);
        }
      }
      return true;
    }
    if (stack_.size() == 1) {
      list_ = -1;
      for (std::size_t k = 0; k < std::size(kLists); ++k) {
        if (name == kLists[k]) list_ = static_cast<int>(k);
      }
      // A list given again: its last value is the one read.
      if (list_ == 0) added_.clear();
      if (list_ == 1) removed_.clear();
      if (list_ == 2) renamed_.clear();
      if (list_ >= 0) ok_[list_] = true;
    }
    slot_ = &(*stack_.back())[name];
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;
  }

 private:
  static constexpr const char* kLists[] = {"added", "removed", "renamed"};
  static constexpr const char* kFields[] = {"id",       "name", "name_hex", "from",
                                            "from_hex", "to",   "to_hex"};
  enum FieldIndex { kId, kName, kNameHex, kFrom, kFromHex, kTo, kToHex };
  struct Field {
    enum Kind { kAbsent, kString, kInteger, kOther } kind = kOther;
    std::string text;
    std::int64_t number = 0;
  };

  // In one of the three lists, where its entries start and end.
  bool AtList() const {
    return depth_ == 0 && list_ >= 0 && stack_.size() == 2 && stack_[1]->is_array();
  }

  ReadJson* Put(ReadJson value) {
    if (stack_.empty()) {
      doc = std::move(value);
      return &doc;
    }
    if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(value));
      return &stack_.back()->back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool Value(ReadJson value, Field field) {
    if (depth_ > 0) {
      if (depth_ == 1 && field_ >= 0) fields_[field_] = std::move(field);
    } else if (AtList()) {
      ok_[list_] = false;  // an entry that is no object
    } else {
      Put(std::move(value));
    }
    return true;
  }
  bool Open(ReadJson value, bool object) {
    if (depth_ > 0) {
      if (depth_ == 1 && field_ >= 0) fields_[field_] = Field{};
      ++depth_;
    } else if (AtList()) {
      depth_ = 1;
      entry_is_object_ = object;
      field_ = -1;
      for (Field& f : fields_) f = Field{Field::kAbsent, {}, 0};
    } else {
      stack_.push_back(Put(std::move(value)));
    }
    return true;
  }
  bool Close() {
    if (depth_ > 0) {
      if (--depth_ == 0) TakeEntry();
    } else {
      stack_.pop_back();
    }
    return true;
  }

  std::optional<int> Id() const {
    const Field& id = fields_[kId];
    if (id.kind != Field::kInteger || id.number < 1 || id.number > 4094) return std::nullopt;
    return static_cast<int>(id.number);
  }
  // The exact bytes of a name: its _hex field when there, else the name.
  std::optional<std::string> Name(int name, int hex) {
    if (fields_[hex].kind != Field::kAbsent) {
      if (fields_[hex].kind != Field::kString) return std::nullopt;
      return BytesOfHex(fields_[hex].text);
    }
    if (fields_[name].kind != Field::kString) return std::nullopt;
    return std::move(fields_[name].text);
  }

  void TakeEntry() {
    if (!TakeOne()) ok_[list_] = false;
  }
  // The entry just ended into its list; false when it is wrong.
  bool TakeOne() {
    const auto id = Id();
    if (!entry_is_object_ || !id) return false;
    if (list_ == 2) {
      auto from = Name(kFrom, kFromHex);
      auto to = Name(kTo, kToHex);
      if (!from || !to) return false;
      renamed_.push_back({*id, std::move(*from), std::move(*to)});
      return true;
    }
    auto name = Name(kName, kNameHex);
    if (!name) return false;
    (list_ == 0 ? added_ : removed_).push_back({*id, std::move(*name)});
    return true;
  }

  bool parsed_ = false;
  std::vector<ReadJson*> stack_;
  ReadJson* slot_ = nullptr;
  int list_ = -1;
  bool ok_[3] = {true, true, true};
  std::vector<ListedVlan> added_, removed_;
  std::vector<JournalRename> renamed_;
  // Inside an entry of a list: how deep, whether it is an object, the field
  // being read (-1: none of kFields, or deeper down) and what each holds.
  int depth_ = 0;
  bool entry_is_object_ = false;
  int field_ = -1;
  Field fields_[std::size(kFields)];
};

bool ReadCutAndNotSeen(const ReadJson& object, JournalEntry* entry) {
  if (const auto cut = object.find("cut"); cut != object.end()) {
    if (!cut->is_object()) return false;
    const auto line = cut->find("line");
    const auto by = cut->find("by");
    const auto vlan = cut->find("vlan");
    if (line == cut->end() || !line->is_number_unsigned() || by == cut->end() || !by->is_string() ||
        vlan == cut->end() || !vlan->is_number_unsigned()) {
      return false;
    }
    const std::string& text = by->get_ref<const std::string&>();
    const auto id = vlan->get<std::uint64_t>();
    if ((text != "#" && text != ">") || id < 1 || id > 4094) return false;
    entry->cut = ListingCut{line->get<std::size_t>(), static_cast<int>(id), text[0]};
  }
  const auto list = object.find("not_seen");
  if (list == object.end()) return true;
  if (!list->is_array()) return false;
  for (const ReadJson& item : *list) {
    if (!item.is_object()) return false;
    const auto id = GetId(item);
    bool null = false;
    const auto last_seen = GetTime(item, "last_seen", false, &null);
    if (!id || !last_seen) return false;
    entry->not_seen.push_back({*id, *last_seen});
  }
  return true;
}

// Where the 'added' list that JournalLine writes for `listed` ends in
// `line`, when it is there from `at`; npos when it is not. Written and
// compared an entry at a time, so no copy of a long list is ever made.
std::size_t AddedListEnd(std::string_view line, std::size_t at,
                         const std::vector<ListedVlan>& listed) {
  JsonCursor cursor(line, at);
  std::string item;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const ListedVlan& v = listed[i];
    if (!(i == 0 ? cursor.IsLiteral("[") : cursor.IsLiteral(",")) ||
        !cursor.IsLiteral(R"({"id":)")) {
      return std::string_view::npos;
    }
    if (v.id >= 1 && v.id <= kHighestVlan ? !cursor.IsNumber(v.id)
                                          : !cursor.Is(std::to_string(v.id))) {
      return std::string_view::npos;
    }
    if (!cursor.IsLiteral(R"(,"name":)")) return std::string_view::npos;
    // Most names are plain, their bytes as they stand between the quotes.
    if (IsPlainJsonText(v.name)) {
      if (!cursor.IsLiteral("\"") || !cursor.Is(v.name) || !cursor.IsLiteral("\"}")) {
        return std::string_view::npos;
      }
      continue;
    }
    item.clear();
    bool exact = true;
    AppendJsonString(&item, NameForJson(v.name, &exact));
    if (!exact) {
      item += R"(,"name_hex":)";
      AppendJsonString(&item, HexOf(v.name));
    }
    item += '}';
    if (!cursor.Is(item)) return std::string_view::npos;
  }
  if (listed.empty() || !cursor.Is("]")) return std::string_view::npos;
  return cursor.at();
}

}  // namespace

void PutJsonName(Json& object, const char* key, const std::string& bytes) {
  bool exact = true;
  object[key] = NameForJson(bytes, &exact);
  if (!exact) object[std::string(key) + "_hex"] = HexOf(bytes);
}

JournalState StateOf(const std::vector<ListedVlan>& vlans) {
  JournalState state;
  // emplace leaves a number already in the map alone, which is what makes the first name win;
  // assigning through [] would keep the last.
  for (const ListedVlan& vlan : vlans) state.emplace(vlan.id, vlan.name);
  return state;
}

JournalState StateOf(const std::vector<RecordVlan>& vlans) {
  JournalState state;
  for (const RecordVlan& vlan : vlans) state.emplace(vlan.id, vlan.bytes);
  return state;
}

// Both maps are walked in key order, so each list comes out ascending by number. From {10: A, 90:
// B} to {10: C, 130: D} it gives 130 added, 10 renamed from A to C and 90 removed.
JournalEntry DiffStates(const JournalState& before, const JournalState& after) {
  JournalEntry entry;
  for (const auto& [id, name] : after) {
    const auto old = before.find(id);
    if (old == before.end()) {
      entry.added.push_back({id, name});
    } else if (old->second != name) {
      entry.renamed.push_back({id, old->second, name});
    }
  }
  for (const auto& [id, name] : before) {
    if (!after.contains(id)) entry.removed.push_back({id, name});
  }
  return entry;
}

JournalEntry DiffListings(const std::vector<ListedVlan>& before,
                          const std::vector<ListedVlan>& after) {
  constexpr int kLast = 4094;
  const auto in_range = [](int id) { return id >= 1 && id <= kLast; };
  if (!std::all_of(before.begin(), before.end(), [&](const auto& v) { return in_range(v.id); }) ||
      !std::all_of(after.begin(), after.end(), [&](const auto& v) { return in_range(v.id); })) {
    return DiffStates(StateOf(before), StateOf(after));
  }
  // The first name of each number, as the record's reading keeps it.
  std::vector<const std::string*> old_names(kLast + 1, nullptr), new_names(kLast + 1, nullptr);
  for (const ListedVlan& v : before) {
    if (old_names[v.id] == nullptr) old_names[v.id] = &v.name;
  }
  for (const ListedVlan& v : after) {
    if (new_names[v.id] == nullptr) new_names[v.id] = &v.name;
  }
  JournalEntry entry;
  for (int id = 1; id <= kLast; ++id) {
    const std::string* was = old_names[id];
    const std::string* is = new_names[id];
    if (was == nullptr && is != nullptr) entry.added.push_back({id, *is});
    if (was != nullptr && is == nullptr) entry.removed.push_back({id, *was});
    if (was != nullptr && is != nullptr && *was != *is) entry.renamed.push_back({id, *was, *is});
  }
  return entry;
}

std::optional<std::int64_t> JournalLineTime(std::string_view line) {
  constexpr std::string_view kStart = R"({"started":")";
  constexpr std::size_t kLength = 20;  // 2026-12-20T14:47:00Z
  // The start is 12 characters and the time 20, so the closing quote sits at index 32 and the line
  // needs at least 33 characters. The size test must come before the index.
  if (!line.starts_with(kStart) || line.size() < kStart.size() + kLength + 1 ||
      line[kStart.size() + kLength] != '"') {
    return std::nullopt;
  }
  return ParseTimestamp(line.substr(kStart.size(), kLength));
}

std::vector<NotSeen> NotSeenOf(const std::vector<ListedVlan>& vlans) {
  std::vector<NotSeen> out;
  for (const ListedVlan& v : vlans) {
    if (v.last_seen != 0) out.push_back({v.id, v.last_seen});
  }
  std::sort(out.begin(), out.end(), [](const NotSeen& a, const NotSeen& b) { return a.id < b.id; });
  return out;
}

void ApplyEntry(const JournalEntry& entry, JournalState* state) {
  // Removals go first, so a number both removed and added in one entry ends up present. A rename
  // sets its new name without checking the old one.
  for (const ListedVlan& vlan : entry.removed) state->erase(vlan.id);
  for (const ListedVlan& vlan : entry.added) (*state)[vlan.id] = vlan.name;
  for (const JournalRename& rename : entry.renamed) (*state)[rename.id] = rename.to;
}

// dump() without an indent stays on one line and escapes line feeds inside names, so the one added
// here is the line's only one.
std::string JournalLine(const JournalEntry& entry) { return JournalJson(entry).dump() + "\n"; }

Json JournalJson(const JournalEntry& entry) {
  Json line;
  line["started"] = TimestampText(entry.started);
  line["since"] = entry.since ? Json(TimestampText(*entry.since)) : Json(nullptr);
  if (entry.folded) line["folded"] = true;
  if (entry.record) {
    line["record"] = *entry.record;
    line["since_record"] = entry.since_record ? Json(*entry.since_record) : Json(nullptr);
  }
  for (const auto* key : {"added", "removed"}) {
    Json list = Json::array();
    for (const ListedVlan& vlan : key[0] == 'a' ? entry.added : entry.removed) {
      Json item;
      item["id"] = vlan.id;
      PutJsonName(item, "name", vlan.name);
      list.push_back(std::move(item));
    }
    line[key] = std::move(list);
  }
  Json renamed = Json::array();
  for (const JournalRename& rename : entry.renamed) {
    Json item;
    item["id"] = rename.id;
    PutJsonName(item, "from", rename.from);
    PutJsonName(item, "to", rename.to);
    renamed.push_back(std::move(item));
  }
  line["renamed"] = std::move(renamed);
  if (entry.cut) {
    line["cut"] = {{"line", entry.cut->line},
                   {"vlan", entry.cut->vlan},
                   {"by", std::string(1, entry.cut->by)}};
  }
  if (!entry.not_seen.empty()) {
    Json list = Json::array();
    for (const NotSeen& v : entry.not_seen) {
      list.push_back({{"id", v.id}, {"last_seen", TimestampText(v.last_seen)}});
    }
    line["not_seen"] = std::move(list);
  }
  return line;
}

std::optional<JournalEntry> ParseJournalLine(std::string_view line, std::string* problem) {
  LineReader reader(line);
  if (!reader.parsed() || !reader.doc.is_object()) {
    *problem = "not a JSON object";
    return std::nullopt;
  }
  const ReadJson& doc = reader.doc;
  JournalEntry entry;
  bool null = false;
  const auto started = GetTime(doc, "started", false, &null);
  if (!started) {
    *problem = "'started' is missing or not a UTC time";
    return std::nullopt;
  }
  entry.started = *started;
  const auto since = GetTime(doc, "since", true, &null);
  if (!since) {
    *problem = "'since' is missing or neither null nor a UTC time";
    return std::nullopt;
  }
  if (!null) entry.since = since;
  if (const auto folded = doc.find("folded"); folded != doc.end()) {
    if (!folded->is_boolean()) {
      *problem = "'folded' is not true or false";
      return std::nullopt;
    }
    entry.folded = folded->get<bool>();
  }
  for (const auto& [key, to] :
       {std::pair{"record", &entry.record}, std::pair{"since_record", &entry.since_record}}) {
    const auto id = doc.find(key);
    if (id == doc.end() || id->is_null()) continue;
    if (!id->is_string() || !IsRecordId(id->get_ref<const std::string&>())) {
      *problem = "'" + std::string(key) + "' is neither null nor a record id";
      return std::nullopt;
    }
    *to = id->get<std::string>();
  }
  if (entry.since_record && !entry.record) {
    *problem = "'since_record' without 'record'";
    return std::nullopt;
  }
  if (!reader.TakeLists(&entry)) {
    *problem = "'added', 'removed' or 'renamed' is missing or holds a wrong entry";
    return std::nullopt;
  }
  if (!ReadCutAndNotSeen(doc, &entry)) {
    *problem = "'cut' or 'not_seen' holds a wrong entry";
    return std::nullopt;
  }
  return entry;
}

std::optional<JournalEntry> ParseJournalLineBeside(std::string_view line,
                                                   const std::vector<ListedVlan>& listed,
                                                   std::string* problem, bool* as_listed) {
  *as_listed = false;
  // Below this a line parses about as fast as it compares.
  constexpr std::size_t kLongLine = 4096;
  constexpr std::string_view kAdded = R"("added":)";
  // memmem, not find: the quote that starts the key is everywhere in a line.
  const auto find = [line, kAdded](std::size_t from) {
    const void* hit =
        ::memmem(line.data() + from, line.size() - from, kAdded.data(), kAdded.size());
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
  };
  if (line.size() < kLongLine) return ParseJournalLine(line, problem);
  const std::size_t at = find(0);
  if (at == std::string_view::npos) return ParseJournalLine(line, problem);
  const std::size_t list = at + kAdded.size();
  const std::size_t end = AddedListEnd(line, list, listed);
  // Only the one 'added' member, as a line of the save's has it: a key given
  // twice keeps its last value, which the list taken out would hide. The
  // list compared holds no key of that name (its names' quotes are
  // escaped), so only what follows it is searched. One that is not the
  // line's own (in another member) leaves the line without its list, which
  // both readings refuse.
  if (end == std::string_view::npos || find(end) != std::string_view::npos) {
    return ParseJournalLine(line, problem);
  }
  std::string rest(line.substr(0, list));
  rest += "[]";
  rest += line.substr(end);
  std::optional<JournalEntry> entry = ParseJournalLine(rest, problem);
  // What is wrong is told of the line as it is.
  if (!entry) return ParseJournalLine(line, problem);
  *as_listed = true;
  return entry;
}

std::optional<Journal> ParseJournal(std::string_view text, std::string* problem) {
  Journal journal;
  std::size_t start = 0;
  for (std::size_t number = 1; start < text.size(); ++number) {
    const std::size_t end = text.find('\n', start);
    // Text after the last line feed is not parsed, so even a complete object there counts as torn.
    if (end == std::string_view::npos) {
      journal.torn = true;
      break;
    }
    std::string why;
    auto entry = ParseJournalLine(text.substr(start, end - start), &why);
    if (!entry) {
      *problem = "line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    }
    journal.entries.push_back(std::move(*entry));
    start = end + 1;
  }
  // `start` is just past the last line feed: two lines of 50 bytes and 7 torn bytes give 100.
  journal.whole_bytes = start;
  return journal;
}

bool EntryEndsIn(const JournalEntry& entry, const std::vector<RecordVlan>& vlans) {
  std::map<int, const std::string*> listed;
  // The map points at the names in `vlans` rather than copying them, and keeps the first of a
  // repeated number.
  for (const RecordVlan& v : vlans) listed.emplace(v.id, &v.bytes);
  const auto name_of = [&](int id) {
    const auto it = listed.find(id);
    return it == listed.end() ? nullptr : it->second;
  };
  for (const ListedVlan& v : entry.added) {
    const std::string* name = name_of(v.id);
    if (name == nullptr || *name != v.name) return false;
  }
  for (const ListedVlan& v : entry.removed) {
    if (name_of(v.id) != nullptr) return false;
  }
  for (const JournalRename& r : entry.renamed) {
    const std::string* name = name_of(r.id);
    if (name == nullptr || *name != r.to) return false;
  }
  return true;
}

bool KilledInTheSecondOf(const JournalEntry& entry, std::int64_t record_started,
                         const std::vector<RecordVlan>& vlans) {
  // An entry without "since" never equals a time, so a first line is never taken for a killed one.
  return entry.started == record_started && entry.since == record_started &&
         !EntryEndsIn(entry, vlans);
}

std::optional<bool> KilledSavesLine(const JournalEntry& last, std::int64_t record_started,
                                    const std::optional<std::string>& record_id) {
  if (last.record) return last.record != record_id && last.since_record == record_id;
  if (record_id) return false;
  if (last.started != record_started) return last.started > record_started;
  return std::nullopt;
}

std::size_t DropKilledSavesLine(std::int64_t record_started,
                                const std::optional<std::string>& record_id,
                                const std::vector<RecordVlan>& vlans,
                                std::vector<JournalEntry>* entries) {
  if (entries->empty()) return 0;
  const JournalEntry& last = entries->back();
  const std::optional<bool> killed = KilledSavesLine(last, record_started, record_id);
  if (!(killed ? *killed : KilledInTheSecondOf(last, record_started, vlans))) return 0;
  entries->pop_back();
  return 1;
}

std::string FoldJournal(const std::vector<JournalEntry>& entries, std::size_t target) {
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  std::size_t total = 0;
  for (const JournalEntry& entry : entries) {
    lines.push_back(JournalLine(entry));
    total += lines.back().size();
  }
  // Fold the oldest lines until the rest and the folded line fit. The folded
  // line is made only once the rest fits beside its last size, so it is made
  // a few times, not once a line.
  JournalState state;
  std::string first;
  std::size_t folded = 0;
  while (folded + 1 < entries.size() && total + first.size() > target) {
    while (folded + 1 < entries.size() && total + first.size() > target) {
      ApplyEntry(entries[folded], &state);
      total -= lines[folded].size();
      ++folded;
    }
    JournalEntry base;
    base.started = entries[folded - 1].started;
    base.folded = true;
    base.record = entries[folded - 1].record;
    // What the last folded line's run did not see stays so.
    base.cut = entries[folded - 1].cut;
    base.not_seen = entries[folded - 1].not_seen;
    for (const auto& [id, name] : state) base.added.push_back({id, name});
    first = JournalLine(base);
  }
  std::string text = first;
  text.reserve(total + first.size());
  for (std::size_t i = folded; i < lines.size(); ++i) text += lines[i];
  return text;
}

}  // namespace vinv

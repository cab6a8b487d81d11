#include "record/record_json.h"

#include <algorithm>
#include <bitset>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

namespace vinv {
namespace {

using Json = nlohmann::ordered_json;  // written: the order of the fields is part of the format
using ReadJson = nlohmann::json;

constexpr int kHighestVlan = 4094;

// A name under `key`, and its exact bytes under key + "_hex" when JSON
// cannot hold them as they are.
void PutName(Json& object, const std::string& key, const std::string& bytes) {
  bool exact = true;
  object[key] = NameForJson(bytes, &exact);
  if (!exact) object[key + "_hex"] = HexOf(bytes);
}

Json Header(const RunHeader& run) {
  Json j;
  j["schema"] = kRecordSchema;
  j["switch"] = run.switch_address;
  j["program"] = run.program;
  j["started"] = TimestampText(run.started);
  j["duration_ms"] = run.duration_ms;
  return j;
}

std::string Label(std::string_view label, std::string_view what) {
  std::string text(label);
  text += ": ";
  text += what;
  return text;
}

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string JsonMessage(const char* what) {
  std::string_view text(what);
  if (!text.empty() && text.front() == '[') {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// The text as JSON, read strictly: a key given twice in one object, or an
// integer past what a signed 64-bit number holds, makes it damaged (*damage,
// the first such), since readers would take either value. Each element of
// the top object's "vlans" goes to `vlan` instead of the document, so a
// record's VLANs are checked one at a time and kept only if the caller keeps
// them. nullopt and *problem when it is not JSON at all.
std::optional<ReadJson> ParseStrict(std::string_view text, std::string_view label,
                                    const std::function<void(const ReadJson&)>& vlan,
                                    std::string* damage, std::string* problem) {
  std::vector<std::vector<std::string>> keys;  // of each open object
  std::string top_key;
  const auto event = [&](int depth, ReadJson::parse_event_t what, ReadJson& parsed) {
    using Event = ReadJson::parse_event_t;
    switch (what) {
      case Event::object_start:
        keys.emplace_back();
        return true;
      case Event::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (depth == 1) top_key = key;
        auto& seen = keys.back();
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
          if (damage->empty()) *damage = "key '" + key + "' given twice";
        } else {
          seen.push_back(key);
        }
        return true;
      }
      case Event::object_end:
        keys.pop_back();
        if (depth == 2 && top_key == "vlans") {
          vlan(parsed);
          return false;
        }
        return true;
      case Event::value:
        if (parsed.is_number_unsigned() &&
            parsed.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          if (damage->empty()) *damage = "number " + parsed.dump() + " is out of range";
        }
        return true;
      default:
        return true;
    }
  };
  try {
    return ReadJson::parse(text, event);
  } catch (const ReadJson::exception& e) {
    *problem = Label(label, "not JSON (" + JsonMessage(e.what()) + ")");
    return std::nullopt;
  }
}

const ReadJson* Field(const ReadJson& obj, const char* name,
                      bool (ReadJson::*is)() const noexcept) {
  const auto it = obj.find(name);
  if (it == obj.end() || !((*it).*is)()) return nullptr;
  return &*it;
}

std::string WrongField(std::string_view name) {
  return "field '" + std::string(name) + "' is missing or of the wrong type";
}

struct ReadHeader {
  std::string started;
  std::int64_t started_s = 0;
  std::int64_t duration_ms = 0;
};

// What every file of a record holds, checked alike: a JSON object of this
// schema, kept for this switch by this program, at a time on the calendar.
// Newer schemas are named as such, so an operator knows to upgrade.
std::optional<std::string> CheckHeader(const ReadJson& doc, const std::string& damage,
                                       std::string_view address, ReadHeader* header) {
  if (!damage.empty()) return "damaged (" + damage + ")";
  if (!doc.is_object()) return "not a vlan-inventory record (not a JSON object)";
  const ReadJson* schema = Field(doc, "schema", &ReadJson::is_number_integer);
  if (schema == nullptr) return "not a vlan-inventory record (no schema number)";
  const auto number = schema->get<std::int64_t>();
  if (number > kRecordSchema) {
    return "schema " + std::to_string(number) + ", newer than this program reads (" +
           std::to_string(kRecordSchema) + ")";
  }
  if (number != kRecordSchema) return "unknown schema " + std::to_string(number);
  const ReadJson* sw = Field(doc, "switch", &ReadJson::is_string);
  if (sw == nullptr) return WrongField("switch");
  if (sw->get_ref<const std::string&>() != address) {
    return "the record of " + sw->get<std::string>() + ", not of this switch";
  }
  if (Field(doc, "program", &ReadJson::is_string) == nullptr) return WrongField("program");
  const ReadJson* started = Field(doc, "started", &ReadJson::is_string);
  if (started == nullptr) return WrongField("started");
  header->started = started->get<std::string>();
  const auto seconds = ParseTimestamp(header->started);
  if (!seconds) return "'started' is not a UTC time (" + header->started + ")";
  header->started_s = *seconds;
  const ReadJson* duration = Field(doc, "duration_ms", &ReadJson::is_number_integer);
  if (duration == nullptr || duration->get<std::int64_t>() < 0) return WrongField("duration_ms");
  header->duration_ms = duration->get<std::int64_t>();
  return std::nullopt;
}

// One entry of "vlans"; what is wrong with it, if anything.
std::optional<std::string> CheckVlan(const ReadJson& entry, RecordVlan* vlan) {
  const ReadJson* id = entry.is_object() ? Field(entry, "id", &ReadJson::is_number_integer)
                                         : nullptr;
  const ReadJson* name = entry.is_object() ? Field(entry, "name", &ReadJson::is_string) : nullptr;
  if (id == nullptr || name == nullptr) return "a VLAN without a number or a name";
  const auto number = id->get<std::int64_t>();
  if (number < 1 || number > kHighestVlan) {
    return "VLAN number " + std::to_string(number) + " is out of range";
  }
  vlan->id = static_cast<int>(number);
  vlan->name = name->get<std::string>();
  const auto hex = entry.find("name_hex");
  if (hex == entry.end()) {
    vlan->bytes = vlan->name;
    return std::nullopt;
  }
  std::optional<std::string> bytes;
  if (hex->is_string()) bytes = BytesOfHex(hex->get_ref<const std::string&>());
  if (!bytes) return "name_hex of VLAN " + std::to_string(vlan->id) + " is not hex";
  vlan->bytes = std::move(*bytes);
  return std::nullopt;
}

// A list of changes: its length, or nullopt when it is not a list of `is`.
std::optional<std::size_t> ChangeList(const ReadJson& changes, const char* key,
                                      bool (ReadJson::*is)() const noexcept) {
  const ReadJson* list = Field(changes, key, &ReadJson::is_array);
  if (list == nullptr) return std::nullopt;
  for (const ReadJson& item : *list) {
    if (!(item.*is)()) return std::nullopt;
  }
  return list->size();
}

}  // namespace

Changes CompareListings(const std::optional<InventoryRecord>& before,
                        const std::vector<ListedVlan>& now) {
  Changes c;
  if (!before) {
    return c;  // a first record compares with nothing
  }
  c.since = before->started;
  std::map<int, const std::string*> old_names, new_names;
  for (const RecordVlan& v : before->vlans) old_names.emplace(v.id, &v.bytes);
  for (const ListedVlan& v : now) new_names.emplace(v.id, &v.name);
  for (const auto& [id, name] : new_names) {
    const auto old = old_names.find(id);
    if (old == old_names.end()) {
      c.added.push_back(id);
    } else if (*old->second != *name) {
      c.renamed.push_back({id, *old->second, *name});
    }
  }
  for (const auto& [id, name] : old_names) {
    if (!new_names.contains(id)) c.removed.push_back(id);
  }
  return c;
}

std::string InventoryJson(const RunHeader& run, const WholeListing& listing,
                          const Changes& changes) {
  Json j = Header(run);
  j["complete"] = listing.complete;
  Json vlans = Json::array();
  for (const ListedVlan& v : listing.vlans) {
    Json entry;
    entry["id"] = v.id;
    PutName(entry, "name", v.name);
    vlans.push_back(std::move(entry));
  }
  j["vlans"] = std::move(vlans);
  Json c;
  c["since"] = changes.since ? Json(*changes.since) : Json(nullptr);
  c["added"] = changes.added;
  c["removed"] = changes.removed;
  Json renamed = Json::array();
  for (const Renamed& r : changes.renamed) {
    Json entry;
    entry["id"] = r.id;
    PutName(entry, "from", r.from);
    PutName(entry, "to", r.to);
    renamed.push_back(std::move(entry));
  }
  c["renamed"] = std::move(renamed);
  j["changes"] = std::move(c);
  return j.dump(2) + "\n";
}

std::string LastRunJson(const RunHeader& run, const std::optional<RunFailure>& failure,
                        std::int64_t consecutive_failures) {
  Json j = Header(run);
  j["ok"] = !failure.has_value();
  j["consecutive_failures"] = consecutive_failures;
  if (failure) {
    Json f;
    // The message may carry a switch's bytes (a name in an error text).
    bool exact = true;
    f["kind"] = NameForJson(failure->kind, &exact);
    f["message"] = NameForJson(failure->message, &exact);
    j["failure"] = std::move(f);
  } else {
    j["failure"] = nullptr;
  }
  return j.dump(2) + "\n";
}

std::optional<InventoryRecord> ReadInventoryRecord(std::string_view text, std::string_view address,
                                                   std::string_view label, VlanNames names,
                                                   std::string* problem) {
  InventoryRecord record;
  std::bitset<kHighestVlan + 1> seen;
  std::string vlan_problem;
  const auto vlan = [&](const ReadJson& entry) {
    if (!vlan_problem.empty()) return;
    RecordVlan v;
    if (const auto why = CheckVlan(entry, &v)) {
      vlan_problem = *why;
      return;
    }
    const auto at = static_cast<std::size_t>(v.id);
    if (seen[at]) {
      vlan_problem = "VLAN " + std::to_string(v.id) + " is listed twice";
      return;
    }
    seen.set(at);
    ++record.vlan_count;
    if (names == VlanNames::kKeep) record.vlans.push_back(std::move(v));
  };
  std::string damage;
  const std::optional<ReadJson> doc = ParseStrict(text, label, vlan, &damage, problem);
  if (!doc) return std::nullopt;
  const auto fail = [&](std::string_view what) {
    *problem = Label(label, what);
    return std::nullopt;
  };
  ReadHeader header;
  if (const auto why = CheckHeader(*doc, damage, address, &header)) return fail(*why);
  record.started = std::move(header.started);
  record.started_s = header.started_s;
  record.duration_ms = header.duration_ms;
  const ReadJson* complete = Field(*doc, "complete", &ReadJson::is_boolean);
  if (complete == nullptr) return fail(WrongField("complete"));
  record.complete = complete->get<bool>();
  if (Field(*doc, "vlans", &ReadJson::is_array) == nullptr) return fail(WrongField("vlans"));
  if (!vlan_problem.empty()) return fail(vlan_problem);
  const ReadJson* changes = Field(*doc, "changes", &ReadJson::is_object);
  if (changes == nullptr) return fail(WrongField("changes"));
  const auto since = changes->find("since");
  if (since == changes->end() || (!since->is_null() && !since->is_string())) {
    return fail(WrongField("changes.since"));
  }
  if (since->is_string()) {
    record.since = since->get<std::string>();
    if (!ParseTimestamp(*record.since)) {
      return fail("'changes.since' is not a UTC time (" + *record.since + ")");
    }
  }
  const auto added = ChangeList(*changes, "added", &ReadJson::is_number_integer);
  const auto removed = ChangeList(*changes, "removed", &ReadJson::is_number_integer);
  const auto renamed = ChangeList(*changes, "renamed", &ReadJson::is_object);
  if (!added) return fail(WrongField("changes.added"));
  if (!removed) return fail(WrongField("changes.removed"));
  if (!renamed) return fail(WrongField("changes.renamed"));
  record.added = *added;
  record.removed = *removed;
  record.renamed = *renamed;
  return record;
}

std::optional<LastRunRecord> ReadLastRunRecord(std::string_view text, std::string_view address,
                                               std::string* problem) {
  constexpr std::string_view kLabel = kLastRunFile;
  std::string damage;
  const std::optional<ReadJson> doc = ParseStrict(
      text, kLabel, [](const ReadJson& /*unused*/) {}, &damage, problem);
  if (!doc) return std::nullopt;
  const auto fail = [&](std::string_view what) {
    *problem = Label(kLabel, what);
    return std::nullopt;
  };
  ReadHeader header;
  if (const auto why = CheckHeader(*doc, damage, address, &header)) return fail(*why);
  LastRunRecord run;
  run.started = std::move(header.started);
  run.started_s = header.started_s;
  run.duration_ms = header.duration_ms;
  const ReadJson* ok = Field(*doc, "ok", &ReadJson::is_boolean);
  if (ok == nullptr) return fail(WrongField("ok"));
  run.ok = ok->get<bool>();
  if (doc->contains("consecutive_failures")) {
    const ReadJson* count = Field(*doc, "consecutive_failures", &ReadJson::is_number_integer);
    if (count == nullptr || count->get<std::int64_t>() < 0 ||
        (count->get<std::int64_t>() == 0) != run.ok) {
      return fail(run.ok ? "field 'consecutive_failures' is not 0 after a whole run"
                         : "field 'consecutive_failures' is not a count from 1 after a failed run");
    }
    run.consecutive_failures = count->get<std::int64_t>();
  }
  const auto failure = doc->find("failure");
  if (failure == doc->end() || (!failure->is_null() && !failure->is_object()) ||
      failure->is_null() != run.ok) {
    return fail(run.ok ? "field 'failure' is missing or not null after a whole run"
                       : "field 'failure' is missing or not an object after a failed run");
  }
  if (!run.ok) {
    const ReadJson* kind = Field(*failure, "kind", &ReadJson::is_string);
    const ReadJson* message = Field(*failure, "message", &ReadJson::is_string);
    if (kind == nullptr) return fail(WrongField("failure.kind"));
    if (message == nullptr) return fail(WrongField("failure.message"));
    run.kind = kind->get<std::string>();
    run.message = message->get<std::string>();
  }
  return run;
}

std::int64_t NextFailureCount(const std::optional<LastRunRecord>& before) {
  if (!before || before->ok) return 1;
  // A failed run before the count was kept: at least one.
  const std::int64_t known = before->consecutive_failures.value_or(1);
  return known == std::numeric_limits<std::int64_t>::max() ? known : known + 1;
}

}  // namespace vinv

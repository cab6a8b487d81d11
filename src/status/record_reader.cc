/*
 * Turns the text of one switch's JSON records into small structs, or into a problem text that
 * starts with the file's label. ParseLastRun and ParseRecordVlans build the whole document and
 * then pull out type-checked fields; ParseGoodRecordSummary streams the text through
 * SummaryEvents, which notes fields and counts as they pass and gives its verdict in Result. All
 * three go through CheckRecord, so a foreign schema or switch is worded alike whichever record it
 * stands in. ReadRecordFile only fetches bytes, and the parsers take text and touch no file. No
 * state outlives a call.
 */
#include "status/record_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "fleet/switch_name.h"
#include "platform/failure.h"

namespace vinv::status {

using Json = nlohmann::json;

namespace {

// Digits at text[pos, pos + count) as a number; false if any is not a digit.
bool Digits(std::string_view text, std::size_t pos, std::size_t count, int* value) {
  // The bound is tested before the loop, so a text that ends too early is refused like a bad digit
  // and callers need no length test of their own.
  if (pos + count > text.size()) return false;
  int v = 0;
  // "2026" builds up as 2, 20, 202, 2026. The callers here ask for 2 or 4 digits, which cannot
  // overflow an int; a count of ten could. *value is written only when every character was a
  // digit.
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

// The parsers word every problem through this, so each reads as "last-run.json: reason".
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
    // The cut goes two characters past the bracket, over "] " itself; a message without that pair
    // is kept whole.
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// The checks every record shares: a JSON object of this schema, kept for this
// switch. Newer schemas are named as such, so an operator knows to upgrade.
bool CheckRecord(const Json& doc, std::string_view address, std::string_view label,
                 std::string* problem) {
  // The order of the checks decides which reason is told when several apply: shape, schema, then
  // switch. The schema comes before the switch because a record of another schema need not name
  // its switch the same way.
  if (!doc.is_object()) {
    *problem = Label(label, "not a vlan-inventory record (not a JSON object)");
    return false;
  }
  const auto schema = doc.find("schema");
  if (schema == doc.end() || !schema->is_number_integer()) {
    *problem = Label(label, "not a vlan-inventory record (no schema number)");
    return false;
  }
  // Compared in 64 bits: narrowed to int, a schema of 4294967297 would turn into 1 and pass as the
  // one this program reads.
  const auto number = schema->get<std::int64_t>();
  if (number != kRecordSchema) {
    *problem = Label(label, number > kRecordSchema ? "schema " + std::to_string(number) +
                                                         ", newer than this program reads (" +
                                                         std::to_string(kRecordSchema) + ")"
                                                   : "unknown schema " + std::to_string(number));
    return false;
  }
  const auto sw = doc.find("switch");
  if (sw == doc.end() || !sw->is_string()) {
    *problem = Label(label, "field 'switch' is missing or not a text");
    return false;
  }
  // The match is character for character, so `address` has to be spelled just as the record spells
  // it.
  if (sw->get_ref<const std::string&>() != address) {
    *problem = Label(label, "the record of " + sw->get<std::string>() + ", not of this switch");
    return false;
  }
  return true;
}

// This is the one try block of the file. Every get<T>() after it has to follow a type check, or
// nlohmann's exception would leave the parser instead of becoming a problem text.
bool Parse(std::string_view text, std::string_view label, Json* doc, std::string* problem) {
  try {
    *doc = Json::parse(text);
    return true;
  } catch (const Json::exception& e) {
    *problem = Label(label, "not JSON (" + JsonMessage(e.what()) + ")");
    return false;
  }
}

// Field `name` of `obj` when it has the type `is` checks; else a problem.
template <typename Is>
const Json* Field(const Json& obj, const char* name, Is is, std::string_view label,
                  std::string* problem) {
  const auto it = obj.find(name);
  if (it == obj.end() || !is(*it)) {
    *problem = Label(label, std::string("field '") + name + "' is missing or of the wrong type");
    return nullptr;
  }
  // Points into `obj`: it is good only while the document it came from lives and is not changed.
  return &*it;
}

// The time is kept twice, as the record's own text and as seconds to compute with. When the text
// is not a time, *started has been filled already but *seconds has not, so a caller must use
// neither on false.
bool Started(const Json& obj, std::string_view label, std::string* started, std::int64_t* seconds,
             std::string* problem) {
  const Json* field = Field(obj, "started", std::mem_fn(&Json::is_string), label, problem);
  if (field == nullptr) return false;
  *started = field->get<std::string>();
  const auto parsed = ParseUtcTime(*started);
  if (!parsed) {
    *problem = Label(label, "'started' is not a UTC time (" + *started + ")");
    return false;
  }
  *seconds = *parsed;
  return true;
}

// Takes both cases, 'b' and 'B' giving 11; -1 can be no digit's value, so it marks every other
// character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "c3a9" gives the two bytes 12*16+3 = 195 and 10*16+9 = 169. An empty text gives empty bytes and
// true. A bad digit midway leaves the bytes decoded so far in *bytes, so the caller must drop them
// on false.
bool DecodeHex(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// The listing reads inventory.json through nlohmann's event parser, counting
// VLANs instead of building them: a 4,094-VLAN record is read many times
// faster than as a document. It notes the fields it needs and the first one
// of the wrong type; the caller decides what is wrong once the whole text is
// read, so a newer schema is named as such whatever its field order.
class SummaryEvents {
 public:
  // Each value handler parks its payload in a member where one is needed, then Value places it by
  // depth. They return true even for a wrong type, so that the parser goes on to the end and
  // Result can judge the whole record.
  bool null() { return Value(Type::kNull); }
  bool boolean(bool b) {
    flag_ = b;
    return Value(Type::kBool);
  }
  bool number_integer(std::int64_t n) {
    number_ = n;
    return Value(Type::kInteger);
  }
  // nlohmann's parser reports integers without a minus sign here and negative ones through
  // number_integer. The cap keeps a number above the signed range positive, so a huge schema
  // compares as newer rather than as a negative, unknown one.
  bool number_unsigned(std::uint64_t n) {
    number_ = n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                  ? std::numeric_limits<std::int64_t>::max()
                  : static_cast<std::int64_t>(n);
    return Value(Type::kInteger);
  }
  bool number_float(double /*unused*/, const std::string& /*unused*/) {
    return Value(Type::kOther);
  }
  // The pointer is good only during this call, since the string belongs to the parser. TopField
  // and ChangesField therefore copy or move the text at once.
  bool string(std::string& s) {
    text_ = &s;
    return Value(Type::kString);
  }
  bool binary(std::vector<std::uint8_t>& /*unused*/) { return Value(Type::kOther); }
  // Value runs before the push because an object is a value at its parent's place. Pushed first, a
  // VLAN's object would be seen at depth 3 and not counted.
  bool start_object(std::size_t /*unused*/) {
    Value(Type::kObject);
    levels_.push_back({true, {}});
    return true;
  }
  bool key(std::string& k) {
    // Only the top object's and the changes' keys matter; the VLANs' are
    // skipped, which is most of the record.
    if (levels_.size() <= 2) levels_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    // The parent is on top again with its last key untouched, so the next element after a VLAN's
    // object is still found under "vlans".
    levels_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*unused*/) {
    Value(Type::kArray);
    levels_.push_back({false, {}});
    return true;
  }
  bool end_array() {
    levels_.pop_back();
    return true;
  }
  // False ends the parse here. The fields seen so far are then only part of a record, which is why
  // Result looks at parse_error_ before anything else.
  bool parse_error(std::size_t /*unused*/, const std::string& /*unused*/,
                   const nlohmann::detail::exception& e) {
    parse_error_ = JsonMessage(e.what());
    return false;
  }

  // To be called once the parse is over. The first reason that applies is told, in this order:
  // broken JSON, the shared checks, a wrong type, a missing field, an unreadable time.
  std::optional<GoodRecord> Result(std::string_view address, std::string_view label,
                                   std::string* problem) {
    if (!parse_error_.empty()) {
      *problem = Label(label, "not JSON (" + parse_error_ + ")");
      return std::nullopt;
    }
    // The shared checks, on what was seen.
    Json head = Json::object();
    // An empty array stands for any root that is not an object and makes CheckRecord say so.
    // Setting a named field on it would throw, but schema_ and switch_ are unset then: a level
    // that is not an object never gets a key.
    if (!root_object_) head = Json::array();
    // TopField leaves a schema or switch of the wrong type unset rather than calling Wrong, so
    // CheckRecord words it just as it does for a whole document.
    if (schema_) head["schema"] = *schema_;
    if (switch_) head["switch"] = *switch_;
    if (!CheckRecord(head, address, label, problem)) return std::nullopt;
    // Wrong types are told before missing fields: a "started" that is a number leaves started_
    // empty and would otherwise be called missing.
    if (!wrong_.empty()) {
      *problem = Label(label, "field '" + wrong_ + "' is of the wrong type");
      return std::nullopt;
    }
    // The first unseen name in this order is the one told, so a record with no "changes" at all is
    // reported as lacking "changes.since".
    for (const auto& [seen, name] : {std::pair{started_.has_value(), "started"},
                                     {complete_.has_value(), "complete"},
                                     {vlans_seen_, "vlans"},
                                     {since_seen_, "changes.since"},
                                     {lists_seen_[0], "changes.added"},
                                     {lists_seen_[1], "changes.removed"},
                                     {lists_seen_[2], "changes.renamed"}}) {
      if (!seen) {
        *problem = Label(label, std::string("field '") + name + "' is missing");
        return std::nullopt;
      }
    }
    GoodRecord record;
    record.started = started_.value_or("");  // checked above
    const auto seconds = ParseUtcTime(record.started);
    if (!seconds) {
      *problem = Label(label, "'started' is not a UTC time (" + record.started + ")");
      return std::nullopt;
    }
    record.started_s = *seconds;
    record.vlans = vlans_;
    record.complete = complete_.value_or(false);
    record.since = since_;
    record.added = lists_[0];
    record.removed = lists_[1];
    record.renamed = lists_[2];
    return record;
  }

 private:
  enum class Type { kNull, kBool, kInteger, kString, kObject, kArray, kOther };
  // One entry per container still open, the root's first. `key` is the last key read in an object
  // and stays empty in an array.
  struct Level {
    bool object;
    std::string key;
  };

  void Wrong(std::string name) {
    // Keeps the first wrong field. Later ones may only follow from it, as when the members of a
    // misplaced object are seen in turn.
    if (wrong_.empty()) wrong_ = std::move(name);
  }

  // A value (or the start of a container) at the place levels_ says.
  bool Value(Type type) {
    // The depth is the number of containers around the value. In {"vlans":[{"id":1}]} the array
    // comes at depth 1, the VLAN's object at depth 2, where it is counted, and the 1 at depth 3,
    // where no branch takes it.
    const std::size_t depth = levels_.size();
    if (depth == 0) {
      root_object_ = type == Type::kObject;
    } else if (depth == 1) {
      TopField(levels_[0].key, type);
    } else if (depth == 2 && levels_[0].key == "vlans") {
      // Entries are counted, not inspected; the number and name inside each are checked by
      // ParseRecordVlans.
      if (type == Type::kObject) {
        ++vlans_;
      } else {
        Wrong("vlans");
      }
    } else if (depth == 2 && levels_[0].key == "changes" && levels_[1].object) {
      ChangesField(levels_[1].key, type);
    } else if (depth == 3 && levels_[0].key == "changes" && levels_[1].object) {
      const int list = ListIndex(levels_[1].key);
      if (list >= 0) {
        // "renamed" lists objects, while "added" and "removed" list plain VLAN numbers.
        const Type want = list == 2 ? Type::kObject : Type::kInteger;
        if (type == want) {
          ++lists_[list];
        } else {
          Wrong("changes." + levels_[1].key);
        }
      }
    }
    return true;
  }

  // Unknown keys are passed over. When a key comes twice, a later value of the right type replaces
  // the earlier one, but the VLANs of both arrays add up.
  void TopField(const std::string& key, Type type) {
    if (key == "schema") {
      if (type == Type::kInteger) schema_ = number_;
    } else if (key == "switch") {
      if (type == Type::kString) switch_ = *text_;
    } else if (key == "started") {
      if (type == Type::kString) {
        started_ = std::move(*text_);
      } else {
        Wrong(key);
      }
    } else if (key == "complete") {
      if (type == Type::kBool) {
        complete_ = flag_;
      } else {
        Wrong(key);
      }
    } else if (key == "vlans") {
      vlans_seen_ = true;
      if (type != Type::kArray) Wrong(key);
    } else if (key == "changes") {
      if (type != Type::kObject) Wrong(key);
    }
  }

  static int ListIndex(const std::string& key) {
    if (key == "added") return 0;
    if (key == "removed") return 1;
    if (key == "renamed") return 2;
    return -1;
  }

  void ChangesField(const std::string& key, Type type) {
    if (key == "since") {
      since_seen_ = true;
      // A null is allowed and differs from a missing field: since_seen_ is set while since_ stays
      // empty.
      if (type == Type::kString) {
        since_ = std::move(*text_);
      } else if (type != Type::kNull) {
        Wrong("changes.since");
      }
      return;
    }
    const int list = ListIndex(key);
    if (list < 0) return;
    lists_seen_[list] = true;
    if (type != Type::kArray) Wrong("changes." + key);
  }

  std::vector<Level> levels_;
  bool flag_ = false;
  std::int64_t number_ = 0;
  std::string* text_ = nullptr;
  std::string parse_error_;
  std::string wrong_;
  bool root_object_ = false;
  std::optional<std::int64_t> schema_;
  std::optional<std::string> switch_;
  std::optional<std::string> started_;
  std::optional<bool> complete_;
  bool vlans_seen_ = false;
  std::size_t vlans_ = 0;
  bool since_seen_ = false;
  std::optional<std::string> since_;
  bool lists_seen_[3] = {false, false, false};
  std::size_t lists_[3] = {0, 0, 0};
};

}  // namespace

std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction]Z
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  // Digits guards its own bounds and so can come before the length test, which then covers every
  // index used directly. 20 is the length of the form without a fraction, so text[19] exists too.
  if (!Digits(text, 0, 4, &year) || text.size() < 20 || text[4] != '-' ||
      !Digits(text, 5, 2, &month) || text[7] != '-' || !Digits(text, 8, 2, &day) ||
      text[10] != 'T' || !Digits(text, 11, 2, &hour) || text[13] != ':' ||
      !Digits(text, 14, 2, &minute) || text[16] != ':' || !Digits(text, 17, 2, &second)) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  // A fraction needs at least one digit and is then dropped: "14:47:00.9Z" gives the same second
  // as "14:47:00Z".
  if (text[pos] == '.') {
    ++pos;
    const std::size_t digits_from = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == digits_from) return std::nullopt;
  }
  // The length is tested first: with no 'Z' after the fraction, pos equals the size and text[pos]
  // would lie past the end.
  if (pos + 1 != text.size() || text[pos] != 'Z') return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() knows the month lengths, so 2026-02-29 is refused; a leap second written as 60 is
  // refused too.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  // Days are widened to 64 bits before the multiplication. 1970-01-02T00:00:01Z gives 1*86400 + 1
  // = 86401.
  return std::int64_t{days} * 86400 + hour * 3600 + minute * 60 + second;
}

std::string FormatUtcTime(std::int64_t seconds) {
  const std::chrono::sys_seconds at{std::chrono::seconds(seconds)};
  // Floor, not truncation, keeps the time of day positive before 1970: -1 falls on day -1 and
  // prints as 1969-12-31T23:59:59Z.
  const auto days = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss time(at - days);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return text;
}

std::optional<std::uint32_t> SwitchAddressNumber(std::string_view text) {
  const std::optional<SwitchAddress> parts = ParseSwitchAddress(text);
  if (!parts) return std::nullopt;
  std::uint32_t number = 0;
  for (const std::uint8_t part : *parts) number = number << 8 | part;
  return number;
}

std::optional<std::string> ReadRecordFile(const std::string& path, std::string_view label,
                                          bool* absent, std::string* problem) {
  *absent = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing folder on the way gives the same errno as a missing file, so both count as absent
    // and neither sets *problem.
    if (errno == ENOENT) {
      *absent = true;
    } else {
      *problem = ErrnoText(label, errno);
    }
    return std::nullopt;
  }
  std::string text;
  struct stat st = {};
  // The size only saves regrowth. The loop reads to the end whatever fstat said, so a failed fstat
  // or a changed size does no harm.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // Zero means the end of the file, and an interrupted read falls through to another try. For
    // other errors the text is made before the close, which may itself change errno.
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      *problem = ErrnoText(label, errno);
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

std::optional<LastRun> ParseLastRun(std::string_view text, std::string_view address,
                                    std::string* problem) {
  constexpr std::string_view kLabel = "last-run.json";
  Json doc;
  if (!Parse(text, kLabel, &doc, problem) || !CheckRecord(doc, address, kLabel, problem)) {
    return std::nullopt;
  }
  LastRun run;
  if (!Started(doc, kLabel, &run.started, &run.started_s, problem)) return std::nullopt;
  const Json* duration =
      Field(doc, "duration_ms", std::mem_fn(&Json::is_number_integer), kLabel, problem);
  const Json* ok = Field(doc, "ok", std::mem_fn(&Json::is_boolean), kLabel, problem);
  // Both fields are looked up before this test, so when both are bad *problem names "ok", the
  // later one.
  if (duration == nullptr || ok == nullptr) return std::nullopt;
  run.duration_ms = duration->get<std::int64_t>();
  run.ok = ok->get<bool>();
  const auto failure = doc.find("failure");
  // "failure" has to mirror "ok": null after a whole run, an object after a failed one. A record
  // with "ok" true and a failure object contradicts itself and is refused.
  if (failure == doc.end() || (!failure->is_null() && !failure->is_object()) ||
      failure->is_null() != run.ok) {
    *problem = Label(kLabel, run.ok ? "field 'failure' is missing or not null after a whole run"
                                    : "field 'failure' is missing or not an object after a "
                                      "failed run");
    return std::nullopt;
  }
  if (!run.ok) {
    const Json* kind = Field(*failure, "kind", std::mem_fn(&Json::is_string), kLabel, problem);
    const Json* message =
        Field(*failure, "message", std::mem_fn(&Json::is_string), kLabel, problem);
    if (kind == nullptr || message == nullptr) return std::nullopt;
    run.kind = kind->get<std::string>();
    run.message = message->get<std::string>();
  }
  return run;
}

std::optional<GoodRecord> ParseGoodRecordSummary(std::string_view text, std::string_view address,
                                                 std::string* problem) {
  SummaryEvents events;
  // The returned bool is not needed, since a failed parse leaves its message in the events and
  // Result reports it.
  Json::sax_parse(text, &events);
  return events.Result(address, "inventory.json", problem);
}

std::optional<std::vector<RecordVlan>> ParseRecordVlans(std::string_view text,
                                                        std::string_view address,
                                                        std::string_view label,
                                                        std::string* problem) {
  Json doc;
  if (!Parse(text, label, &doc, problem) || !CheckRecord(doc, address, label, problem)) {
    return std::nullopt;
  }
  const Json* vlans = Field(doc, "vlans", std::mem_fn(&Json::is_array), label, problem);
  if (vlans == nullptr) return std::nullopt;
  // One bad entry refuses the whole record; a shortened list is never returned. Repeated numbers
  // are kept as they stand.
  std::vector<RecordVlan> list;
  list.reserve(vlans->size());
  for (const Json& entry : *vlans) {
    // An entry that is no object gets empty iterators, and the test below stops at is_object()
    // before it would use them.
    const auto id = entry.is_object() ? entry.find("id") : Json::const_iterator();
    const auto name = entry.is_object() ? entry.find("name") : Json::const_iterator();
    if (!entry.is_object() || id == entry.end() || !id->is_number_integer() ||
        name == entry.end() || !name->is_string()) {
      *problem = Label(label, "a VLAN without a number or a name");
      return std::nullopt;
    }
    RecordVlan vlan;
    const auto number = id->get<std::int64_t>();
    // Checked in 64 bits before the cast, as 4294967297 would narrow to VLAN 1.
    if (number < 1 || number > 4094) {
      *problem = Label(label, "VLAN number " + std::to_string(number) + " is out of range");
      return std::nullopt;
    }
    vlan.id = static_cast<int>(number);
    vlan.name = name->get<std::string>();
    // The shown name stands in for the exact bytes until a name_hex, if the record has one,
    // replaces it.
    vlan.bytes = vlan.name;
    const auto hex = entry.find("name_hex");
    if (hex != entry.end() &&
        (!hex->is_string() || !DecodeHex(hex->get_ref<const std::string&>(), &vlan.bytes))) {
      *problem = Label(label, "name_hex of VLAN " + std::to_string(vlan.id) + " is not hex");
      return std::nullopt;
    }
    list.push_back(std::move(vlan));
  }
  return list;
}

}  // namespace vinv::status

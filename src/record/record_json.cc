/*
 * Writes a run's inventory and last-run records as JSON text and reads them back strictly.
 * Inventory text is appended by hand in a fixed layout: the head, then the VLAN list, then the
 * changes; the last-run text is printed from an ordered nlohmann document. Both readers stream the
 * text through RecordEvents, which checks VLANs as they pass and builds the rest as a document,
 * and then CheckHeader tests the shared fields before the reader takes its own. The writer's byte
 * layout matters to reading too: a VLAN list that equals the caller's own, byte for byte, is cut
 * out before parsing. Readers return nullopt on failure and leave a labelled reason in *problem.
 */
#include "record/record_json.h"

#include <algorithm>
#include <bitset>
#include <charconv>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "record/json_match.h"

namespace vinv {

// Appends to *out, quotes included, copying runs of ordinary bytes in one go. Bytes from 0x80 up
// pass through unchanged, so a caller with text that may not be UTF-8 must put it through
// NameForJson first.
void AppendJsonString(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out += '"';
  std::size_t plain = 0;  // the start of the bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a plain char may be signed: a byte from 0x80 up would then compare below
    // 0x20 and index kHex with a negative number.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // The run since the last escape goes out before the escape itself; between two escapes side by
    // side it is empty.
    out->append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\b':
        *out += "\\b";
        break;
      case '\f':
        *out += "\\f";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      default:
        *out += "\\u00";
        *out += kHex[c >> 4];
        *out += kHex[c & 0xf];
    }
  }
  // When the last byte was escaped, `plain` equals the size, for which substr gives an empty view
  // rather than throwing.
  out->append(text.substr(plain));
  *out += '"';
}

namespace {

using Json = nlohmann::ordered_json;  // written: the order of the fields is part of the format
using ReadJson = nlohmann::json;

// Also sizes the tables indexed by VLAN number, which have one slot more so that 4094 is itself an
// index and 0 stays unused.
constexpr int kHighestVlan = 4094;

// "key": NAME, and "key_hex": HEX on the next line at `indent` when the
// bytes are not UTF-8, as every record keeps names.
void AppendName(std::string* out, std::string_view indent, const char* key,
                const std::string& bytes) {
  *out += '"';
  *out += key;
  *out += "\": ";
  // Most names are ASCII, their bytes as they stand.
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // ASCII is valid UTF-8 already, so neither the NameForJson pass nor a hex member is needed.
    AppendJsonString(out, bytes);
    return;
  }
  // Must start as true: NameForJson is relied on here only to turn it false.
  bool exact = true;
  AppendJsonString(out, NameForJson(bytes, &exact));
  if (exact) return;
  *out += ",\n";
  *out += indent;
  *out += '"';
  *out += key;
  *out += "_hex\": ";
  // The hex is of the original bytes, not of the repaired text. The bytes 41 FF give a name of A
  // and U+FFFD, with 41ff beside it, so the reader can get the name back exactly.
  AppendJsonString(out, HexOf(bytes));
}

// The opening fields of last-run.json. InventoryJsonHead writes the same ones by hand, and
// CheckHeader asks for them in both files, so a change here must be made in all three.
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

// Finds a member and tests its type through the given nlohmann predicate. A missing member and one
// of the wrong type both give nullptr, so callers that must tell them apart ask contains() first.
// The pointer is into `obj` and lasts no longer than it does.
const ReadJson* Field(const ReadJson& obj, const char* name,
                      bool (ReadJson::*is)() const noexcept) {
  const auto it = obj.find(name);
  if (it == obj.end() || !((*it).*is)()) return nullptr;
  return &*it;
}

std::string WrongField(std::string_view name) {
  return "field '" + std::string(name) + "' is missing or of the wrong type";
}

// The start is kept both as text and as seconds: CompareListings hands the text on as `since`, and
// RecordIsNewer compares the seconds.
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
  // Damage comes before any field is looked at, since of a key given twice the document holds just
  // one value.
  if (!damage.empty()) return "damaged (" + damage + ")";
  if (!doc.is_object()) return "not a vlan-inventory record (not a JSON object)";
  // nlohmann counts unsigned numbers as integers as well, so this one predicate takes 1 and -1
  // alike; the comparisons below sort out the value.
  const ReadJson* schema = Field(doc, "schema", &ReadJson::is_number_integer);
  if (schema == nullptr) return "not a vlan-inventory record (no schema number)";
  const auto number = schema->get<std::int64_t>();
  // With schema 1 read here, 2 is told as newer, while 0 or -1 falls through to the unknown schema
  // below.
  if (number > kRecordSchema) {
    return "schema " + std::to_string(number) + ", newer than this program reads (" +
           std::to_string(kRecordSchema) + ")";
  }
  if (number != kRecordSchema) return "unknown schema " + std::to_string(number);
  const ReadJson* sw = Field(doc, "switch", &ReadJson::is_string);
  if (sw == nullptr) return WrongField("switch");
  // A record copied into another switch's folder is caught here, as its content names the switch
  // it was kept for.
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

// A list of changes: its length, or nullopt when it is not a list of `is`.
std::optional<std::size_t> ChangeList(const ReadJson& changes, const char* key,
                                      bool (ReadJson::*is)() const noexcept) {
  // Only the length is wanted by the readers, so the items are tested for their type and not kept.
  const ReadJson* list = Field(changes, key, &ReadJson::is_array);
  if (list == nullptr) return std::nullopt;
  for (const ReadJson& item : *list) {
    if (!(item.*is)()) return std::nullopt;
  }
  return list->size();
}

// A record's JSON read as a stream of events, strictly: a key given twice in
// one object, or an integer past what a signed 64-bit number holds, makes it
// damaged, since readers would take either value. The document is built but
// for the VLANs of the top object's "vlans": each is checked as it goes by
// and kept only when the caller keeps names, so a fleet's table reads
// thousands of 4,094-VLAN records without building them.
class RecordEvents {
 public:
  // `doc` and `keep` are held by reference and pointer and must outlive the parse. A null `keep`
  // still checks and counts the VLANs but stores none.
  RecordEvents(ReadJson* doc, std::vector<RecordVlan>* keep) : dom_(*doc), keep_(keep) {}

  const std::string& damage() const { return damage_; }
  // Kept apart from damage() so that a reader can tell of a wrong header or a missing field first,
  // and so that a record without a VLAN list can ignore it.
  const std::string& vlan_problem() const { return vlan_problem_; }
  std::size_t vlan_count() const { return count_; }
  std::size_t not_seen() const { return not_seen_; }

  // The handlers return true to let the parse go on, even after a problem is noted. The call into
  // the document is wrapped in a lambda so that Scalar can leave it out for a value inside the
  // VLAN list.
  bool null() {
    return Scalar(Member::kOther, [&] { return dom_.null(); });
  }
  bool boolean(bool b) {
    return Scalar(Member::kOther, [&] { return dom_.boolean(b); });
  }
  bool number_integer(std::int64_t n) {
    // Set before Scalar runs, because VlanMember takes the value from here.
    number_ = n;
    return Scalar(Member::kInteger, [&] { return dom_.number_integer(n); });
  }
  bool number_unsigned(std::uint64_t n) {
    // The parser reports non-negative integers as unsigned, so the upper bound is tested here:
    // 9223372036854775807 passes and 9223372036854775808 is damage. The first damage found is the
    // one kept.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
        damage_.empty()) {
      damage_ = "number " + std::to_string(n) + " is out of range";
    }
    // A number past the bound changes its value in this cast, but damage_ is set by then and
    // CheckHeader refuses the record.
    number_ = static_cast<std::int64_t>(n);
    return Scalar(Member::kInteger, [&] { return dom_.number_unsigned(n); });
  }
  bool number_float(double d, const std::string& s) {
    return Scalar(Member::kOther, [&] { return dom_.number_float(d, s); });
  }
  bool string(std::string& s) {
    // Points at the parser's own string, good only during this call; VlanMember moves the text out
    // of it.
    text_ = &s;
    return Scalar(Member::kString, [&] { return dom_.string(s); });
  }
  bool binary(ReadJson::binary_t& b) {
    return Scalar(Member::kOther, [&] { return dom_.binary(b); });
  }
  bool start_object(std::size_t n) {
    // Each level's list is kept for the next object there: no allocation
    // for each of 4,094 VLANs.
    if (open_objects_ == keys_.size()) keys_.emplace_back();
    // Clearing keeps the list's capacity. Without it the second VLAN's "id" would be taken for a
    // key given twice.
    keys_[open_objects_++].clear();
    // Asked before depth_ goes up, as InVlans tests the depth of what encloses the value. The top
    // object is depth 1 and its list 2, so a VLAN's members are at depth 3.
    const bool element = InVlans();
    ++depth_;
    if (element) {
      element_depth_ = depth_;
      // A fresh start, so that a member left out of this VLAN is not filled by the one before.
      vlan_ = {};
      return true;
    }
    // An object nested in a VLAN is passed over, and end_object leaves out its end likewise to
    // keep the document's builder in step. A "name" that is an object thus stays unset, and
    // EndVlan reports it.
    return element_depth_ != 0 || dom_.start_object(n);
  }
  bool key(std::string& k) {
    // The innermost open object's list. It is searched one by one, which is cheap for the few keys
    // an object of a record has.
    auto& seen = keys_[open_objects_ - 1];
    if (std::find(seen.begin(), seen.end(), k) != seen.end()) {
      if (damage_.empty()) damage_ = "key '" + k + "' given twice";
    } else {
      seen.push_back(k);
    }
    if (element_depth_ != 0) {
      // Keys of objects nested deeper are not noted, so they cannot pass for the VLAN's own "id"
      // or "name".
      if (depth_ == element_depth_) vlan_key_ = k;
      return true;
    }
    // Remembered for start_array, which must know whether the list it opens is the top object's
    // "vlans".
    if (depth_ == 1) top_key_ = k;
    return dom_.key(k);
  }
  bool end_object() {
    --open_objects_;
    if (element_depth_ != 0) {
      // Compares the depth before it goes down: a VLAN's end is 3 == 3, while an object nested in
      // it ends at 4 and is merely counted off.
      if (depth_-- == element_depth_) EndVlan();
      return true;
    }
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    const bool element = InVlans();
    ++depth_;
    if (element) {
      element_depth_ = depth_;
      vlan_ = {};
      // A list standing where a VLAN should be is followed to its end like a VLAN, and the flag
      // makes EndVlan report it.
      vlan_.bad = true;
      return true;
    }
    if (element_depth_ != 0) return true;
    // depth_ counts this array already, so 2 means a direct member of the top object; a "vlans"
    // nested further down is ordinary data.
    if (depth_ == 2 && top_key_ == "vlans") vlans_open_ = true;
    // The list itself does reach the document, as an empty array, which lets ReadInventoryRecord
    // test that "vlans" is there and is an array.
    return dom_.start_array(n);
  }
  bool end_array() {
    if (element_depth_ != 0) {
      if (depth_-- == element_depth_) EndVlan();
      return true;
    }
    // Another list of the top object ends here too, which changes nothing, as the flag is already
    // false then.
    if (depth_-- == 2) vlans_open_ = false;
    return dom_.end_array();
  }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(at, token, e);  // raises
  }

 private:
  enum class Member { kInteger, kString, kOther };
  // What has been read of the VLAN now open. hex_given and seen_given tell a member of the wrong
  // type from one left out: "name_hex": 5 sets the flag without a value and is an error, while no
  // name_hex means the name holds the bytes.
  struct Vlan {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    bool hex_given = false;
    std::optional<std::string> hex;
    bool seen_given = false;
    std::optional<std::string> last_seen;
    bool bad = false;  // not an object, or a member of the wrong type
  };

  // Directly inside the top object's "vlans", where each value is a VLAN.
  bool InVlans() const { return vlans_open_ && depth_ == 2 && element_depth_ == 0; }

  // Sends a single value one of three ways: directly in the list it is no VLAN and is a problem;
  // outside the VLANs it goes to the document; inside one it is noted if it is the VLAN's own
  // member.
  template <typename ToDom>
  bool Scalar(Member member, ToDom to_dom) {
    if (InVlans()) {
      Problem("a VLAN without a number or a name");
      return true;
    }
    if (element_depth_ == 0) return to_dom();
    if (depth_ == element_depth_) VlanMember(member);
    return true;  // deeper inside a VLAN: not the record's
  }

  // Members with other names are passed over, so an extra one does not make the record unreadable.
  void VlanMember(Member member) {
    if (vlan_key_ == "id") {
      if (member == Member::kInteger) vlan_.id = number_;
      vlan_.bad = vlan_.bad || member != Member::kInteger;
    } else if (vlan_key_ == "name") {
      if (member == Member::kString) vlan_.name = std::move(*text_);
      vlan_.bad = vlan_.bad || member != Member::kString;
    } else if (vlan_key_ == "name_hex") {
      vlan_.hex_given = true;
      if (member == Member::kString) vlan_.hex = std::move(*text_);
    } else if (vlan_key_ == "last_seen") {
      vlan_.seen_given = true;
      if (member == Member::kString) vlan_.last_seen = std::move(*text_);
    }
  }

  // The first problem is the one told; later ones do not replace it.
  void Problem(std::string what) {
    if (vlan_problem_.empty()) vlan_problem_ = std::move(what);
  }

  void EndVlan() {
    // Cleared before the checks, as the early returns below must also leave the parser outside the
    // VLAN.
    element_depth_ = 0;
    // After a problem the counts stand still. ReadInventoryRecord fails on the problem before it
    // takes them.
    if (!vlan_problem_.empty()) return;
    if (vlan_.bad || !vlan_.id || !vlan_.name) return Problem("a VLAN without a number or a name");
    // Must come before the cast to int and before the number is used as an index into seen_.
    if (*vlan_.id < 1 || *vlan_.id > kHighestVlan) {
      return Problem("VLAN number " + std::to_string(*vlan_.id) + " is out of range");
    }
    RecordVlan v;
    v.id = static_cast<int>(*vlan_.id);
    if (vlan_.hex_given) {
      std::optional<std::string> bytes;
      if (vlan_.hex) bytes = BytesOfHex(*vlan_.hex);
      if (!bytes) return Problem("name_hex of VLAN " + std::to_string(v.id) + " is not hex");
      v.bytes = std::move(*bytes);
    }
    // The member's mere presence marks a VLAN as not seen; AppendVlanJson writes it only for a
    // time other than 0.
    if (vlan_.seen_given) {
      std::optional<std::int64_t> when;
      if (vlan_.last_seen) when = ParseTimestamp(*vlan_.last_seen);
      if (!when) return Problem("last_seen of VLAN " + std::to_string(v.id) + " is not a UTC time");
      v.last_seen = *when;
      ++not_seen_;
    }
    const auto at = static_cast<std::size_t>(v.id);
    if (seen_[at]) return Problem("VLAN " + std::to_string(v.id) + " is listed twice");
    seen_.set(at);
    ++count_;
    if (keep_ == nullptr) return;
    v.name = std::move(*vlan_.name);
    // Copied from v.name, since vlan_.name has just been moved from. Bytes decoded from name_hex
    // were put in place above and must stay.
    if (!vlan_.hex_given) v.bytes = v.name;
    keep_->push_back(std::move(v));
  }

  nlohmann::detail::json_sax_dom_parser<ReadJson> dom_;
  std::vector<RecordVlan>* keep_;
  // Does not shrink when an object closes; open_objects_ says how many of the lists are in use.
  std::vector<std::vector<std::string>> keys_;  // of each open object
  std::size_t open_objects_ = 0;
  std::size_t depth_ = 0;  // open objects and arrays
  std::string top_key_;
  bool vlans_open_ = false;
  // 0 stands for being outside a VLAN, which no real VLAN can have, as its members are at depth 3.
  std::size_t element_depth_ = 0;  // inside a VLAN: the depth of its members
  std::string vlan_key_;
  Vlan vlan_;
  std::int64_t number_ = 0;
  std::string* text_ = nullptr;
  std::string damage_;
  std::string vlan_problem_;
  std::bitset<kHighestVlan + 1> seen_;
  std::size_t count_ = 0;
  std::size_t not_seen_ = 0;
};

// "cut": {"line": 15, "vlan": 50, "by": "#"}, as the save writes it.
std::optional<ListingCut> ReadCut(const ReadJson& cut) {
  // Tested first because ReadInventoryRecord passes whatever stands under "cut", an object or not.
  if (!cut.is_object()) return std::nullopt;
  const ReadJson* line = Field(cut, "line", &ReadJson::is_number_integer);
  const ReadJson* vlan = Field(cut, "vlan", &ReadJson::is_number_integer);
  const ReadJson* by = Field(cut, "by", &ReadJson::is_string);
  if (line == nullptr || vlan == nullptr || by == nullptr) return std::nullopt;
  const auto number = line->get<std::int64_t>();
  const auto id = vlan->get<std::int64_t>();
  const auto& text = by->get_ref<const std::string&>();
  // A row is line 10 at the earliest; the bound only keeps the number sane.
  if (number < 10 || number > (std::int64_t{1} << 32) || id < 1 || id > kHighestVlan ||
      (text != "#" && text != ">")) {
    return std::nullopt;
  }
  // The bounds above make both casts exact, and text[0] is the whole text, as it is one of two
  // single characters.
  return ListingCut{static_cast<std::size_t>(number), static_cast<int>(id), text[0]};
}

// The text through `events`; false and *problem when it is not JSON at all.
bool ParseRecord(std::string_view text, std::string_view label, RecordEvents* events,
                 std::string* problem) {
  try {
    // The result is not needed: a syntax error reaches parse_error, which raises, and text left
    // over after the document is a syntax error too.
    ReadJson::sax_parse(text, events);
    return true;
  } catch (const ReadJson::exception& e) {
    *problem = Label(label, "not JSON (" + JsonMessage(e.what()) + ")");
    return false;
  }
}

}  // namespace

// Works out what changed from the last record to this listing. `before` must have been read with
// its VLANs kept, or each VLAN of the listing would look added.
Changes CompareListings(const std::optional<InventoryRecord>& before,
                        const std::vector<ListedVlan>& now) {
  Changes c;
  if (!before) {
    return c;  // a first record compares with nothing
  }
  c.since = before->started;
  // By number, as every number is 1..4094: no map to build for a listing
  // that is compared at every run. A number listed twice keeps its first name.
  std::vector<const std::string*> old_names(kHighestVlan + 1, nullptr);
  std::vector<const std::string*> new_names(kHighestVlan + 1, nullptr);
  // The tables hold pointers into `before` and `now` and copy no names; only a rename is copied
  // out.
  const auto note = [](std::vector<const std::string*>& names, int id, const std::string* name) {
    if (id >= 1 && id <= kHighestVlan && names[id] == nullptr) names[id] = name;
  };
  // The raw bytes are compared, not the JSON name: two names that differ in a bad byte can both
  // read as U+FFFD there.
  for (const RecordVlan& v : before->vlans) note(old_names, v.id, &v.bytes);
  for (const ListedVlan& v : now) note(new_names, v.id, &v.name);
  // Going up by number leaves the three lists sorted. From 10 "a", 20 "b" to 10 "x", 30 "c": 30 is
  // added, 20 removed, and 10 renamed from a to x.
  for (int id = 1; id <= kHighestVlan; ++id) {
    const std::string* was = old_names[id];
    const std::string* is = new_names[id];
    if (was == nullptr && is != nullptr) c.added.push_back(id);
    if (was != nullptr && is == nullptr) c.removed.push_back(id);
    if (was != nullptr && is != nullptr && *was != *is) c.renamed.push_back({id, *was, *is});
  }
  return c;
}

namespace {

// One VLAN of the "vlans" member, as every record writes it.
void AppendVlanJson(std::string* out, const ListedVlan& vlan, bool first) {
  *out += first ? "\n    {\n      \"id\": " : ",\n    {\n      \"id\": ";
  // The longest 32-bit int, -2147483648, takes 11 characters, so to_chars does not run out of
  // room.
  char digits[16];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), vlan.id).ptr;
  out->append(digits, end);
  *out += ",\n      ";
  AppendName(out, "      ", "name", vlan.name);
  // 0 means the VLAN is in the listing itself, and the member is left out.
  if (vlan.last_seen != 0) {
    *out += ",\n      \"last_seen\": ";
    AppendJsonString(out, TimestampText(vlan.last_seen));
  }
  *out += "\n    }";
}

// The empty list stays on one line, as dump(2) prints it. ReadInventoryRecordBeside also puts this
// in place of a list it has matched.
constexpr std::string_view kNoVlans = R"("vlans": [])";
constexpr std::string_view kVlansOpen = R"("vlans": [)";
constexpr std::string_view kVlansClose = "\n  ]";

// Where the "vlans" member AppendVlansJson writes of `vlans` ends in `text`,
// when it is there from `at`; npos when it is not. A VLAN with a plain name
// is compared piece by piece where it stands; any other is written into one
// small buffer and compared, so the member is never made whole.
std::size_t VlansJsonEnd(std::string_view text, std::size_t at,
                         const std::vector<ListedVlan>& vlans) {
  JsonCursor cursor(text, at);
  if (vlans.empty()) return cursor.Is(kNoVlans) ? cursor.at() : std::string_view::npos;
  if (!cursor.Is(kVlansOpen)) return std::string_view::npos;
  std::string item;
  for (std::size_t i = 0; i < vlans.size(); ++i) {
    const ListedVlan& v = vlans[i];
    // The pieces below must spell what AppendVlanJson writes. Should the two drift apart, the
    // comparison fails and the file is parsed in full: slower, with the same result.
    if (v.last_seen == 0 && v.id >= 1 && v.id <= kHighestVlan && IsPlainJsonText(v.name)) {
      // What AppendVlanJson writes of it, piece by piece.
      if ((i != 0 && !cursor.IsLiteral(",")) || !cursor.IsLiteral("\n    {\n      \"id\": ") ||
          !cursor.IsNumber(v.id) || !cursor.IsLiteral(",\n      \"name\": \"") ||
          !cursor.Is(v.name) || !cursor.IsLiteral("\"\n    }")) {
        return std::string_view::npos;
      }
      continue;
    }
    item.clear();
    AppendVlanJson(&item, v, i == 0);
    if (!cursor.Is(item)) return std::string_view::npos;
  }
  return cursor.Is(kVlansClose) ? cursor.at() : std::string_view::npos;
}

}  // namespace

void AppendVlansJson(std::string* out, const std::vector<ListedVlan>& vlans) {
  if (vlans.empty()) {
    *out += kNoVlans;
    return;
  }
  std::size_t room = kVlansOpen.size() + kVlansClose.size();
  // 48 is the fixed text of a VLAN, 44 characters with its comma and quotes, plus a number of up
  // to 4 digits. Escapes, a name_hex or a last_seen go past it, and the string then grows by
  // itself.
  for (const ListedVlan& v : vlans) room += 48 + v.name.size();
  out->reserve(out->size() + room);
  *out += kVlansOpen;
  for (std::size_t i = 0; i < vlans.size(); ++i) AppendVlanJson(out, vlans[i], i == 0);
  *out += kVlansClose;
}

std::string VlansJson(const std::vector<ListedVlan>& vlans) {
  std::string out;
  AppendVlansJson(&out, vlans);
  return out;
}

// The cut is handed on in either case; InventoryJsonHead leaves it out of a complete listing.
std::string InventoryJson(const RunHeader& run, const WholeListing& listing,
                          const Changes& changes) {
  return InventoryJsonWith(run, listing.complete, VlansJson(listing.vlans), changes, listing.cut);
}

// Ends after the two blanks where the "vlans" member goes, so the caller must append that member
// next and then AppendInventoryJsonTail. `room` is the capacity to reserve for the whole text.
std::string InventoryJsonHead(const RunHeader& run, bool complete, const ListingCut& cut,
                              std::size_t room) {
  // Written out as nlohmann's dump(2) lays a document out, the layout every
  // record has had: building a document of 4,094 objects to print it was
  // most of a save's time.
  std::string out = "{\n  \"schema\": " + std::to_string(kRecordSchema) + ",\n  \"switch\": ";
  out.reserve(room);
  AppendJsonString(&out, run.switch_address);
  out += ",\n  \"program\": ";
  AppendJsonString(&out, run.program);
  out += ",\n  \"started\": ";
  AppendJsonString(&out, TimestampText(run.started));
  // A run without an id gets no "id" member at all, which the reader accepts; RecordIsNewer then
  // falls back on the start time.
  if (run.record_id) {
    out += ",\n  \"id\": ";
    AppendJsonString(&out, *run.record_id);
  }
  out += ",\n  \"duration_ms\": " + std::to_string(run.duration_ms);
  out += complete ? ",\n  \"complete\": true,\n  " : ",\n  \"complete\": false,\n  ";
  if (!complete) {
    // `by` goes between its quotes unescaped, which suits the two marks ReadCut accepts, # and >.
    out += "\"cut\": {\n    \"line\": " + std::to_string(cut.line) +
           ",\n    \"vlan\": " + std::to_string(cut.vlan) + ",\n    \"by\": \"" +
           std::string(1, cut.by) + "\"\n  },\n  ";
  }
  return out;
}

// Starts with the comma that follows the "vlans" member and closes the top object, so it must come
// last, once.
void AppendInventoryJsonTail(std::string* record, const Changes& changes) {
  std::string& out = *record;
  out += ",\n  \"changes\": {\n    \"since\": ";
  if (changes.since) {
    AppendJsonString(&out, *changes.since);
  } else {
    // Null is what a first record says, having nothing to compare with; the reader takes null but
    // not a missing member.
    out += "null";
  }
  for (const auto& [key, ids] :
       {std::pair{"added", &changes.added}, {"removed", &changes.removed}}) {
    out += ",\n    \"";
    out += key;
    out += "\": ";
    if (ids->empty()) {
      out += "[]";
      continue;
    }
    for (std::size_t i = 0; i < ids->size(); ++i) {
      // The first number opens the bracket and later ones bring the comma, so 10 and 20 come out
      // on lines of their own; an empty list has already been written as [].
      out += i == 0 ? "[\n      " : ",\n      ";
      out += std::to_string((*ids)[i]);
    }
    out += "\n    ]";
  }
  out += ",\n    \"renamed\": ";
  if (changes.renamed.empty()) out += "[]";
  for (std::size_t i = 0; i < changes.renamed.size(); ++i) {
    const Renamed& r = changes.renamed[i];
    out += i == 0 ? "[\n      {\n        \"id\": " : ",\n      {\n        \"id\": ";
    out += std::to_string(r.id);
    out += ",\n        ";
    // Old and new name may each need their bytes kept, as from_hex and to_hex, with the same
    // indent as the members around them.
    AppendName(&out, "        ", "from", r.from);
    out += ",\n        ";
    AppendName(&out, "        ", "to", r.to);
    out += "\n      }";
  }
  // The bracket is opened inside the loop, so it is closed only if the loop ran.
  if (!changes.renamed.empty()) out += "\n    ]";
  out += "\n  }\n}\n";
}

std::string InventoryJsonWith(const RunHeader& run, bool complete, std::string_view vlans_json,
                              const Changes& changes, const ListingCut& cut) {
  std::string out =
      InventoryJsonHead(run, complete, cut, vlans_json.size() + 512 + 64 * changes.renamed.size());
  out += vlans_json;
  AppendInventoryJsonTail(&out, changes);
  return out;
}

// The caller must pass 0 failures for a run without `failure` and at least 1 with one, because
// ReadLastRunRecord refuses a file where the two disagree.
std::string LastRunJson(const RunHeader& run, const std::optional<RunFailure>& failure,
                        std::int64_t consecutive_failures, const ChangeTotals& totals) {
  Json j = Header(run);
  j["ok"] = !failure.has_value();
  j["consecutive_failures"] = consecutive_failures;
  j["vlan_changes_total"] = {
      {"added", totals.added}, {"removed", totals.removed}, {"renamed", totals.renamed}};
  if (failure) {
    Json f;
    // The message may carry a switch's bytes (a name in an error text).
    bool exact = true;
    // dump() throws on text that is not UTF-8, so the bytes are repaired first. `exact` is not
    // looked at: no hex is kept beside these texts.
    f["kind"] = NameForJson(failure->kind, &exact);
    f["message"] = NameForJson(failure->message, &exact);
    j["failure"] = std::move(f);
  } else {
    j["failure"] = nullptr;
  }
  // Null when the run has no record id.
  j["record"] = run.record_id ? Json(*run.record_id) : Json(nullptr);
  return j.dump(2) + "\n";
}

namespace {

// Whether `prefix` ends inside the top object, between its members: one
// bracket open outside the strings, and its last token a '{' or a ','.
bool BetweenTopMembers(std::string_view prefix) {
  // A light scan, not a check of the JSON: braces and brackets count alike, and the parse of the
  // remaining text finds what is malformed. {"schema": 1, passes with depth 1 and a comma last;
  // {"a": {"b": 1, fails with depth 2.
  int depth = 0;
  bool in_string = false;
  char last = 0;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = prefix[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
        last = c;
      }
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '"') in_string = true;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    last = c;
  }
  return !in_string && depth == 1 && (last == '{' || last == ',');
}

}  // namespace

// Saves parsing a list the caller already holds: if the text has exactly the member the writer
// would make of `vlans`, the record is read with an empty list in its place. *vlans_json is then a
// view into `text`, and stays empty if the list was not matched. A matched list does not pass
// through EndVlan, so its numbers are as good as those in `vlans`.
std::optional<InventoryRecord> ReadInventoryRecordBeside(
    std::string_view text, const std::vector<ListedVlan>& vlans, std::string_view address,
    std::string_view label, std::string* problem, std::string_view* vlans_json) {
  *vlans_json = {};
  // The member where the writer puts it: a line of its own, two blanks in.
  const std::size_t at = text.find("\n  \"vlans\": ");
  const std::size_t end = at == std::string_view::npos || !BetweenTopMembers(text.substr(0, at))
                              ? std::string_view::npos
                              : VlansJsonEnd(text, at + 3, vlans);
  // A difference is no error here: the list may have changed or be laid out otherwise, and the
  // full reading decides.
  if (end == std::string_view::npos) {
    return ReadInventoryRecord(text, address, label, VlanNames::kKeep, problem);
  }
  std::string rest(text.substr(0, at + 3));
  // The key stays in the text, so a second "vlans" further on is still found as a key given twice.
  rest += kNoVlans;
  rest += text.substr(end);
  std::optional<InventoryRecord> record =
      ReadInventoryRecord(rest, address, label, VlanNames::kKeep, problem);
  // What is wrong is told of the file as it is (a parse error's line).
  if (!record) return ReadInventoryRecord(text, address, label, VlanNames::kKeep, problem);
  // The parse saw an empty list, so the counts come from the caller's VLANs. record->vlans itself
  // stays empty on this path, though names were asked for.
  record->vlan_count = vlans.size();
  record->not_seen = static_cast<std::size_t>(std::count_if(
      vlans.begin(), vlans.end(), [](const ListedVlan& v) { return v.last_seen != 0; }));
  *vlans_json = text.substr(at + 3, end - at - 3);
  return record;
}

std::optional<InventoryRecord> ReadInventoryRecord(std::string_view text, std::string_view address,
                                                   std::string_view label, VlanNames names,
                                                   std::string* problem) {
  InventoryRecord record;
  ReadJson doc;
  // Kept VLANs go straight into the record while the text is parsed; if a later check fails, the
  // whole record is dropped.
  RecordEvents events(&doc, names == VlanNames::kKeep ? &record.vlans : nullptr);
  if (!ParseRecord(text, label, &events, problem)) return std::nullopt;
  const auto fail = [&](std::string_view what) {
    *problem = Label(label, what);
    return std::nullopt;
  };
  ReadHeader header;
  if (const auto why = CheckHeader(doc, events.damage(), address, &header)) return fail(*why);
  record.started = std::move(header.started);
  record.started_s = header.started_s;
  record.duration_ms = header.duration_ms;
  // A record may lack an id, but one that is there must be well formed.
  if (doc.contains("id")) {
    const ReadJson* id = Field(doc, "id", &ReadJson::is_string);
    if (id == nullptr || !IsRecordId(id->get_ref<const std::string&>())) {
      return fail("field 'id' is not a record id (16 lower-case hex digits)");
    }
    record.id = id->get<std::string>();
  }
  const ReadJson* complete = Field(doc, "complete", &ReadJson::is_boolean);
  if (complete == nullptr) return fail(WrongField("complete"));
  record.complete = complete->get<bool>();
  if (const auto cut = doc.find("cut"); cut != doc.end()) {
    record.cut = ReadCut(*cut);
    // A cut is where a listing broke off, so a complete record may not have one. An incomplete
    // record without a cut is accepted.
    if (!record.cut || record.complete) return fail(WrongField("cut"));
  }
  if (Field(doc, "vlans", &ReadJson::is_array) == nullptr) return fail(WrongField("vlans"));
  // Told only after "vlans" is known to be a list, and before the counts, which stop at the first
  // problem.
  if (!events.vlan_problem().empty()) return fail(events.vlan_problem());
  record.vlan_count = events.vlan_count();
  record.not_seen = events.not_seen();
  const ReadJson* changes = Field(doc, "changes", &ReadJson::is_object);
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
  // These are lengths, not the changes themselves; NextChangeTotals adds them up for a record the
  // last run did not note.
  record.added = *added;
  record.removed = *removed;
  record.renamed = *renamed;
  return record;
}

std::optional<LastRunRecord> ReadLastRunRecord(std::string_view text, std::string_view address,
                                               std::string* problem) {
  constexpr std::string_view kLabel = kLastRunFile;
  ReadJson doc;
  RecordEvents events(&doc, nullptr);
  if (!ParseRecord(text, kLabel, &events, problem)) return std::nullopt;
  const auto fail = [&](std::string_view what) {
    *problem = Label(kLabel, what);
    return std::nullopt;
  };
  ReadHeader header;
  if (const auto why = CheckHeader(doc, events.damage(), address, &header)) return fail(*why);
  LastRunRecord run;
  run.started = std::move(header.started);
  run.started_s = header.started_s;
  run.duration_ms = header.duration_ms;
  const ReadJson* ok = Field(doc, "ok", &ReadJson::is_boolean);
  if (ok == nullptr) return fail(WrongField("ok"));
  run.ok = ok->get<bool>();
  // Left unset when the member is missing, which NextFailureCount takes as one failure.
  if (doc.contains("consecutive_failures")) {
    const ReadJson* count = Field(doc, "consecutive_failures", &ReadJson::is_number_integer);
    // The count must agree with "ok": 2 after a whole run and 0 after a failed one are both
    // refused.
    if (count == nullptr || count->get<std::int64_t>() < 0 ||
        (count->get<std::int64_t>() == 0) != run.ok) {
      return fail(run.ok ? "field 'consecutive_failures' is not 0 after a whole run"
                         : "field 'consecutive_failures' is not a count from 1 after a failed run");
    }
    run.consecutive_failures = count->get<std::int64_t>();
  }
  if (doc.contains("vlan_changes_total")) {
    const ReadJson* totals = Field(doc, "vlan_changes_total", &ReadJson::is_object);
    const auto count = [&](const char* key, std::int64_t* to) {
      // A "vlan_changes_total" that is not an object leaves `totals` null, and the first count
      // then fails with the same message as a bad number.
      const ReadJson* n = totals == nullptr ? nullptr
                                            : Field(*totals, key, &ReadJson::is_number_integer);
      if (n == nullptr || n->get<std::int64_t>() < 0) return false;
      *to = n->get<std::int64_t>();
      return true;
    };
    ChangeTotals& t = run.change_totals;
    if (!count("added", &t.added) || !count("removed", &t.removed) ||
        !count("renamed", &t.renamed)) {
      return fail("field 'vlan_changes_total' is not counts of added, removed and renamed");
    }
  }
  const auto failure = doc.find("failure");
  // The member must be there in both cases: null after a whole run, an object after a failed one.
  if (failure == doc.end() || (!failure->is_null() && !failure->is_object()) ||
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
  // Missing and null both leave the run without a record id; another value must be a valid one.
  if (const auto record = doc.find("record"); record != doc.end() && !record->is_null()) {
    if (!record->is_string() || !IsRecordId(record->get_ref<const std::string&>())) {
      return fail("field 'record' is neither null nor a record id (16 lower-case hex digits)");
    }
    run.record = record->get<std::string>();
  }
  return run;
}

// Carries the running totals on from the last run's. `changes` is null when this run has none to
// add.
ChangeTotals NextChangeTotals(const std::optional<LastRunRecord>& before,
                              const std::optional<InventoryRecord>& kept, const Changes* changes) {
  ChangeTotals t = before ? before->change_totals : ChangeTotals{};
  // A counter stops at the top rather than wrap to a smaller number.
  const auto add = [](std::int64_t* to, std::size_t n) {
    // The readers refuse negative totals, so kTop - *to cannot overflow, and testing the room left
    // avoids a sum that could.
    constexpr auto kTop = std::numeric_limits<std::int64_t>::max();
    *to = n > static_cast<std::uint64_t>(kTop - *to) ? kTop : *to + static_cast<std::int64_t>(n);
  };
  // A kept record newer than the last run's note holds changes the totals have not counted yet.
  // With a total of 5 added, 2 in that record and 1 now, the result is 8; without this step it
  // would be 6.
  if (before && kept && RecordIsNewer(*kept, *before)) {
    add(&t.added, kept->added);
    add(&t.removed, kept->removed);
    add(&t.renamed, kept->renamed);
  }
  if (changes != nullptr) {
    add(&t.added, changes->added.size());
    add(&t.removed, changes->removed.size());
    add(&t.renamed, changes->renamed.size());
  }
  return t;
}

bool RecordIsNewer(const InventoryRecord& good, const LastRunRecord& run) {
  // A run that names no record differs from the id too, so the record counts as newer.
  if (good.id) return run.record != good.id;
  return good.started_s > run.started_s;
}

// The count to write for a run that has just failed: 1 after a whole run or with no earlier note,
// otherwise one more than before, so 3 becomes 4.
std::int64_t NextFailureCount(const std::optional<LastRunRecord>& before) {
  if (!before || before->ok) return 1;
  // A failed run before the count was kept: at least one.
  const std::int64_t known = before->consecutive_failures.value_or(1);
  // Stays at the top value, as adding 1 there would overflow a signed number.
  return known == std::numeric_limits<std::int64_t>::max() ? known : known + 1;
}

}  // namespace vinv

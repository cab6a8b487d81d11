#include "record/record_json.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>

namespace vinv {
namespace {

using Json = nlohmann::ordered_json;

// The length of the valid UTF-8 sequence at the front of s, or of the
// longest start of one (at least 1) when it is not valid: that much becomes
// one U+FFFD.
std::size_t Utf8Sequence(std::string_view s, bool* valid) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  *valid = true;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 2;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 3;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    *valid = false;
    return 1;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xbf;
    if (i >= s.size() || b(i) < lo || b(i) > hi) {
      *valid = false;
      return i;
    }
  }
  return i;
}

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    hex += kDigits[u >> 4];
    hex += kDigits[u & 15];
  }
  return hex;
}

std::optional<std::string> BytesOfHex(std::string_view hex) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return bytes;
}

// A name under `key`, and its exact bytes under key + "_hex" when JSON
// cannot hold them as they are.
void PutName(Json& object, const std::string& key, const std::string& bytes) {
  bool exact = true;
  object[key] = NameForJson(bytes, &exact);
  if (!exact) object[key + "_hex"] = HexText(bytes);
}

std::optional<std::string> GetName(const Json& object, const std::string& key) {
  const auto hex = object.find(key + "_hex");
  if (hex != object.end()) {
    if (!hex->is_string()) return std::nullopt;
    return BytesOfHex(hex->get<std::string>());
  }
  const auto name = object.find(key);
  if (name == object.end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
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

std::optional<std::int64_t> EpochOf(const std::string& text) {
  tm t{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<std::int64_t>(::timegm(&t));
}

}  // namespace

std::optional<std::int64_t> TimestampEpoch(const std::string& text) { return EpochOf(text); }

std::string NameHex(std::string_view bytes) { return HexText(bytes); }

std::optional<std::string> NameFromHex(std::string_view hex) { return BytesOfHex(hex); }

std::string TimestampText(std::int64_t epoch_seconds) {
  const auto seconds = static_cast<time_t>(epoch_seconds);
  tm t{};
  ::gmtime_r(&seconds, &t);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &t);
  return text.data();
}

std::string NameForJson(std::string_view bytes, bool* exact) {
  std::string out;
  out.reserve(bytes.size());
  *exact = true;
  while (!bytes.empty()) {
    bool valid = true;
    const std::size_t n = Utf8Sequence(bytes, &valid);
    if (valid) {
      out.append(bytes.substr(0, n));
    } else {
      out += "\xef\xbf\xbd";  // U+FFFD
      *exact = false;
    }
    bytes.remove_prefix(n);
  }
  return out;
}

Changes CompareListings(const std::optional<KeptInventory>& before,
                        const std::vector<ListedVlan>& now) {
  Changes c;
  if (!before) {
    return c;  // a first record compares with nothing
  }
  c.since = before->started;
  std::map<int, const std::string*> old_names, new_names;
  for (const ListedVlan& v : before->vlans) old_names.emplace(v.id, &v.name);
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

std::optional<KeptInventory> ReadInventoryJson(std::string_view text) {
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto schema = j.find("schema");
  const auto started = j.find("started");
  const auto vlans = j.find("vlans");
  if (schema == j.end() || *schema != kRecordSchema || started == j.end() ||
      !started->is_string() || vlans == j.end() || !vlans->is_array()) {
    return std::nullopt;
  }
  KeptInventory kept;
  kept.started = started->get<std::string>();
  const std::optional<std::int64_t> epoch = EpochOf(kept.started);
  if (!epoch) return std::nullopt;
  kept.started_epoch = *epoch;
  for (const Json& v : *vlans) {
    if (!v.is_object() || !v.contains("id") || !v["id"].is_number_integer()) return std::nullopt;
    std::optional<std::string> name = GetName(v, "name");
    if (!name) return std::nullopt;
    kept.vlans.push_back({v["id"].get<int>(), std::move(*name)});
  }
  if (const auto complete = j.find("complete"); complete != j.end() && complete->is_boolean()) {
    kept.complete = complete->get<bool>();
  }
  if (const auto c = j.find("changes"); c != j.end() && c->is_object()) {
    for (const char* key : {"added", "removed", "renamed"}) {
      if (const auto list = c->find(key); list != c->end() && list->is_array()) {
        kept.changes += list->size();
      }
    }
  }
  return kept;
}

std::string LastRunJson(const RunHeader& run, const std::optional<RunFailure>& failure) {
  Json j = Header(run);
  j["ok"] = !failure.has_value();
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

}  // namespace vinv

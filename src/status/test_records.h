// Test-only: a records folder in a temporary directory, and records written
// the way a saving run writes them, for the status tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "status/status_command.h"
#include "support/scratch_folder.h"

namespace vinv::status::testing {

using Json = nlohmann::ordered_json;

class RecordsDir : public vinv::testing::ScratchFolder {
 public:
  RecordsDir() : ScratchFolder("vinv-status") {}

  // Writes DIR/relative (folders made as needed).
  void Write(const std::string& relative, const std::string& text) const {
    const std::filesystem::path file = std::filesystem::path(path()) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream file(std::filesystem::path(path()) / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  void Remove(const std::string& relative) const {
    std::filesystem::remove(std::filesystem::path(path()) / relative);
  }
  void Folder(const std::string& relative) const {
    std::filesystem::create_directories(std::filesystem::path(path()) / relative);
  }
};

struct Vlan {
  int id;
  std::string name;
  std::string hex;  // name_hex, when the name's bytes are not UTF-8
};

// The defaults describe a record with nothing before it: since is null and the three lists are
// empty.
struct Changes {
  Json since = nullptr;
  std::vector<int> added;
  std::vector<int> removed;
  // Each entry is the number, then the old name and the new name.
  std::vector<std::pair<int, std::pair<std::string, std::string>>> renamed;
};

// id: the record's id; none written when empty (a record kept before
// records had ids).
inline std::string InventoryJson(const std::string& address, const std::string& started,
                                 const std::vector<Vlan>& vlans, bool complete = true,
                                 const Changes& changes = {}, const std::string& record_id = "") {
  Json list = Json::array();
  for (const auto& vlan : vlans) {
    Json entry = {{"id", vlan.id}, {"name", vlan.name}};
    if (!vlan.hex.empty()) entry["name_hex"] = vlan.hex;
    list.push_back(entry);
  }
  Json renamed = Json::array();
  for (const auto& [id, names] : changes.renamed) {
    renamed.push_back({{"id", id}, {"from", names.first}, {"to", names.second}});
  }
  Json doc = {{"schema", 1},
              {"switch", address},
              {"program", "vlan-inventory 1.0.0"},
              {"started", started}};
  if (!record_id.empty()) doc["id"] = record_id;
  doc["duration_ms"] = 412;
  doc["complete"] = complete;
  doc["vlans"] = list;
  doc["changes"] = {{"since", changes.since},
                    {"added", changes.added},
                    {"removed", changes.removed},
                    {"renamed", renamed}};
  return doc.dump() + "\n";
}

// consecutive_failures: written when not negative (a record from before the
// count was kept has none); record: the id of the good record it followed,
// none written when empty.
inline std::string LastRunJson(const std::string& address, const std::string& started,
                               const std::string& kind = "", const std::string& message = "",
                               int consecutive_failures = -1, const std::string& record = "") {
  const Json failure = kind.empty() ? Json(nullptr) : Json{{"kind", kind}, {"message", message}};
  Json doc = {{"schema", 1},
              {"switch", address},
              {"program", "vlan-inventory 1.0.0"},
              {"started", started},
              {"duration_ms", kind.empty() ? 412 : 1003},
              {"ok", kind.empty()}};
  if (consecutive_failures >= 0) doc["consecutive_failures"] = consecutive_failures;
  doc["failure"] = failure;
  if (!record.empty()) doc["record"] = record;
  return doc.dump() + "\n";
}

// The typical switch's VLANs.
inline std::vector<Vlan> TypicalVlans() {
  return {{1, "HEARTH_GROVE", ""}, {10, "SERVERS", ""}, {20, "DESKS", ""}, {200, "LAB_TEST", ""}};
}

struct Ran {
  int status;
  std::string out;
  std::string err;
};

// 2026-12-20T16:00:00Z, the tests' "now".
inline constexpr std::int64_t kNow = 1797782400;

// Calls StatusMain in this process, with a fixed version and clock so that output can be compared
// exactly. Like main, it leaves the program's name out of args.
inline Ran RunStatus(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  argv.reserve(args.size());
  // These pointers borrow from args, which outlives the call.
  for (const auto& arg : args) argv.push_back(arg.c_str());
  Ran ran{0, {}, {}};
  ran.status = StatusMain(std::span<const char* const>(argv.data(), argv.size()), "1.0.0", kNow,
                          &ran.out, &ran.err);
  return ran;
}

}  // namespace vinv::status::testing

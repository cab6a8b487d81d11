// fuzz_plan: the status's CSV reader and VLAN plan on any bytes. Not crashing
// is not enough: the records (or the refusal and its line) must equal what
// the model below gives, a state machine over one byte at a time where the
// library reads a field at a time; the records, written back with the
// status's own CSV writer (CsvField, CR LF), must read back field for field;
// and a plan that is taken must hold only numbers 1 to 4094, each once per
// switch, and compare with a switch that has exactly its VLANs with no drift.
// Seeds: corpus/fuzz_plan.
//
//   build-fuzz/fuzz/fuzz_plan -max_len=65536 DIR_WITH_A_COPY_OF_THE_SEEDS
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_util.h"
#include "platform/failure.h"
#include "status/csv_records.h"
#include "status/vlan_csv.h"
#include "status/vlan_plan.h"

namespace {

using vinv::fuzz::ExpectEq;
using vinv::fuzz::ExpectNumber;

// ---- the model ----

struct ModelCsv {
  std::vector<vinv::status::CsvRecord> records;
  std::string refusal;  // as the library's message: "line N: why"
};

VINV_FUZZ_MODEL ModelCsv ReadModel(std::string_view t) {
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  enum State { kFieldStart, kUnquoted, kQuoted, kQuoteSeen } state = kFieldStart;
  ModelCsv m;
  vinv::status::CsvRecord record;
  std::string field;
  std::size_t line = 1, opened = 0;
  bool in_record = false;
  const auto refuse = [&](std::size_t at_line, const char* why) {
    m.records.clear();
    m.refusal = "line " + std::to_string(at_line) + ": " + why;
    return m;
  };
  const auto end_field = [&] {
    record.fields.push_back(field);
    field.clear();
    state = kFieldStart;
  };
  const auto end_record = [&] {
    if (!in_record) record.line = line;
    end_field();
    m.records.push_back(record);
    record = {};
    ++line;
    in_record = false;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    const bool crlf = c == '\r' && i + 1 < t.size() && t[i + 1] == '\n';
    if (!in_record) record.line = line;
    if (state == kFieldStart) {
      if (c == '"') {
        state = kQuoted;
        opened = line;
        in_record = true;
        continue;
      }
      state = kUnquoted;
    }
    if (state == kUnquoted) {
      if (c == ',') {
        end_field();
        in_record = true;
      } else if (c == '\n' || crlf) {
        if (crlf) ++i;
        end_record();
      } else if (c == '\r') {
        return refuse(line, "a CR that is not part of a CR LF line break outside quotes");
      } else if (c == '"') {
        return refuse(line, "a quote inside a field that is not quoted");
      } else {
        field += c;
        in_record = true;
      }
    } else if (state == kQuoted) {
      if (c == '"') {
        state = kQuoteSeen;
      } else {
        if (c == '\n') ++line;
        field += c;
      }
    } else if (state == kQuoteSeen) {
      if (c == '"') {
        field += '"';
        state = kQuoted;
      } else if (c == ',') {
        end_field();
      } else if (c == '\n' || crlf) {
        if (crlf) ++i;
        end_record();
      } else {
        return refuse(line, "text after the closing quote of a field");
      }
    }
  }
  if (state == kQuoted) return refuse(opened, "a quoted field is not closed");
  if (in_record || state != kFieldStart) {
    record.fields.push_back(field);
    m.records.push_back(record);
  }
  return m;
}

void CompareWithModel(std::string_view text) {
  const ModelCsv want = ReadModel(text);
  std::vector<vinv::status::CsvRecord> got;
  try {
    got = vinv::status::ParseCsv(text);
  } catch (const vinv::Failure& f) {
    ExpectEq("the refusal", f.message(), want.refusal.empty() ? "(none)" : want.refusal);
    return;
  }
  ExpectEq("the refusal", "(none)", want.refusal.empty() ? "(none)" : want.refusal);
  ExpectNumber("records", static_cast<std::int64_t>(got.size()),
               static_cast<std::int64_t>(want.records.size()));
  for (std::size_t r = 0; r < got.size(); ++r) {
    const std::string at = "record " + std::to_string(r);
    ExpectNumber(at + "'s line", static_cast<std::int64_t>(got[r].line),
                 static_cast<std::int64_t>(want.records[r].line));
    ExpectNumber(at + "'s fields", static_cast<std::int64_t>(got[r].fields.size()),
                 static_cast<std::int64_t>(want.records[r].fields.size()));
    for (std::size_t f = 0; f < got[r].fields.size(); ++f) {
      ExpectEq(at + " field " + std::to_string(f), got[r].fields[f], want.records[r].fields[f]);
    }
  }
}

// ---- the properties ----

void RoundTrip(const std::vector<vinv::status::CsvRecord>& records) {
  std::string text;
  for (const auto& record : records) {
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
      text += (i == 0 ? "" : ",") + vinv::status::CsvField(record.fields[i]);
    }
    text += "\r\n";
  }
  // A BOM that began the first field would be taken as the file's.
  if (text.starts_with("\xEF\xBB\xBF")) return;
  const auto again = vinv::status::ParseCsv(text);
  ExpectNumber("records written back", static_cast<std::int64_t>(again.size()),
               static_cast<std::int64_t>(records.size()));
  for (std::size_t r = 0; r < records.size(); ++r) {
    ExpectNumber("fields of record " + std::to_string(r),
                 static_cast<std::int64_t>(again[r].fields.size()),
                 static_cast<std::int64_t>(records[r].fields.size()));
    for (std::size_t f = 0; f < records[r].fields.size(); ++f) {
      ExpectEq("record " + std::to_string(r) + " field " + std::to_string(f), again[r].fields[f],
               records[r].fields[f]);
    }
  }
}

void CheckPlan(const vinv::status::VlanPlan& plan) {
  // Every switch the plan names, and one it does not.
  std::set<std::uint32_t> switches = {0x0a000063};
  for (const auto& vlan : plan.vlans()) switches.insert(vlan.switches.begin(), vlan.switches.end());
  for (const std::uint32_t address : switches) {
    std::vector<vinv::status::NamedVlan> vlans;
    int last = 0;
    for (const auto* vlan : plan.For(address)) {
      if (vlan->id <= last || vlan->id > vinv::status::kMaxVlanId) {
        vinv::fuzz::Mismatch("a number the plan has for a switch", std::to_string(vlan->id),
                             "above " + std::to_string(last) + ", at most 4094");
      }
      last = vlan->id;
      // A deprecated VLAN is expected to be gone.
      if (vlan->status != vinv::status::PlanStatus::kDeprecated) {
        vlans.push_back({vlan->id, vlan->name});
      }
    }
    const auto drift = vinv::status::PlanDrift(plan, address, vlans, {});
    ExpectNumber("drift of a switch with exactly the plan's VLANs",
                 static_cast<std::int64_t>(drift.size()), 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CompareWithModel(text);
  try {
    RoundTrip(vinv::status::ParseCsv(text));
  } catch (const vinv::Failure&) {
    // Malformed CSV: the plan must refuse it too.
  }
  try {
    CheckPlan(vinv::status::VlanPlan::Parse(text));
  } catch (const vinv::Failure&) {
  }
  return 0;
}

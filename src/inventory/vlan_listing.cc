#include "inventory/vlan_listing.h"

#include <string>

#include "inventory/text.h"

namespace vinv {
namespace {

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// Listing lines before this one are headings, passed over without a trace.
constexpr int kFirstReportedLine = 10;
// Line n lands in slot n - 9; the last slot takes line 19.
constexpr int kSlotOffset = 9;
constexpr int kLastStoredLine = kSlotOffset + static_cast<int>(kVlanSlotCount) - 1;

}  // namespace

std::int32_t StrToIntZero(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return 0;
  // Accumulate the magnitude in 64 bits; it is bounded below 2^32 + 16.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = DigitValue(text[i], base);
    if (d < 0) return 0;
    value = value * base + d;
    if (value > limit) return 0;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

void ParseVlanListing(RunState& run) {
  std::string& data = run.sData;
  // Walk the reply with an index: cutting the front off per line would copy
  // what is left of a large listing once for every line.
  std::size_t start = 0;
  int n = 0;
  do {
    ++n;
    const std::size_t cr = data.find('\r', start);
    if (cr == std::string::npos) {
      run.sLine.clear();
    } else {
      run.sLine.assign(data, start, cr - start + 1);
    }
    if (n >= kFirstReportedLine) {
      const std::string number = std::to_string(n);
      run.out.Line({number, "=", run.sLine});
      run.sVLAN = Trim(Copy(run.sLine, 2, 7));
      if (!run.sVLAN.empty()) {
        run.out.Line({"sVLAN=", run.sVLAN});
        run.sName = Copy(run.sLine, 12, 33);
        if (n <= kLastStoredLine) {
          tVlanSlot& slot = run.VlanSlots[static_cast<std::size_t>(n - kSlotOffset)];
          slot.ID = StrToIntZero(run.sVLAN);
          slot.Name = run.sName;
        }
      }
    }
    start += run.sLine.size();
  } while (data.find('\r', start) != std::string::npos);
  data.erase(0, start);
}

}  // namespace vinv

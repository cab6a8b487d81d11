/*
 * Turns the values of a record into text and back: times, names, raw bytes, record ids and switch
 * addresses. The functions share no state. The parsers accept only one strict spelling and answer
 * nullopt for anything else, whereas NewRecordId throws when it gets no random bytes. NameForJson
 * may lose bytes and says so through its flag; HexOf and BytesOfHex carry any bytes there and back
 * unchanged.
 */
#include "record/record_format.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "fleet/switch_name.h"

namespace vinv {
namespace {

// The length of the valid UTF-8 sequence at the front of s, or of the
// longest start of one (at least 1) when it is not valid: that much becomes
// one U+FFFD.
std::size_t Utf8Sequence(std::string_view s, bool* valid) {
  // Unsigned, so bytes from 0x80 up compare as 128 to 255 even where char is signed. s must not be
  // empty, as its first byte is read unchecked.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  *valid = true;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  // 0xc0 and 0xc1 could only start overlong forms of ASCII, and 0xf5 and up would pass U+10FFFF;
  // like a stray continuation byte, they fall through to the last branch.
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 2;
    // A lower second byte would spell a character that fits in two bytes.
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
    // The byte that fails is not counted, so the caller looks at it again as a new lead: e2 82 41
    // returns 2, and the 41 survives as an A.
    if (i >= s.size() || b(i) < lo || b(i) > hi) {
      *valid = false;
      return i;
    }
  }
  return i;
}

// Digits at text[pos, pos + count) as a number; false if any is not a digit.
bool Digits(std::string_view text, std::size_t pos, std::size_t count, int* value) {
  // On failure *value is left as it was.
  if (pos + count > text.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

std::string MetricsFileName(std::string_view address) { return std::string(address) + ".prom"; }

std::string TimestampText(std::int64_t epoch_seconds) {
  const std::chrono::sys_seconds at{std::chrono::seconds(epoch_seconds)};
  // floor rounds towards the earlier day, so the time of day is never negative: -1 gives
  // 1969-12-31T23:59:59Z.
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

std::optional<std::int64_t> ParseTimestamp(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length is tested first, which keeps the fixed positions after it in range. A year past
  // 9999 makes TimestampText's result longer than 20, so it does not parse back.
  if (text.size() != 20 || !Digits(text, 0, 4, &year) || text[4] != '-' ||
      !Digits(text, 5, 2, &month) || text[7] != '-' || !Digits(text, 8, 2, &day) ||
      text[10] != 'T' || !Digits(text, 11, 2, &hour) || text[13] != ':' ||
      !Digits(text, 14, 2, &minute) || text[16] != ':' || !Digits(text, 17, 2, &second) ||
      text[19] != 'Z') {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // ok() refuses days the month lacks, such as 2023-02-29; a leap second's 60 is refused as well.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  // Widened before multiplying, as seconds soon outgrow 32 bits. 1970-01-02T00:00:01Z is day 1, so
  // 86401.
  return std::int64_t{days} * 86400 + hour * 3600 + minute * 60 + second;
}

std::string NameForJson(std::string_view bytes, bool* exact) {
  *exact = true;
  // Most names are ASCII: nothing to check sequence by sequence.
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    bool valid = true;
    const std::size_t n = Utf8Sequence(bytes, &valid);
    if (valid) {
      out.append(bytes.substr(0, n));
    } else {
      out += "\xef\xbf\xbd";  // U+FFFD
      *exact = false;
    }
    // n is at least 1 even for a bad byte, so the loop ends.
    bytes.remove_prefix(n);
  }
  return out;
}

// True when the bytes can stand between JSON quotes unescaped, as an empty text can. The
// subtraction wraps, so 0x1f becomes 0xff and fails together with 0x7f and above.
bool IsPlainJsonText(std::string_view bytes) {
  for (const char c : bytes) {
    // 0x20 to 0x7e in one comparison.
    if (static_cast<unsigned char>(c - 0x20) > 0x5e || c == '"' || c == '\\') return false;
  }
  return true;
}

std::string HexOf(std::string_view bytes) {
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

// Capitals are refused, so each byte string has one accepted spelling. Empty text gives an empty
// string, not nullopt.
std::optional<std::string> BytesOfHex(std::string_view hex) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return bytes;
}

std::string NewRecordId() {
  unsigned char bytes[8];
  ssize_t got = 0;
  // A signal can interrupt the call before it delivers anything, so that case is tried again.
  do {
    got = ::getrandom(bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof bytes)) {
    throw std::runtime_error(got < 0 ? std::strerror(errno) : "short read");
  }
  // Eight bytes make the 16 lowercase digits that IsRecordId asks for.
  return HexOf(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

bool IsRecordId(std::string_view text) {
  return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::uint32_t> SwitchAddressNumber(std::string_view text) {
  const std::optional<SwitchAddress> parts = ParseSwitchAddress(text);
  if (!parts) return std::nullopt;
  std::uint32_t number = 0;
  // The first part ends up highest: 10, 0, 0, 2 gives 167772162, so numbers sort as the addresses
  // do part by part.
  for (const std::uint8_t part : *parts) number = number << 8 | part;
  return number;
}

}  // namespace vinv

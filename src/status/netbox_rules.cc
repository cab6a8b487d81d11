#include "status/netbox_rules.h"

#include <array>

#include "record/record_format.h"

namespace vinv::status {
namespace {

// Code points Python's str.strip() takes as white space, above ASCII.
constexpr std::array<char32_t, 19> kWideSpaces = {
    0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool AsciiSpace(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

// The code point of the sequence starting at `at` and its length in bytes;
// a lead byte alone when the text ends inside its sequence.
char32_t CodePoint(std::string_view text, std::size_t at, std::size_t* length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  *length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (at + *length > text.size()) *length = 1;
  if (*length == 1) return lead;
  char32_t c = lead & (0x7F >> *length);
  for (std::size_t i = 1; i < *length; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return c;
}

bool WideSpace(char32_t c) {
  for (const char32_t s : kWideSpaces) {
    if (s == c) return true;
  }
  return false;
}

bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t NetboxLength(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += Continues(c) ? 0 : 1;
  return count;
}

std::string_view NetboxStripped(std::string_view utf8) {
  // From the front, sequence by sequence.
  while (!utf8.empty()) {
    std::size_t length = 1;
    const char32_t c = CodePoint(utf8, 0, &length);
    if (!(c < 0x80 ? AsciiSpace(static_cast<unsigned char>(c)) : WideSpace(c))) break;
    utf8.remove_prefix(length);
  }
  // From the back: find where the last sequence starts.
  while (!utf8.empty()) {
    std::size_t start = utf8.size() - 1;
    while (start > 0 && Continues(utf8[start])) --start;
    std::size_t length = 1;
    const char32_t c = CodePoint(utf8, start, &length);
    if (!(c < 0x80 ? AsciiSpace(static_cast<unsigned char>(c)) : WideSpace(c))) break;
    utf8.remove_suffix(utf8.size() - start);
  }
  return utf8;
}

std::string_view NetboxPrefix(std::string_view utf8, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (Continues(utf8[i])) continue;
    if (count == max) return utf8.substr(0, i);
    ++count;
  }
  return utf8;
}

std::string NetboxFitName(std::string_view name, std::string_view suffix) {
  const std::size_t room = kNetboxNameMax - NetboxLength(suffix);
  if (NetboxLength(name) <= room) return std::string(name) + std::string(suffix);
  return std::string(NetboxPrefix(name, room - 1)) + "\u2026" + std::string(suffix);
}

bool NetboxNameOf(std::string_view bytes, int id, std::string_view planned) {
  // A name that is not UTF-8 NetBox cannot hold: it differs, as its bytes do.
  bool exact = true;
  const std::string utf8 = NameForJson(bytes, &exact);
  if (!exact) return false;
  std::string name(NetboxStripped(utf8));
  if (name.empty()) name = "VLAN " + std::to_string(id);
  if (planned == name) return true;
  const std::string apart = " (" + std::to_string(id) + ")";
  return planned == NetboxFitName(name, "") || planned == NetboxFitName(name, apart);
}

}  // namespace vinv::status

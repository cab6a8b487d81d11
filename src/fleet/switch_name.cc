/*
 * Turns the name a program was started under into the switch it talks to. StartedName cuts argv[0]
 * down to a printable base name, and ChooseSwitch matches what follows the prefix against the
 * build's list, with ParseSwitchAddress as the gate. The result carries either a host or a
 * refusal, and main tells them apart by the empty host.
 */
#include "fleet/switch_name.h"

#include <algorithm>
#include <cstddef>

#include "fleet/visible_text.h"

namespace vinv {
namespace {

// How many of the build's addresses a refusal names.
constexpr std::size_t kNamedInRefusal = 5;

// Seven addresses give "7 switch addresses: ", the first five, then " and 2 more".
std::string KnownAddresses(std::span<const SwitchAddress> built_in) {
  const std::size_t named = std::min(built_in.size(), kNamedInRefusal);
  std::string text = std::to_string(built_in.size()) +
                     (built_in.size() == 1 ? " switch address: " : " switch addresses: ");
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) text += ", ";
    text += AddressText(built_in[i]);
  }
  if (built_in.size() > named) text += " and " + std::to_string(built_in.size() - named) + " more";
  return text;
}

}  // namespace

std::string AddressText(const SwitchAddress& address) {
  std::string text;
  for (const std::uint8_t part : address) {
    if (!text.empty()) text += '.';
    text += std::to_string(part);
  }
  return text;
}

std::optional<SwitchAddress> ParseSwitchAddress(std::string_view text) {
  SwitchAddress address{};
  std::size_t at = 0;
  for (std::size_t part = 0; part < address.size(); ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    unsigned value = 0;
    // Three digits at most keep value within 999, so it cannot overflow; in "1234" the leftover 4
    // then fails the dot or end check.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - start;
    // "0" passes but "05" does not, so each address has exactly one accepted spelling.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    address[part] = static_cast<std::uint8_t>(value);
  }
  if (at != text.size()) return std::nullopt;
  return address;
}

std::string StartedName(const char* argv0) {
  std::string_view path = argv0 == nullptr ? std::string_view() : std::string_view(argv0);
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A null or empty argv0 ends up here, and so does "/", whose last slash the loop above keeps.
  if (base.empty()) base = kProgramName;
  return VisibleText(base, Shown::kPrintableAscii);
}

SwitchChoice ChooseSwitch(std::string_view name, std::string_view default_host,
                          std::span<const SwitchAddress> built_in) {
  SwitchChoice choice;
  choice.program = name;
  if (built_in.empty() || !name.starts_with(kSwitchNamePrefix)) {
    choice.host = default_host;
    return choice;
  }
  const std::string_view wanted = name.substr(kSwitchNamePrefix.size());
  if (const std::optional<SwitchAddress> address = ParseSwitchAddress(wanted);
      address && std::find(built_in.begin(), built_in.end(), *address) != built_in.end()) {
    // The text can serve as the host unchanged, since the parser accepts only the spelling
    // AddressText would give.
    choice.host = wanted;
    return choice;
  }
  // host stays empty here, which marks the refusal.
  choice.refusal =
      choice.program +
      ": no switch of this build has that name; it is built for vlan-inventory-ADDRESS "
      "with ADDRESS one of its " +
      KnownAddresses(built_in);
  return choice;
}

}  // namespace vinv

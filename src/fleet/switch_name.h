// One program, many names: vlan-inventory is the program for the build's
// SWITCH_ADDRESS, vlan-inventory-ADDRESS the program for each address of the
// build's list. The name it was started under is all that picks the switch,
// so a name that claims a switch the build does not hold is refused before
// anything is sent: whoever starts it picks a name, never an address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vinv {

inline constexpr char kProgramName[] = "vlan-inventory";
inline constexpr std::string_view kSwitchNamePrefix = "vlan-inventory-";

// One address of the build's list as its four numbers: a compact table,
// since a build may hold ten thousand.
using SwitchAddress = std::array<std::uint8_t, 4>;

// The build's list, in the build's order (a source written by configure;
// empty for a build without one).
std::span<const SwitchAddress> BuiltInSwitches();

std::string AddressText(const SwitchAddress& address);

// The address a canonical dotted quad stands for ("10.0.0.5"; no leading
// zeros, no other characters), or nothing.
std::optional<SwitchAddress> ParseSwitchAddress(std::string_view text);

// The name a program was started under: argv0 after its last slash
// (trailing slashes aside), or vlan-inventory when that is empty. Bytes that
// are not printable ASCII show as \xNN, so a line naming it stays one line.
std::string StartedName(const char* argv0);

struct SwitchChoice {
  std::string program;  // the name as started, for every line it writes
  std::string host;     // the switch; empty when the name is refused
  std::string refusal;  // when refused: the line that says why (no line break)
};

// The switch for a program started as `name`. With an empty list every name
// is the program for default_host, as a build without a list always was.
// With a list, a name beginning with vlan-inventory- must end in exactly one
// of its addresses; any other such name is refused, the line naming it and
// the build's first few addresses and how many there are.
SwitchChoice ChooseSwitch(std::string_view name, std::string_view default_host,
                          std::span<const SwitchAddress> built_in);

}  // namespace vinv

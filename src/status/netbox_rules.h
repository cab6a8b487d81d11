// What NetBox does to a VLAN's text fields when it takes them, and the
// bounds it holds them to: the import file is written to pass, and the plan
// reads names as NetBox stored them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vinv::status {

// A VLAN's name: required, at most this many characters.
inline constexpr std::size_t kNetboxNameMax = 64;
// Any object's description: at most this many characters.
inline constexpr std::size_t kNetboxDescriptionMax = 200;

// Characters as NetBox counts them: code points of UTF-8 text (the bytes
// that do not continue a sequence).
std::size_t NetboxLength(std::string_view utf8);

// `utf8` without the white space a form field strips from both ends (the
// ASCII blanks and line ends, \x1c to \x1f, and the Unicode spaces).
std::string_view NetboxStripped(std::string_view utf8);

// The longest start of `utf8` of at most `max` characters, never cut
// inside a sequence.
std::string_view NetboxPrefix(std::string_view utf8, std::size_t max);

// `name` with `suffix` after it, the name cut short ("…" where it was) so
// that the whole is at most kNetboxNameMax characters.
std::string NetboxFitName(std::string_view name, std::string_view suffix);

// The names NetBox could hold for a switch's VLAN `id` named `bytes`: the
// name stripped ("VLAN 5" when nothing is left), and that cut to fit or
// told apart with " (5)". True when `planned` is one of them.
bool NetboxNameOf(std::string_view bytes, int id, std::string_view planned);

}  // namespace vinv::status

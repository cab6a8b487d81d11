// Byte-string helpers with 1-based positions. Texts are std::string holding
// any byte, NUL included; nothing here translates or re-encodes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vinv {

// Position of the first occurrence of c, or 0.
std::size_t Pos(char c, std::string_view text);

// count characters from position start, as many as exist; empty when start
// lies past the end (or below 1).
std::string_view Copy(std::string_view text, std::size_t start, std::size_t count);

// Drops leading and trailing characters with codes 0 to 32.
std::string_view Trim(std::string_view text);

}  // namespace vinv

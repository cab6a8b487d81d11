// Text from outside (a program's name as started, a switch's VLAN name, a
// record's failure message) shown to a person on one line: the bytes that
// would break the line or drive the terminal show as \xNN instead.
#pragma once

#include <string>
#include <string_view>

namespace vinv {

enum class Shown {
  kPrintableAscii,  // every byte but 0x20..0x7E escaped: names, always ASCII
  kUtf8,            // control bytes only (below 0x20, 0x7F, and U+0080..U+009F
                    // in UTF-8), so names in other scripts show as they are
};

std::string VisibleText(std::string_view text, Shown shown);

}  // namespace vinv

// Test-only: the lines of a help text that do not fit a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vinv::testing {

// Every help text fits a terminal this wide.
inline constexpr std::size_t kHelpColumns = 80;

// The lines of text wider than kHelpColumns, each after its width; empty when
// all of them fit.
inline std::string LinesTooWide(std::string_view text) {
  std::string wide;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    if (line.size() > kHelpColumns) {
      wide += std::to_string(line.size()) + ": " + std::string(line) + "\n";
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return wide;
}

}  // namespace vinv::testing

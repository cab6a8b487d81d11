/*
 * Finds, cuts and trims byte strings without copying: the views returned point into the caller's
 * bytes and last only as long as those do.
 */
#include "inventory/text.h"

namespace vinv {

std::size_t Pos(char c, std::string_view text) {
  const std::size_t at = text.find(c);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string_view Copy(std::string_view text, std::size_t start, std::size_t count) {
  if (start < 1 || start > text.size()) return {};
  return text.substr(start - 1, count);
}

std::string_view Trim(std::string_view text) {
  // Without the cast, bytes above 127 would count as blank where char is signed.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

}  // namespace vinv

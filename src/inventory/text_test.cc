#include "inventory/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vinv {
namespace {

using namespace std::string_literals;

// The literals are split where a hex escape ends, and the notes stand in a
// column.
// clang-format off
TEST(TextTest, PosCopyAndTrimAreOneBasedAndByteExact) {
  EXPECT_EQ(Pos('\x1b', "ab\x1b" "c\x1b"), 3u);
  EXPECT_EQ(Pos('\x1b', "abc"), 0u);
  EXPECT_EQ(Pos('\0', "a\0b"s), 2u);

  const std::string line = "\n   12   NAME\r";
  EXPECT_EQ(Copy(line, 2, 7), "   12  ");
  EXPECT_EQ(Copy(line, 12, 33), "ME\r");              // only what exists
  EXPECT_EQ(Copy(line, line.size(), 5), "\r");
  EXPECT_EQ(Copy(line, line.size() + 1, 5), "");     // past the end
  EXPECT_EQ(Copy(line, 0, 5), "");

  EXPECT_EQ(Trim("\0\x01 \t12\r\x20"s), "12");         // codes 0 to 32 go
  EXPECT_EQ(Trim("\x7f" "12\xff"), "\x7f" "12\xff");   // 127 and 255 stay
  EXPECT_EQ(Trim(" \r\n"), "");
  EXPECT_EQ(Trim("a b"), "a b");
}
// clang-format on

}  // namespace
}  // namespace vinv

// The save's comparisons of a file's bytes, where they stand, with what its
// own writers make of a listing: a record or a journal line that holds
// exactly those bytes is read without its VLANs being made again.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace vinv {

// A place in a text, moved past each piece that is there.
class JsonCursor {
 public:
  JsonCursor(std::string_view text, std::size_t at) : text_(text), at_(at) {}
  std::size_t at() const { return at_; }

  bool Is(std::string_view bytes) {
    if (text_.size() - at_ < bytes.size() ||
        std::memcmp(text_.data() + at_, bytes.data(), bytes.size()) != 0) {
      return false;
    }
    at_ += bytes.size();
    return true;
  }
  // A literal: its length known here, so the comparison is made in place.
  template <std::size_t N>
  bool IsLiteral(const char (&bytes)[N]) {
    constexpr std::size_t kSize = N - 1;
    if (text_.size() - at_ < kSize || std::memcmp(text_.data() + at_, bytes, kSize) != 0) {
      return false;
    }
    at_ += kSize;
    return true;
  }
  // A VLAN number (1 to 4094) as the writers write it: digits, no leading zero.
  bool IsNumber(int n) {
    int read = 0;
    std::size_t digits = 0;
    while (digits < 5 && at_ + digits < text_.size() && text_[at_ + digits] >= '0' &&
           text_[at_ + digits] <= '9') {
      read = read * 10 + (text_[at_ + digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits == 5 || read != n || text_[at_] == '0') return false;
    at_ += digits;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_;
};

}  // namespace vinv

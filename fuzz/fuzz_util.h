// What both fuzz targets share: a memory file that catches report lines, and
// a comparison that shows both sides readably on stderr before it aborts, so
// libFuzzer keeps the input as a crash.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// For the models the targets compare against: their branches are not what
// the fuzzer should chase, and coverage hooks on every byte they look at
// would slow each run several times.
#define VINV_FUZZ_MODEL __attribute__((no_sanitize("coverage")))

namespace vinv::fuzz {

// One per process: creating a memfd per input would cost a descriptor and
// two system calls for nothing.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("fuzz-report", MFD_CLOEXEC)) {
    if (fd_ < 0) {
      std::perror("memfd_create");
      std::abort();
    }
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return fd_; }

  void Clear() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
      std::perror("clearing the report file");
      std::abort();
    }
  }

  std::string Text() const {
    std::string text;
    char buf[65536];
    off_t at = 0;
    for (;;) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n < 0) {
        std::perror("pread");
        std::abort();
      }
      if (n == 0) return text;
      text.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  int fd_;
};

// C-style escapes, cut after `limit` bytes: a mismatch on a 100 KB input
// should still fit on a screen.
inline std::string Printable(std::string_view s, std::size_t limit = 600) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 32 || c >= 127) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  if (s.size() > limit) out += "... (" + std::to_string(s.size()) + " bytes)";
  return out;
}

[[noreturn]] inline void Mismatch(const std::string& what, const std::string& got,
                                  const std::string& want) {
  std::fprintf(stderr, "\n*** %s differs from the model\n  library: %s\n  model:   %s\n",
               what.c_str(), got.c_str(), want.c_str());
  std::abort();
}

inline void ExpectEq(const std::string& what, std::string_view got, std::string_view want) {
  if (got != want) Mismatch(what, Printable(got), Printable(want));
}

inline void ExpectNumber(const std::string& what, std::int64_t got, std::int64_t want) {
  if (got != want) Mismatch(what, std::to_string(got), std::to_string(want));
}

}  // namespace vinv::fuzz

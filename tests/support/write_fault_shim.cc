// Test-only, loaded into the tool with LD_PRELOAD: the Nth write to standard
// output (VINV_FAIL_WRITE=N; write and writev calls on descriptor 1 count)
// fails once with ENOSPC, as on a full disk; every other write goes through.
// At exit the number of writes to standard output goes to the file named by
// VINV_WRITE_COUNT, so a test knows how many writes a whole run makes.
#include <dlfcn.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

long writes = 0;

long FailAt() {
  static const long n = [] {
    const char* v = std::getenv("VINV_FAIL_WRITE");
    return v == nullptr ? 0L : std::strtol(v, nullptr, 10);
  }();
  return n;
}

// Counts a write to standard output; true for the one that must fail.
bool Fails(int fd) {
  if (fd != 1) return false;
  ++writes;
  if (writes != FailAt()) return false;
  errno = ENOSPC;
  return true;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((destructor)) void SaveCount() {
  const char* path = std::getenv("VINV_WRITE_COUNT");
  if (path == nullptr) return;
  if (std::FILE* f = std::fopen(path, "w")) {
    std::fprintf(f, "%ld\n", writes);
    std::fclose(f);
  }
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  if (Fails(fd)) return -1;
  return next(fd, data, size);
}

extern "C" ssize_t writev(int fd, const iovec* iov, int count) {
  static const auto next = Next<ssize_t (*)(int, const iovec*, int)>("writev");
  if (Fails(fd)) return -1;
  return next(fd, iov, count);
}

// Test-only, loaded into the tool with LD_PRELOAD: what a save asks of the
// disk, and a disk that refuses one of it.
//
// Writes, fchmods and closes count on regular files open for writing, other
// than standard input, output and error (the report and its failure line are
// the fault matrix's); fsyncs and renames all.
//
// VINV_CALL_LOG=FILE: one line for each counted call that succeeds, in the
// order made; a file or folder is named by its device and inode, which stay
// the same across a rename, then by its path:
//   KIND DEV:INO PATH                 (write, fchmod, fsync, close)
//   rename DEV:INO FROM TO DEV:INO    (the file renamed, the folder of TO)
// fdatasync is logged as fsync.
// VINV_FAIL_CALL=KIND:N: the Nth call of KIND fails once, as a full or a
// failing disk makes it: write (ENOSPC), fchmod (EPERM), fsync (EIO), close
// (EIO, the descriptor closed all the same, as Linux does) or rename
// (ENOSPC).
// VINV_KILL_CALL=KIND:N: the process is killed (SIGKILL) just before the
// Nth call of KIND, as a power cut or the OOM killer ends a save.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

ssize_t RealWrite(int fd, const void* data, size_t size) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  return next(fd, data, size);
}

struct FailAt {
  std::string kind;
  long n = 0;
};

FailAt CallAt(const char* variable) {
  FailAt a;
  const char* v = std::getenv(variable);
  if (v == nullptr) return a;
  const char* colon = std::strchr(v, ':');
  if (colon == nullptr) return a;
  a.kind.assign(v, colon);
  a.n = std::strtol(colon + 1, nullptr, 10);
  return a;
}

const FailAt& Failing() {
  static const FailAt at = CallAt("VINV_FAIL_CALL");
  return at;
}

const FailAt& Killing() {
  static const FailAt at = CallAt("VINV_KILL_CALL");
  return at;
}

// Counts a call of `kind`; true (errno set) for the one that must fail. The
// one the process must not outlive kills it.
bool Fails(const char* kind, int err) {
  static long write_calls = 0, fchmod_calls = 0, fsync_calls = 0, close_calls = 0, rename_calls = 0;
  long* calls = std::strcmp(kind, "write") == 0    ? &write_calls
                : std::strcmp(kind, "fchmod") == 0 ? &fchmod_calls
                : std::strcmp(kind, "fsync") == 0  ? &fsync_calls
                : std::strcmp(kind, "close") == 0  ? &close_calls
                                                   : &rename_calls;
  ++*calls;
  if (Killing().kind == kind && *calls == Killing().n) ::raise(SIGKILL);
  if (Failing().kind != kind || *calls != Failing().n) return false;
  errno = err;
  return true;
}

bool Stat(int fd, struct stat& st) { return ::fstat(fd, &st) == 0; }

// A regular file open for writing, not one of the standard three.
bool Counted(int fd) {
  struct stat st;
  if (fd <= 2 || !Stat(fd, st) || !S_ISREG(st.st_mode)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

std::string PathOf(int fd) {
  if (fd == AT_FDCWD) return ".";
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path);
  return n < 0 ? "?" : std::string(path, static_cast<std::size_t>(n));
}

std::string PathAt(int dir_fd, const char* name) {
  return name[0] == '/' ? name : PathOf(dir_fd) + "/" + name;
}

std::string Id(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

void Log(const std::string& line) {
  static const int fd = [] {
    const char* path = std::getenv("VINV_CALL_LOG");
    return path == nullptr ? -1 : ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }();
  if (fd < 0) return;
  const std::string text = line + "\n";
  RealWrite(fd, text.data(), text.size());
}

// "KIND DEV:INO PATH" of the file open on fd, taken before the call.
std::string LineOf(const char* kind, int fd) {
  struct stat st;
  return Stat(fd, st) ? std::string(kind) + " " + Id(st) + " " + PathOf(fd) : "";
}

// A call on the file open on fd: counted, failed when its turn has come
// (made all the same when kMadeAnyway), logged when it succeeds.
template <bool kMadeAnyway = false, typename Call>
auto OnFile(const char* kind, int fd, int err, bool counted, Call call) -> decltype(call()) {
  if (!counted) return call();
  const std::string line = LineOf(kind, fd);
  if (Fails(kind, err)) {
    if (kMadeAnyway) {
      call();
      errno = err;
    }
    return -1;
  }
  const auto r = call();
  if (r >= 0 && !line.empty()) Log(line);
  return r;
}

// The folder of `to`, for the line of a rename.
std::string FolderOf(int dir_fd, const char* to) {
  const char* slash = std::strrchr(to, '/');
  struct stat st;
  bool found = false;
  if (slash == nullptr) {
    found = dir_fd == AT_FDCWD ? ::stat(".", &st) == 0 : Stat(dir_fd, st);
  } else {
    const std::string dir(to, slash == to ? 1 : static_cast<std::size_t>(slash - to));
    found = ::fstatat(dir_fd, dir.c_str(), &st, 0) == 0;
  }
  return found ? Id(st) : "?";
}

template <typename Call>
int Renamed(int from_dir, const char* from, int to_dir, const char* to, Call call) {
  struct stat st;
  const bool known = ::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (Fails("rename", ENOSPC)) return -1;
  const int r = call();
  if (r == 0 && known) {
    Log("rename " + Id(st) + " " + PathAt(from_dir, from) + " " + PathAt(to_dir, to) + " " +
        FolderOf(to_dir, to));
  }
  return r;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  return OnFile("write", fd, ENOSPC, Counted(fd), [&] { return RealWrite(fd, data, size); });
}

extern "C" ssize_t writev(int fd, const iovec* iov, int count) {
  static const auto next = Next<ssize_t (*)(int, const iovec*, int)>("writev");
  return OnFile("write", fd, ENOSPC, Counted(fd), [&] { return next(fd, iov, count); });
}

extern "C" int fchmod(int fd, mode_t mode) {
  static const auto next = Next<int (*)(int, mode_t)>("fchmod");
  return OnFile("fchmod", fd, EPERM, Counted(fd), [&] { return next(fd, mode); });
}

extern "C" int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  return OnFile("fsync", fd, EIO, true, [&] { return next(fd); });
}

extern "C" int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  return OnFile("fsync", fd, EIO, true, [&] { return next(fd); });
}

extern "C" int close(int fd) {
  static const auto next = Next<int (*)(int)>("close");
  // Linux closes the descriptor also when close reports an error.
  return OnFile<true>("close", fd, EIO, Counted(fd), [&] { return next(fd); });
}

extern "C" int rename(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return Renamed(AT_FDCWD, from, AT_FDCWD, to, [&] { return next(from, to); });
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return Renamed(from_dir, from, to_dir, to, [&] { return next(from_dir, from, to_dir, to); });
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return Renamed(from_dir, from, to_dir, to,
                 [&] { return next(from_dir, from, to_dir, to, flags); });
}

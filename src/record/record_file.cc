/*
 * Reads a record's file into memory and reports the outcome as a value: read, absent or refused
 * with a reason. The checks run on the opened descriptor, not on the name, so they hold for the
 * very file that is then read.
 */
#include "record/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/failure.h"
#include "record/record_format.h"

namespace vinv {
namespace {

std::string KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

RecordFileText Refused(std::string problem) {
  RecordFileText file;
  file.state = RecordFileText::State::kRefused;
  file.problem = std::move(problem);
  return file;
}

// Closes the descriptor on each way out of ReadRecordFile, the early refusals included.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

RecordFileText ReadRecordFile(const Folder& folder, const std::string& name) {
  int raw = -1;
  do {
    raw = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    // Saved at once, because the fstatat below may overwrite errno.
    const int err = errno;
    if (err == ENOENT) return {};
    struct stat st = {};
    // O_NOFOLLOW makes openat fail with ELOOP on a link. The entry itself is then looked at, only
    // to name its kind; if that fails too, the plain error text is used.
    if (err == ELOOP && ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return Refused(name + ": not a regular file (" + KindOf(st.st_mode) + ")");
    }
    return Refused(ErrnoText(name, err));
  }
  const Descriptor fd(raw);
  struct stat st = {};
  if (::fstat(fd.get(), &st) != 0) return Refused(ErrnoText(name, errno));
  if (!S_ISREG(st.st_mode)) {
    return Refused(name + ": not a regular file (" + KindOf(st.st_mode) + ")");
  }
  const std::string too_large = name + ": larger than a record may be (" +
                                std::to_string(kMaxRecordBytes >> 20) + " MiB)";
  // A file of exactly kMaxRecordBytes is still accepted, here and in the loop below.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxRecordBytes) return Refused(too_large);
  RecordFileText file;
  file.state = RecordFileText::State::kRead;
  file.text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A failure midway drops the text read so far, so a caller never gets part of a file as kRead.
    if (got < 0) return Refused(ErrnoText(name, errno));
    if (got == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (file.text.size() + static_cast<std::size_t>(got) > kMaxRecordBytes) {
      return Refused(too_large);
    }
    file.text.append(buffer, static_cast<std::size_t>(got));
  }
  return file;
}

std::optional<Folder> OpenRecordFolder(const std::string& path, std::string* problem) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return Folder(fd, path);
  // A missing folder leaves *problem untouched, so the caller should pass in an empty string to
  // tell the two nullopt results apart.
  if (errno != ENOENT) *problem = ErrnoText(path, errno);
  return std::nullopt;
}

}  // namespace vinv

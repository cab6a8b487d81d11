#include "record/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    const int err = errno;
    if (err == ENOENT) return {};
    struct stat st = {};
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
  // The saver writes its files into a folder of its own: a file of another
  // user there was put in by someone else.
  struct stat own = {};
  if (::fstat(folder.fd(), &own) != 0) return Refused(ErrnoText(folder.path(), errno));
  if (st.st_uid != own.st_uid) {
    return Refused(name + ": belongs to user " + std::to_string(st.st_uid) +
                   ", not to the folder's owner (" + std::to_string(own.st_uid) + ")");
  }
  const std::string too_large = name + ": larger than a record may be (" +
                                std::to_string(kMaxRecordBytes >> 20) + " MiB)";
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxRecordBytes) return Refused(too_large);
  RecordFileText file;
  file.state = RecordFileText::State::kRead;
  // Read straight into the text, a byte more than the file holds so its
  // end is seen in the same call.
  file.text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == file.text.size()) {
      // A file that grows while it is read is held to the same bound.
      if (done > kMaxRecordBytes) return Refused(too_large);
      file.text.resize(std::min(2 * done, kMaxRecordBytes + 1));
    }
    const ssize_t got = ::read(fd.get(), file.text.data() + done, file.text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Refused(ErrnoText(name, errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done > kMaxRecordBytes) return Refused(too_large);
  file.text.resize(done);
  return file;
}

std::optional<Folder> OpenRecordFolder(const std::string& path, std::string* problem) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return Folder(fd, path);
  const int err = errno;
  struct stat st = {};
  if ((err == ELOOP || err == ENOTDIR) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The saver refuses a link there, so what it points at is no record.
    *problem = path + ": a symbolic link, not a switch folder";
  } else if (err != ENOENT) {
    *problem = ErrnoText(path, err);
  }
  return std::nullopt;
}

}  // namespace vinv

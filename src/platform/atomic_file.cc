#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/io_vector.h"

namespace vinv {
namespace {

// All of the pieces, in as few calls as the kernel takes them.
void WriteFully(int fd, std::initializer_list<std::string_view> pieces, const std::string& kind,
                const std::string& path) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (std::string_view p : pieces) {
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  }
  std::size_t first = 0;
  while (first < iov.size()) {
    const ssize_t n = ::writev(fd, iov.data() + first, static_cast<int>(iov.size() - first));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(kind, ErrnoText(path, errno));
    if (n == 0) throw Failure(kind, path + ": nothing written");
    SkipWritten(iov, &first, static_cast<std::size_t>(n));
  }
}

// From the kernel's random source, as cheap as a system call (a
// std::random_device is made and read at many times that). Should it fail,
// the try's number: O_EXCL still keeps the name a new one.
std::uint32_t RandomPart(int tries) {
  std::uint32_t part = 0;
  ssize_t got = 0;
  do {
    got = ::getrandom(&part, sizeof part, 0);
  } while (got < 0 && errno == EINTR);
  return got == sizeof part ? part : static_cast<std::uint32_t>(tries);
}

}  // namespace

StagedFile::StagedFile(const Folder& folder, std::string name, std::string_view bytes, mode_t mode,
                       std::string kind, TempName temp_name)
    : folder_(folder), name_(std::move(name)), temp_("." + name_ + ".tmp"), kind_(std::move(kind)) {
  WriteTemp({bytes}, mode, temp_name);
}

StagedFile::StagedFile(const Folder& folder, std::string name, const std::string& same_as,
                       std::string_view bytes, mode_t mode, std::string kind)
    : folder_(folder), name_(std::move(name)), temp_("." + name_ + ".tmp"), kind_(std::move(kind)) {
  // A temporary file a killed run left is in the way of the link.
  ::unlinkat(folder_.fd(), temp_.c_str(), 0);
  if (::linkat(folder_.fd(), same_as.c_str(), folder_.fd(), temp_.c_str(), 0) == 0) {
    linked_ = true;
    return;
  }
  if (errno != EPERM && errno != EXDEV && errno != EOPNOTSUPP && errno != EMLINK) {
    throw Failure(kind_, ErrnoText(folder_.PathOf(name_), errno));
  }
  WriteTemp({bytes}, mode, TempName::kFixed);
}

StagedFile::StagedFile(const Folder& folder, std::string name,
                       std::initializer_list<std::string_view> pieces, mode_t mode,
                       std::string kind)
    : folder_(folder), name_(std::move(name)), temp_("." + name_ + ".tmp"), kind_(std::move(kind)) {
  WriteTemp(pieces, mode, TempName::kFixed);
}

StagedFile::StagedFile(const Folder& folder, std::string name, mode_t mode, std::string kind,
                       Streamed /*unused*/)
    : folder_(folder), name_(std::move(name)), temp_("." + name_ + ".tmp"), kind_(std::move(kind)) {
  OpenTemp(mode, TempName::kFixed);
}

void StagedFile::OpenTemp(mode_t mode, TempName temp_name) {
  // Failures name the file being replaced: that is what the reader knows.
  const std::string path = folder_.PathOf(name_);
  int fd = -1;
  if (temp_name == TempName::kFixed) {
    fd = ::openat(folder_.fd(), temp_.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  } else {
    // A name no other writer has: this process's id and a random part,
    // made with O_EXCL, so a name someone planted is passed over.
    for (int tries = 0; tries < 100; ++tries) {
      temp_ = "." + name_ + "." + std::to_string(::getpid()) + "." +
              std::to_string(RandomPart(tries)) + ".tmp";
      fd = ::openat(folder_.fd(), temp_.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0 || errno != EEXIST) break;
    }
  }
  if (fd < 0) throw Failure(kind_, ErrnoText(path, errno));
  // The mode asked for, whatever the umask: readers elsewhere rely on it.
  if (::fchmod(fd, mode) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlinkat(folder_.fd(), temp_.c_str(), 0);
    throw Failure(kind_, ErrnoText(path, err));
  }
  fd_ = fd;
}

void StagedFile::WriteTemp(std::initializer_list<std::string_view> pieces, mode_t mode,
                           TempName temp_name) {
  OpenTemp(mode, temp_name);
  try {
    WriteFully(fd_, pieces, kind_, folder_.PathOf(name_));
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    ::unlinkat(folder_.fd(), temp_.c_str(), 0);
    throw;
  }
  Sync();
}

void StagedFile::Sync() {
  if (fd_ < 0) return;
  const std::string path = folder_.PathOf(name_);
  const int fd = fd_;
  fd_ = -1;
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlinkat(folder_.fd(), temp_.c_str(), 0);
    throw Failure(kind_, ErrnoText(path, err));
  }
  if (::close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    ::unlinkat(folder_.fd(), temp_.c_str(), 0);
    throw Failure(kind_, ErrnoText(path, err));
  }
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlinkat(folder_.fd(), temp_.c_str(), 0);
}

void StagedFile::Commit() {
  Sync();
  if (::renameat(folder_.fd(), temp_.c_str(), folder_.fd(), name_.c_str()) != 0) {
    throw Failure(kind_, ErrnoText(folder_.PathOf(name_), errno));
  }
  committed_ = true;
  // A rename between two names of one file leaves both: the temporary one
  // goes. Only a second name can be one.
  if (linked_) ::unlinkat(folder_.fd(), temp_.c_str(), 0);
}

void SyncFolder(const Folder& folder, const std::string& kind) {
  if (::fsync(folder.fd()) != 0) throw Failure(kind, ErrnoText(folder.path(), errno));
}

void ReplaceFile(const Folder& folder, const std::string& name, std::string_view bytes, mode_t mode,
                 const std::string& kind, TempName temp_name) {
  StagedFile file(folder, name, bytes, mode, kind, temp_name);
  file.Commit();
  // The rename itself survives a crash only once the folder is synced. If this throws, the new
  // file is already in place.
  SyncFolder(folder, kind);
}

std::optional<std::string> ReadWholeFile(const Folder& folder, const std::string& name,
                                         const std::string& kind) {
  const std::string path = folder.PathOf(name);
  const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A missing file gives nullopt, an empty one an empty string.
    if (errno == ENOENT) return std::nullopt;
    throw Failure(kind, ErrnoText(path, errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw Failure(kind, ErrnoText(path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace vinv

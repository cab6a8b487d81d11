#include "platform/folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/failure.h"

namespace vinv {

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::string Folder::PathOf(const std::string& name) const {
  if (path_.empty() || path_.back() == '/') return path_ + name;
  return path_ + "/" + name;
}

namespace {

int OpenDirectoryAt(int at, const std::string& name) {
  int fd = -1;
  do {
    fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Folder OpenFolder(const std::string& path, const std::string& kind) {
  const int fd = OpenDirectoryAt(AT_FDCWD, path);
  if (fd < 0) throw Failure(kind, ErrnoText(path, errno));
  return {fd, path};
}

Folder OpenOrMakeFolder(const Folder& parent, const std::string& name, mode_t mode,
                        const std::string& kind) {
  const std::string path = parent.PathOf(name);
  const bool made = ::mkdirat(parent.fd(), name.c_str(), mode) == 0;
  if (!made && errno != EEXIST) throw Failure(kind, ErrnoText(path, errno));
  const int fd = OpenDirectoryAt(parent.fd(), name);
  if (fd < 0) throw Failure(kind, ErrnoText(path, errno));
  Folder folder(fd, path);
  if (made && ::fchmod(fd, mode) != 0) throw Failure(kind, ErrnoText(path, errno));
  return folder;
}

void CheckWritable(const Folder& folder, const std::string& kind) {
  int fd = ::openat(folder.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  const int err = errno;
  // A file system without unnamed files: the permission check alone.
  if (err == EOPNOTSUPP || err == EISDIR) {
    if (::faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0) return;
    throw Failure(kind, ErrnoText(folder.path(), errno));
  }
  throw Failure(kind, ErrnoText(folder.path(), err));
}

bool TryLockFolder(const Folder& folder, const std::string& kind) {
  int rc = 0;
  do {
    rc = ::flock(folder.fd(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  throw Failure(kind, ErrnoText(folder.path() + ": lock", errno));
}

}  // namespace vinv

/*
 * Opens or makes folders and then reaches their entries relative to the held descriptor, while the
 * stored path serves only for messages. Folder and HeldLock each own one descriptor, with -1 for
 * none: a move hands it over, and the destructor closes it, which for a HeldLock also ends the
 * lock. A caller first gets a Folder, then passes it to the functions that lock, list or remove
 * entries. Failed system calls become a Failure of the caller's kind, but expected outcomes, such
 * as a lock held elsewhere or a file already gone, come back as values.
 */
#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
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
    // The source is left at -1, so its destructor does not close the descriptor now owned here.
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// Adds a slash only where one is needed: "/var" and "a" give "/var/a", "/" and "a" give "/a", and
// an empty path gives just "a".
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

// Follows a symbolic link and accepts any owner, unlike OpenOrMakeOwnFolder.
Folder OpenFolder(const std::string& path, const std::string& kind) {
  const int fd = OpenDirectoryAt(AT_FDCWD, path);
  if (fd < 0) throw Failure(kind, ErrnoText(path, errno));
  return {fd, path};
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
    // AT_EACCESS checks the effective user, the one file creation goes by; the default would be
    // the real user.
    if (::faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0) return;
    throw Failure(kind, ErrnoText(folder.path(), errno));
  }
  throw Failure(kind, ErrnoText(folder.path(), err));
}

namespace {

std::string OwnerProblem(const struct stat& st) {
  return "belongs to user " + std::to_string(st.st_uid) + ", not to the user that saves (" +
         std::to_string(::geteuid()) + ")";
}

}  // namespace

Folder OpenOrMakeOwnFolder(const Folder& parent, const std::string& name, mode_t mode,
                           const std::string& kind) {
  const std::string path = parent.PathOf(name);
  // Making it first and accepting EEXIST leaves no gap between a check and the creation. EEXIST
  // does not say what is there, so the open and the owner check below decide.
  const bool made = ::mkdirat(parent.fd(), name.c_str(), mode) == 0;
  if (!made && errno != EEXIST) throw Failure(kind, ErrnoText(path, errno));
  int fd = -1;
  do {
    fd = ::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Kept because fstatat may overwrite errno; the stat only serves to give a link a clearer
    // message.
    const int err = errno;
    struct stat st = {};
    if (::fstatat(parent.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      throw Failure(kind, path + ": is a symbolic link, not a folder of its own");
    }
    throw Failure(kind, ErrnoText(path, err));
  }
  // Owns the descriptor from here on, so the throws below close it.
  Folder folder(fd, path);
  struct stat st = {};
  if (::fstat(fd, &st) != 0) throw Failure(kind, ErrnoText(path, errno));
  if (st.st_uid != ::geteuid()) throw Failure(kind, path + ": " + OwnerProblem(st));
  // mkdirat applies the umask: mode 0755 under umask 077 makes 0700, and this sets 0755 again.
  if (made && ::fchmod(fd, mode) != 0) throw Failure(kind, ErrnoText(path, errno));
  return folder;
}

HeldLock::~HeldLock() {
  if (fd_ >= 0) ::close(fd_);
}

HeldLock::HeldLock(HeldLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HeldLock& HeldLock::operator=(HeldLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::optional<HeldLock> TryLockFile(const Folder& folder, const std::string& name, mode_t mode,
                                    const std::string& kind) {
  const std::string path = folder.PathOf(name);
  int fd = -1;
  do {
    fd = ::openat(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw Failure(kind, ErrnoText(path, errno));
  // Holds the descriptor before the lock is taken, so each throw below, and the nullopt return,
  // closes it.
  HeldLock lock(fd);
  struct stat st = {};
  if (::fstat(fd, &st) != 0) throw Failure(kind, ErrnoText(path, errno));
  if (!S_ISREG(st.st_mode)) throw Failure(kind, path + ": not a regular file");
  if (st.st_uid != ::geteuid()) throw Failure(kind, path + ": " + OwnerProblem(st));
  if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
    throw Failure(kind, ErrnoText(path, errno));
  }
  int rc = 0;
  do {
    // flock ties the lock to this open of the file, so a second TryLockFile on it gets nullopt
    // even within the same process while the first is held.
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return lock;
  if (errno == EWOULDBLOCK) return std::nullopt;
  throw Failure(kind, ErrnoText(path + ": lock", errno));
}

std::vector<std::string> FolderNames(const Folder& folder, const std::string& kind) {
  // A descriptor of its own: closedir closes it, the folder keeps its own.
  const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw Failure(kind, ErrnoText(folder.path(), errno));
  // On success the stream owns fd and closedir closes it; on failure fd is still ours, and
  // unique_ptr skips its deleter for null.
  const std::unique_ptr<DIR, int (*)(DIR*)> handle(::fdopendir(fd), ::closedir);
  if (!handle) {
    const int error = errno;
    ::close(fd);
    throw Failure(kind, ErrnoText(folder.path(), error));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) throw Failure(kind, ErrnoText(folder.path(), errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

bool RemoveOwnFile(const Folder& folder, const std::string& name, const std::string& kind) {
  struct stat st = {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw Failure(kind, ErrnoText(folder.PathOf(name), errno));
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) {
    // The file may vanish after the stat above; that counts as nothing removed, not as a failure.
    if (errno == ENOENT) return false;
    throw Failure(kind, ErrnoText(folder.PathOf(name), errno));
  }
  return true;
}

}  // namespace vinv

/*
 * Replaces a file by preparing the new contents under a temporary name in the same folder and
 * renaming that over the target, so a reader opening the name gets the old contents or the new,
 * not a part. A StagedFile prepares the temporary file in its constructor, Commit renames it, and
 * the destructor removes it if no Commit succeeded. ReplaceFile runs these steps and then syncs
 * the folder.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include "platform/failure.h"

namespace vinv {
namespace {

void WriteFully(int fd, std::string_view bytes, const std::string& kind, const std::string& path) {
  while (!bytes.empty()) {
    // A write may take only some of the bytes: if 4 of 10 go out, the next pass starts at the
    // fifth.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure(kind, ErrnoText(path, errno));
    if (n == 0) throw Failure(kind, path + ": nothing written");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

StagedFile::StagedFile(const Folder& folder, std::string name, std::string_view bytes, mode_t mode,
                       std::string kind, TempName temp_name)
    : folder_(folder), name_(std::move(name)), temp_("." + name_ + ".tmp"), kind_(std::move(kind)) {
  WriteTemp(bytes, mode, temp_name);
}

// Stages a hard link to same_as instead of a second copy. The link is made without comparing
// contents or applying mode, so same_as must already hold these bytes.
StagedFile::StagedFile(const Folder& folder, std::string name, const std::string& same_as,
                       std::string_view bytes, mode_t mode, std::string kind)
    : folder_(folder), name_(std::move(name)), temp_("." + name_ + ".tmp"), kind_(std::move(kind)) {
  // A temporary file a killed run left is in the way of the link.
  ::unlinkat(folder_.fd(), temp_.c_str(), 0);
  if (::linkat(folder_.fd(), same_as.c_str(), folder_.fd(), temp_.c_str(), 0) == 0) return;
  // These errors mean no link can be made here, so the bytes are written out instead; others, such
  // as a missing same_as, are thrown.
  if (errno != EPERM && errno != EXDEV && errno != EOPNOTSUPP && errno != EMLINK) {
    throw Failure(kind_, ErrnoText(folder_.PathOf(name_), errno));
  }
  WriteTemp(bytes, mode, TempName::kFixed);
}

void StagedFile::WriteTemp(std::string_view bytes, mode_t mode, TempName temp_name) {
  // Failures name the file being replaced: that is what the reader knows.
  const std::string path = folder_.PathOf(name_);
  int fd = -1;
  if (temp_name == TempName::kFixed) {
    fd = ::openat(folder_.fd(), temp_.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  } else {
    // A name no other writer has: this process's id and a random part,
    // made with O_EXCL, so a name someone planted is passed over.
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
      temp_ = "." + name_ + "." + std::to_string(::getpid()) + "." + std::to_string(random()) +
              ".tmp";
      fd = ::openat(folder_.fd(), temp_.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      // Only a taken name is worth another try; after 100 of them EEXIST is what gets reported.
      if (fd >= 0 || errno != EEXIST) break;
    }
  }
  if (fd < 0) throw Failure(kind_, ErrnoText(path, errno));
  // The destructor does not run when a constructor throws, so a failure here must remove the
  // temporary file itself.
  try {
    // The mode asked for, whatever the umask: readers elsewhere rely on it.
    if (::fchmod(fd, mode) != 0) throw Failure(kind_, ErrnoText(path, errno));
    WriteFully(fd, bytes, kind_, path);
    // The contents must reach the disk before Commit renames them, or a crash could leave the name
    // on an incomplete file.
    if (::fsync(fd) != 0) throw Failure(kind_, ErrnoText(path, errno));
  } catch (...) {
    ::close(fd);
    ::unlinkat(folder_.fd(), temp_.c_str(), 0);
    throw;
  }
  if (::close(fd) != 0 && errno != EINTR) {
    // Saved because unlinkat may change errno.
    const int err = errno;
    ::unlinkat(folder_.fd(), temp_.c_str(), 0);
    throw Failure(kind_, ErrnoText(path, err));
  }
}

StagedFile::~StagedFile() {
  if (!committed_) ::unlinkat(folder_.fd(), temp_.c_str(), 0);
}

void StagedFile::Commit() {
  if (::renameat(folder_.fd(), temp_.c_str(), folder_.fd(), name_.c_str()) != 0) {
    throw Failure(kind_, ErrnoText(folder_.PathOf(name_), errno));
  }
  committed_ = true;
  // A rename between two names of one file leaves both: the temporary one
  // goes.
  ::unlinkat(folder_.fd(), temp_.c_str(), 0);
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

// Folders the program keeps files in, held open by descriptor so every later
// step works on the folder that was checked, even if its path changes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vinv {

class Folder {
 public:
  Folder() = default;
  Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // path/name, for messages.
  std::string PathOf(const std::string& name) const;

 private:
  int fd_ = -1;
  std::string path_;
};

// Opens an existing folder; raises (kind) "PATH: cause" when it is missing,
// not a folder, or cannot be opened.
Folder OpenFolder(const std::string& path, const std::string& kind);

// Raises (kind) "PATH: cause" unless a file can be made in the folder: an
// unnamed file is made and dropped at once, so nothing shows in the folder.
void CheckWritable(const Folder& folder, const std::string& kind);

// The folder `name` inside `parent` as a program keeps its own state there:
// made with `mode` when missing, whatever the umask (readers elsewhere rely
// on it; a folder that was there keeps its own), and refused (kind,
// "PATH: cause") when it is a symbolic link or belongs to another user, so
// no one else can point the program's writes elsewhere.
Folder OpenOrMakeOwnFolder(const Folder& parent, const std::string& name, mode_t mode,
                           const std::string& kind);

// The names of the folder's entries ("." and ".." left out), read through
// its descriptor, so they are of the folder that was opened; raises (kind)
// "PATH: cause".
std::vector<std::string> FolderNames(const Folder& folder, const std::string& kind);

// Removes the folder's entry `name` when it is a regular file of the running
// user, looked at without following a link; anything else (a link, a
// folder, another user's file) is left as it is and false returned. Raises
// (kind) "PATH: cause" when the removal itself fails.
bool RemoveOwnFile(const Folder& folder, const std::string& name, const std::string& kind);

// An exclusive lock held on an open file, for as long as this is kept.
class HeldLock {
 public:
  HeldLock() = default;
  explicit HeldLock(int fd) : fd_(fd) {}
  ~HeldLock();
  HeldLock(HeldLock&& other) noexcept;
  HeldLock& operator=(HeldLock&& other) noexcept;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_ = -1;
};

// Takes the lock on the file `name` in the folder without waiting, made with
// `mode` when missing: nullopt when another process holds it. The file must
// be a regular file of the running user (it is given `mode` again if it
// lost it), so only that user can open it and take the lock; anything else
// raises (kind) "PATH: cause".
std::optional<HeldLock> TryLockFile(const Folder& folder, const std::string& name, mode_t mode,
                                    const std::string& kind);

}  // namespace vinv

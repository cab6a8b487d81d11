// Folders the program keeps files in, held open by descriptor so every later
// step works on the folder that was checked, even if its path changes.
#pragma once

#include <sys/types.h>

#include <string>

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

// The folder `name` inside `parent`, made with `mode` when it is missing,
// whatever the umask (readers elsewhere rely on it; a folder that was there
// keeps its own); raises like OpenFolder.
Folder OpenOrMakeFolder(const Folder& parent, const std::string& name, mode_t mode,
                        const std::string& kind);

// Raises (kind) "PATH: cause" unless a file can be made in the folder: an
// unnamed file is made and dropped at once, so nothing shows in the folder.
void CheckWritable(const Folder& folder, const std::string& kind);

// Takes an exclusive lock on the folder without waiting: false when another
// process holds it. The lock lasts while the Folder stays open.
bool TryLockFolder(const Folder& folder, const std::string& kind);

}  // namespace vinv

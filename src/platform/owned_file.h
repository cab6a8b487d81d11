// A file the program trusts for what it holds (known host keys, the SSH
// credential): opened once and checked on the descriptor, so what is read is
// the file that was checked. It must be a regular file of root or of the
// running user, without the mode bits the caller refuses (for the group,
// those its access ACL gives the group and other users, when it has one).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vinv {

class OwnedFile {
 public:
  OwnedFile() = default;
  ~OwnedFile();
  OwnedFile(OwnedFile&& other) noexcept;
  OwnedFile& operator=(OwnedFile&& other) noexcept;
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;

  // Open and accepted: fd() is valid and problem() empty.
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool missing() const { return missing_; }
  // Why the file is not used, in words that follow its path: ": No such
  // file or directory", " is refused: group or others can write it (mode
  // 0666)".
  const std::string& problem() const { return problem_; }
  off_t size() const { return size_; }

 private:
  friend OwnedFile OpenOwnedFile(const std::string& path, mode_t refused, const char* refused_text);
  int fd_ = -1;
  bool missing_ = false;
  std::string problem_;
  off_t size_ = 0;
};

// `refused` are the mode bits that refuse the file, `refused_text` says who
// they let in ("group or others can write it").
OwnedFile OpenOwnedFile(const std::string& path, mode_t refused, const char* refused_text);

}  // namespace vinv

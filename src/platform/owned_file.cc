#include "platform/owned_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vinv {

OwnedFile::~OwnedFile() {
  if (fd_ >= 0) ::close(fd_);
}

OwnedFile::OwnedFile(OwnedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      missing_(other.missing_),
      problem_(std::move(other.problem_)),
      size_(other.size_) {}

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    missing_ = other.missing_;
    problem_ = std::move(other.problem_);
    size_ = other.size_;
  }
  return *this;
}

OwnedFile OpenOwnedFile(const std::string& path, mode_t refused, const char* refused_text) {
  OwnedFile file;
  // O_NONBLOCK: a FIFO planted at the path must not hold the run in open().
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    file.missing_ = errno == ENOENT;
    file.problem_ = std::string(": ") + std::strerror(errno);
    return file;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    file.problem_ = std::string(": ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    file.problem_ = " is refused: not a regular file";
  } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    file.problem_ = " is refused: it belongs to uid " + std::to_string(st.st_uid) +
                    ", not to root or the running user (uid " + std::to_string(::geteuid()) + ")";
  } else if ((st.st_mode & refused) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    file.problem_ = std::string(" is refused: ") + refused_text + " (mode " + mode + ")";
  }
  if (!file.problem_.empty()) {
    ::close(fd);
    return file;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.fd_ = fd;
  file.size_ = st.st_size;
  return file;
}

}  // namespace vinv

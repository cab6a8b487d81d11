#include "platform/owned_file.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vinv {
namespace {

// The mode bits as they stand for anyone but the owner and the running
// user. With an access ACL the group bits are its mask, not the group's:
// systemd hands a unit its credential as root's file, mode 0400, with an ACL
// entry that lets the unit's user read it, which shows as 0440. What the
// group and other users are given is read from the entries instead (and an
// ACL that cannot be read counts as the mask it shows).
mode_t ModeForOthers(int fd, const struct stat& st) {
  unsigned char buf[4096];
  const ssize_t n = ::fgetxattr(fd, "system.posix_acl_access", buf, sizeof buf);
  if (n < 0) return st.st_mode;
  constexpr std::size_t kHeader = sizeof(posix_acl_xattr_header);
  constexpr std::size_t kEntry = sizeof(posix_acl_xattr_entry);
  const auto size = static_cast<std::size_t>(n);
  std::uint32_t version = 0;
  if (size < kHeader || (size - kHeader) % kEntry != 0) return st.st_mode;
  std::memcpy(&version, buf, sizeof version);
  if (le32toh(version) != POSIX_ACL_XATTR_VERSION) return st.st_mode;
  unsigned mask = 07;
  unsigned others = 0;  // what the group and users other than us may do
  for (std::size_t at = kHeader; at < size; at += kEntry) {
    posix_acl_xattr_entry e{};
    std::memcpy(&e, buf + at, kEntry);
    const unsigned tag = le16toh(e.e_tag);
    const unsigned perm = le16toh(e.e_perm);
    if (tag == ACL_MASK) mask = perm;
    const bool us = tag == ACL_USER && le32toh(e.e_id) == ::geteuid();
    if ((tag == ACL_USER && !us) || tag == ACL_GROUP_OBJ || tag == ACL_GROUP) others |= perm;
  }
  return (st.st_mode & ~static_cast<mode_t>(070)) | static_cast<mode_t>((others & mask & 07) << 3);
}

}  // namespace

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
  struct stat st = {};
  if (::fstat(fd, &st) != 0) {
    file.problem_ = std::string(": ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    file.problem_ = " is refused: not a regular file";
  } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    file.problem_ = " is refused: it belongs to uid " + std::to_string(st.st_uid) +
                    ", not to root or the running user (uid " + std::to_string(::geteuid()) + ")";
  } else if ((ModeForOthers(fd, st) & refused) != 0) {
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
